// The line editor and its answer rules: a Console on the fake terminal, typed
// at with fuzzed keys. The first input bytes place the viewport and the cursor
// and choose between two modes:
//   - keys: every byte is a key (a 0 byte and the next one make an extended
//     key); Ctrl+C, and only Ctrl+C, ends the run as it ends the program. Checked: nothing
//     crashes, the console never waits for a key the input did not give, and
//     every answer is at most 255 characters.
//   - typing: only printable characters, then Enter. Checked: the answer is the
//     one the answer rules give for the typed line (characters past 255 are
//     refused with the bell), and a refused line is answered with "Redo from
//     start" and asked again.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "common/failure.h"
#include "console/console.h"
#include "console/line_editor.h"
#include "support/fake_console.h"

using namespace vantor;
using namespace vantor::testing;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

bool blankOrTab(char c) { return c == ' ' || c == '\t'; }

// The answer in a typed line, or nothing when it must be typed again.
std::optional<std::string> answerOf(const std::string& line) {
    std::size_t i = 0;
    while (i < line.size() && blankOrTab(line[i])) ++i;
    if (i < line.size() && line[i] == '"') {
        const std::size_t close = line.find('"', i + 1);
        if (close == std::string::npos) return line.substr(i + 1);
        for (std::size_t j = close + 1; j < line.size(); ++j)
            if (!blankOrTab(line[j])) return std::nullopt;
        return line.substr(i + 1, close - i - 1);
    }
    const std::string rest = line.substr(i);
    if (rest.find(',') != std::string::npos) return std::nullopt;
    const std::size_t last = rest.find_last_not_of(' ');
    return last == std::string::npos ? std::string() : rest.substr(0, last + 1);
}

bool screenShows(const Console& console, const std::string& text) {
    const Page& page = console.page(console.shownPage());
    for (int r = 1; r <= screenRows; ++r) {
        std::string row;
        for (int c = 1; c <= screenColumns; ++c) row.push_back(static_cast<char>(page.at(r, c).ch));
        if (row.find(text) != std::string::npos) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    ManualClock clock;
    FakeTerminal terminal{clock};
    // Its record of frames would cost more than the editing itself.
    terminal.keepFrames = false;
    RecordingSpeaker speaker{clock};
    FakeShell shell;
    Console console{terminal, speaker, clock, shell};

    const int first = 1 + data[1] % 25;
    const int last = first + data[2] % (26 - first);
    console.setViewport(first, last);
    console.locate(first + data[3] % (last - first + 1), 1 + data[3] % 80);
    const bool stayOnLine = data[0] & 2;
    const bool typing = data[0] & 1;
    data += 4;
    size -= 4;

    if (typing) {
        std::string typed;
        for (std::size_t i = 0; i < size; ++i) typed.push_back(static_cast<char>(data[i] < 32 ? ' ' + data[i] : data[i]));
        terminal.type(typed);
        terminal.type("\r\r");   // the second Enter answers a "Redo from start"
        const std::string answer = inputLine(console, "? ", stayOnLine);
        const std::string line = typed.substr(0, 255);
        const std::optional<std::string> expected = answerOf(line);
        check(terminal.bells == static_cast<int>(typed.size() - line.size()));
        if (expected) {
            check(answer == *expected);
            check(terminal.keys.size() == 1);
        } else {
            check(answer.empty() && terminal.keys.empty());
            if (last - first >= 3) check(screenShows(console, "Redo from start"));
        }
        return 0;
    }

    std::vector<Key> typed;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0 && i + 1 < size) {
            typed.push_back(Key::extended(data[++i]));
        } else {
            typed.push_back(Key::fromByte(data[i]));
        }
    }
    for (const Key key : typed) terminal.press(key);
    // Enter ends the last line; Ctrl+U and Enter answer a refusal of it.
    terminal.type("\r\x15\r");
    try {
        while (!terminal.keys.empty()) {
            const std::string answer = inputLine(console, "Answer: ", stayOnLine);
            check(answer.size() <= 255);
        }
    } catch (const ProgramExit& exit) {
        check(exit.status == 0);
        check(std::find(typed.begin(), typed.end(), Key::CtrlC) != typed.end());
    }
    return 0;
}
