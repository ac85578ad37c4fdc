// A Console on the fakes, and the tests' checks of what its screen shows.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/console.h"
#include "support/fake_console.h"

namespace vantor::testing {

// A Console on fakes.
struct ConsoleHarness {
    ManualClock clock;
    FakeTerminal terminal{clock};
    RecordingSpeaker speaker{clock};
    FakeShell shell;
    Console console{terminal, speaker, clock, shell};

    const Page& screen() const { return console.page(console.shownPage()); }
    // The characters of a row (code 0 read as a blank), columns first..last.
    std::string row(int r, int first = 1, int last = 80) const { return rowOf(screen(), r, first, last); }
    const Cell& cell(int r, int c) const { return screen().at(r, c); }

    static std::string rowOf(const Page& page, int r, int first = 1, int last = 80);

    // Runs a screen until it waits for a key the test did not script; true when
    // it stopped there, false when it returned by itself.
    template <typename F>
    bool runUntilIdle(F&& screen) {
        try {
            screen();
        } catch (const ScriptExhausted&) {
            return true;
        }
        return false;
    }
};

// A row's expected text: cut or filled with blanks to `width` columns.
inline std::string padded(std::string text, std::size_t width = 80) {
    text.resize(width, ' ');
    return text;
}

// Whether every cell of row r, columns first..last, has these colours.
::testing::AssertionResult rowColours(const Page& page, int r, int first, int last, int fg, int bg,
                                      bool blink = false);

// A run of cells of one row in one set of colours.
struct ColourSpan {
    int row, first, last, fg, bg;
    bool blink = false;
};

// Whether every cell of every span has the span's colours; a failure names
// each span that breaks, not only the first.
::testing::AssertionResult spanColours(const Page& page, const std::vector<ColourSpan>& spans);

}  // namespace vantor::testing
