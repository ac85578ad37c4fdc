/*
 * Reads characters and colours back from a console page for the tests. The colour checks return a
 * GoogleTest result that carries its own explanation, and spanColours is built on rowColours to
 * gather several of them.
 */
#include "support/console_harness.h"

#include <gtest/gtest.h>

#include <ostream>

namespace vantor::testing {

// Both ends are included, so the result has last - first + 1 characters.
std::string ConsoleHarness::rowOf(const Page& page, int r, int first, int last) {
    std::string out;
    for (int c = first; c <= last; ++c) {
        auto ch = page.at(r, c).ch;
        out.push_back(ch == 0 ? ' ' : static_cast<char>(ch));
    }
    return out;
}

::testing::AssertionResult rowColours(const Page& page, int r, int first, int last, int fg, int bg,
                                      bool blink) {
    for (int c = first; c <= last; ++c) {
        const Cell& cell = page.at(r, c);
        if (cell.fg != fg || cell.bg != bg || cell.blink != blink) {
            // Stops at the first wrong cell. The casts make the colours print as numbers even if
            // they are stored as bytes.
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
        if (!span) broken.append(span.message()).append("\n");
    }
    // An empty list of spans passes.
    if (broken.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << broken;
}

}  // namespace vantor::testing

namespace vantor {

// GoogleTest finds this through the namespace of Key, so it stands outside vantor::testing. The
// empty key is ruled out before its kind is asked for.
void PrintTo(Key key, std::ostream* os) {
    if (!key) *os << "no key";
    else if (key.isExtended()) *os << "extended " << static_cast<int>(key.scanCode());
    else *os << (key.isTyped() ? "typed " : "control ") << static_cast<int>(key.byte());
}

}  // namespace vantor
