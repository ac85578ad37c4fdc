/*
 * Helpers for screen tests: cells of a page read back as text or checked for their colours, a
 * scratch folder, and the wording of a key in a failure message. The colour checks return gtest
 * results, spanColours gathering what rowColours finds for each span. TempDir makes its folder the
 * working directory of the whole process until it is destroyed, so nested ones must end in the
 * reverse order of their making.
 */
#include "support/fakes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vantor::testing {

std::string Harness::rowOf(const Page& page, int r, int first, int last) {
    std::string out;
    for (int c = first; c <= last; ++c) {
        auto ch = page.at(r, c).ch;
        // A cell holding 0 becomes a space, so columns 3 to 7 give five characters whatever was
        // drawn there.
        out.push_back(ch == 0 ? ' ' : static_cast<char>(ch));
    }
    return out;
}

::testing::AssertionResult rowColours(const Page& page, int r, int first, int last, int fg, int bg,
                                      bool blink) {
    // Both ends are included, and the first cell that differs ends the check.
    for (int c = first; c <= last; ++c) {
        const Cell& cell = page.at(r, c);
        if (cell.fg != fg || cell.bg != bg || cell.blink != blink) {
            return ::testing::AssertionFailure()
                   << "row " << r << " column " << c << " is " << int(cell.fg) << " on " << int(cell.bg)
                   << (cell.blink ? " blinking" : "") << ", expected " << fg << " on " << bg
                   << (blink ? " blinking" : "");
        }
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult spanColours(const Page& page, const std::vector<ColourSpan>& spans) {
    std::string broken;
    for (const ColourSpan& s : spans) {
        const ::testing::AssertionResult span = rowColours(page, s.row, s.first, s.last, s.fg, s.bg, s.blink);
        // Carries on after a failure, so one message names the first wrong cell of every broken
        // span.
        if (!span) broken.append(span.message()).append("\n");
    }
    if (broken.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << broken;
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vantor-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in `pattern`, so the path is taken only
    // afterwards.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    oldCwd_ = std::filesystem::current_path().string();
    std::filesystem::current_path(path_);
}

TempDir::~TempDir() {
    std::error_code ec;
    // Steps out before removing, or the process would be left in a deleted folder. The error_code
    // overloads keep failures here from throwing out of a destructor.
    std::filesystem::current_path(oldCwd_, ec);
    std::filesystem::remove_all(path_, ec);
}

void TempDir::write(std::string_view name, std::string_view bytes) const {
    std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string TempDir::read(std::string_view name) const {
    std::ifstream in(file(name), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool TempDir::exists(std::string_view name) const { return std::filesystem::exists(file(name)); }

std::vector<std::string> TempDir::namesBesides(std::string_view keep) const {
    std::vector<std::string> names;
    // The order of the names is unspecified, and subfolders are listed but not entered.
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
        std::string name = entry.path().filename().string();
        if (name != keep) names.push_back(std::move(name));
    }
    return names;
}

}  // namespace vantor::testing

namespace vantor {

void PrintTo(Key key, std::ostream* os) {
    if (!key) *os << "no key";
    else if (key.isExtended()) *os << "extended " << static_cast<int>(key.scanCode());
    else *os << (key.isTyped() ? "typed " : "control ") << static_cast<int>(key.byte());
}

}  // namespace vantor
