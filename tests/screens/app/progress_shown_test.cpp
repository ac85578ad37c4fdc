// What a screen says it is doing reaches the terminal before the work that
// may take long on a big file: each read of the data file finds it sent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/main_loop.h"
#include "support/delegating_file_system.h"
#include "support/fakes.h"

namespace vantor {
namespace {

using testing::Harness;
using testing::TempDir;

// Keeps, at every read, the screen the terminal was last sent.
class ReadsSeeTheScreen final : public testing::DelegatingFileSystem {
public:
    explicit ReadsSeeTheScreen(const testing::FakeTerminal& terminal) : terminal_(terminal) {}
    ssize_t read(int fd, void* b, std::size_t n) override {
        note();
        return real().read(fd, b, n);
    }
    ssize_t pread(int fd, void* b, std::size_t n, off_t o) override {
        note();
        return real().pread(fd, b, n, o);
    }
    // Whether some read was made while the screen sent showed `text`.
    bool seenWhileReading(const std::string& text) const {
        for (const std::string& screen : screens_) {
            if (screen.find(text) != std::string::npos) return true;
        }
        return false;
    }

private:
    void note() {
        if (terminal_.frames.empty()) return;
        std::string screen;
        for (int row = 1; row <= 25; ++row) screen += Harness::rowOf(terminal_.frames.back().page, row) + "\n";
        screens_.push_back(std::move(screen));
    }
    const testing::FakeTerminal& terminal_;
    std::vector<std::string> screens_;
};

TEST(ProgressShown, EveryLongPassIsAnnouncedOnTheTerminalBeforeItReads) {
    struct Case {
        const char* label;
        std::string keys;   // from the title question on
        std::string shown;
    };
    const Case cases[] = {
        {"statistics", "n\x1b", "Retrieving"},
        {"adding: the count", "n1\r", "One moment..."},
        {"search", "n3\r1\r\r", "Searching . . ."},
        {"search: the next match", "n3\r1\r\r\r", "Searching . . ."},
        {"removal", "n3\r1\r\rRy", "Saving Changes . . ."},
        {"edit", "n3\r1\r\rEZed\r\r\r\r\r\ry", "Saving . . ."},
        {"choosing a file: the count", "n4\rVANTOR.DAT\r", "One moment..."},
    };
    for (const Case& c : cases) {
        TempDir dir;
        dir.write("VANTOR.DAT", "\"Ann\",\"Acme\",1990,1,\"Mint\",1\r\n\"Bob\",\"Best\",1991,2,\"Good\",2\r\n");
        Harness h;
        ReadsSeeTheScreen files(h.terminal);
        Program program{.console = h.console, .printer = h.printer, .files = files};
        h.terminal.type(c.keys);
        h.runUntilIdle([&] { runProgram(program); });
        EXPECT_TRUE(files.seenWhileReading(c.shown)) << c.label;
    }
}

}  // namespace
}  // namespace vantor
