// A small program on the real terminal, for the end-to-end tests of the
// terminal itself: it draws a fixed test card, shows each key it reads, and
// does what some keys ask (end in various ways, hand the terminal over, ...).
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "common/failure.h"
#include "console/terminal_posix.h"

using namespace vantor;

namespace {

// Writes one row from left to right and drops whatever would pass the last column, so text never
// wraps. Row and starting column are not checked here; both count from 1.
void put(Page& page, int row, int column, const std::string& text, int fg, int bg, bool blink = false) {
    for (char c : text) {
        if (column > screenColumns) break;
        page.at(row, column++) = Cell{static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(fg),
                                      static_cast<std::uint8_t>(bg), blink};
    }
}

// The "@" keeps a scan code apart from a plain byte of the same number; 'q' gives "113".
std::string describe(Key key) {
    if (key.isExtended()) return "@" + std::to_string(key.scanCode());
    return std::to_string(key.byte());
}

Frame testCard() {
    Frame f;
    put(f.page, 1, 1, std::string(80, ' '), 14, 1);
    put(f.page, 1, 1, "TERMINAL PROBE", 14, 1);
    std::string low, high1, high2;
    // Byte 0 is left out; 1 to 31 and then 127 make 32 cells.
    for (int b = 1; b < 32; ++b) low += static_cast<char>(b);
    low += '\x7f';
    // 128 to 207 are 80 bytes, exactly one full row; the 48 left go on the next.
    for (int b = 128; b < 208; ++b) high1 += static_cast<char>(b);
    for (int b = 208; b < 256; ++b) high2 += static_cast<char>(b);
    put(f.page, 2, 1, low, 7, 0);
    put(f.page, 3, 1, high1, 7, 0);
    put(f.page, 4, 1, high2, 7, 0);
    for (int fg = 0; fg < 16; ++fg) put(f.page, 6, fg + 1, "X", fg, 0);
    for (int bg = 0; bg < 8; ++bg) put(f.page, 6, 17 + bg, " ", 7, bg);
    put(f.page, 6, 25, "B", 15, 4, true);
    std::string last(80, '-');
    // Index 79 lands in column 80 of row 25, the corner where a write can make a terminal scroll.
    last[79] = 'Z';
    put(f.page, 25, 1, last, 7, 0);
    f.cursorRow = 8;
    f.cursorColumn = 20;
    return f;
}

int run() {
    auto terminal = openTerminal();
    Frame frame = testCard();
    int count = 0;
    try {
        for (;;) {
            terminal->present(frame);
            auto key = terminal->readKey(std::nullopt);
            if (!key) continue;
            ++count;
            // Clears a longer earlier key text but stops at column 18, short of the cursor's
            // column 20. COUNT needs no clearing, as it only grows.
            put(frame.page, 8, 1, std::string(18, ' '), 7, 0);
            put(frame.page, 8, 1, "KEY " + describe(key), 7, 0);
            put(frame.page, 9, 1, "COUNT " + std::to_string(count), 7, 0);
            std::string status;
            switch (key.byte()) {
            case 'q': return 0;
            case 'x': throw ProgramExit{3};
            case 'f': throw Failure(FailureKind::DiskFull, "probe");
            // No handler here or in main takes this type, so it ends in std::terminate.
            case 't': throw std::logic_error("nobody catches this");
            case '!': ::raise(SIGSEGV); break;
            case 'b': terminal->bell(); break;
            case 'c': frame.cursorVisible = !frame.cursorVisible; break;
            case 'i': frame.insertMode = !frame.insertMode; break;
            case 'r': terminal->repaint(); break;
            case 'w': {
                // The loop draws only at its top, so without this the new KEY and COUNT would not
                // show during the wait.
                terminal->present(frame);
                auto next = terminal->readKey(std::chrono::milliseconds(100));
                status = next ? "KEY IN TIME " + describe(next) : "TIMED OUT";
                break;
            }
            case 's': {
                terminal->present(frame);
                terminal->suspend(12, 1);
                static const char prompt[] = "SHELL> ";
                [[maybe_unused]] auto w = ::write(1, prompt, sizeof prompt - 1);
                char line[64] = {};
                // At most 63 bytes are read; end of input or an error leaves the typed text empty.
                ssize_t n = ::read(0, line, sizeof line - 1);
                std::string typed(line, n > 0 ? static_cast<std::size_t>(n) : 0);
                while (!typed.empty() && (typed.back() == '\n' || typed.back() == '\r')) typed.pop_back();
                terminal->resume();
                status = "RESUMED " + typed;
                break;
            }
            default: break;
            }
            // A key that sets no status leaves this row blank, wiping the previous one.
            put(frame.page, 10, 1, std::string(40, ' '), 7, 0);
            put(frame.page, 10, 1, status, 7, 0);
        }
    } catch (const Failure& failure) {
        // The terminal object goes first, so the message is not printed while it still holds the
        // screen.
        terminal.reset();
        std::fprintf(stderr, "probe failed: %s\n", std::string(failure.message()).c_str());
        return 2;
    }
}

}  // namespace

int main() {
    // Exit statuses: 0 for 'q', 3 for 'x', 2 for a Failure caught in run, 1 when no terminal can
    // be opened.
    try {
        return run();
    } catch (const ProgramExit& exit) {
        return exit.status;
    } catch (const TerminalUnavailable& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
