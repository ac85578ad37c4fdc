// A data file the user may read but not write: it is current from start-up or
// chosen, searched and printed; adding, removal and editing are answered in
// the pop-up and leave every byte as it was.
#include <fcntl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/main_loop.h"
#include "cardfile/file_system.h"
#include "support/delegating_file_system.h"
#include "support/fakes.h"

namespace vantor {
namespace {

using testing::Harness;
using testing::TempDir;

// Opens for writing of the protected names refused as the system refuses
// them for a write-protected file. The tests may run as root, whom the
// permission bits do not stop.
class WriteProtected final : public testing::DelegatingFileSystem {
public:
    int open(const char* path, int flags, mode_t mode) override {
        const std::string base = splitPath(path).base;
        if ((base == "VANTOR.DAT" || base == "OTHER.DAT") && (flags & O_ACCMODE) != O_RDONLY) {
            errno = EACCES;
            return -1;
        }
        return real().open(path, flags, mode);
    }
};

const std::string cards = "\"Ann Abel\",\"Acme\",1981,1,\"Mint\",1\r\n"
                          "\"Bob Bell\",\"Bowman\",1982,2,\"Fair\",20\r\n";

std::set<std::string> namesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
    return names;
}

TEST(WriteProtectedFile, IsReadEverywhereAndEveryWriteIsAnsweredWithTheFileUnchanged) {
    const std::string refused = "   Error!  Path/File access error.";
    struct Case {
        const char* name;
        std::string keys;       // after the title's "n"; the run stops at the menu (or the browse)
        std::string popUp;      // the one pop-up shown, or none
        std::string shownRow10; // the browse's player line, when the run stops there
    };
    const Case cases[] = {
        {"search", "3\r1\r\r", "", "Ann Abel"},
        {"removal", "3\r1\r\rRy ", refused, ""},
        {"edit", "3\r1\r\rE\r\r\r\r\r\ry ", refused, ""},
        {"adding", "1\r ", refused, ""},
        {"printing", "2\rP", "", ""},
        {"choosing another", "4\rother.dat\r", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.write("VANTOR.DAT", cards);
        dir.write("OTHER.DAT", cards);
        WriteProtected files;
        Harness h;
        Program program{.console = h.console, .printer = h.printer, .files = files};
        h.terminal.type("n" + c.keys);
        ASSERT_TRUE(h.runUntilIdle([&] { runProgram(program); }));

        std::vector<std::string> popUps;
        for (const Frame& f : h.terminal.frames) {
            const std::string row = Harness::rowOf(f.page, 12, 21, 59);
            const auto first = row.find("Error!");
            if (first == std::string::npos) continue;
            const std::string text = row.substr(first - 3, row.find_last_not_of(' ') - first + 4);
            if (popUps.empty() || popUps.back() != text) popUps.push_back(text);
        }
        EXPECT_EQ(popUps, c.popUp.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.popUp});
        if (!c.shownRow10.empty()) {
            EXPECT_NE(h.row(10).find(c.shownRow10), std::string::npos) << h.row(10);
        } else {
            EXPECT_EQ(h.row(3, 47, 52), "SELECT");   // back at the menu
        }
        EXPECT_EQ(dir.read("VANTOR.DAT"), cards);
        EXPECT_EQ(dir.read("OTHER.DAT"), cards);
        EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"OTHER.DAT", "VANTOR.DAT"}));
        if (std::string(c.name) == "printing") {
            EXPECT_TRUE(std::any_of(h.printer.lines.begin(), h.printer.lines.end(),
                                    [](const std::string& l) { return l.find("Bob Bell") != std::string::npos; }));
        }
        if (std::string(c.name) == "choosing another") {
            EXPECT_EQ(program.currentFile, "OTHER.DAT");
        }
    }
}

}  // namespace
}  // namespace vantor
