// A key script: what the picture tool does to bring the program to the screen
// it captures. One step per line:
//
//   # a comment (whole lines only)
//   file VANTOR.DAT        a data file in the program's folder; the lines after it go into it
//   line "A","B",1,2,"C",3 one line of that file, written with CR LF as a DOS file has it
//   wait MAIN MENU         until the text (UTF-8, as shown) is on the screen
//   keys 1<Enter>          keys typed: text as it is, named keys in angle brackets
//   settle                 until the program has drawn everything it is going to
//   capture                the picture (the screen as it is then, after a settle)
//
// Named keys: <Enter> <Esc> <Tab> <Backspace> <Up> <Down> <Left> <Right> <Home>
// <End> <PgUp> <PgDn> <Ins> <Del> <F1>..<F12> <Ctrl+Left> <Ctrl+Right>
// <Ctrl+Home> <Ctrl+End> <Ctrl+A>..<Ctrl+Z> <Space> and <lt> for a "<".
// Files come before the first wait or keys: the program starts only then.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vantor::screenshot {

struct ScriptError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Step {
    enum class Kind { Wait, Keys, Settle, Capture };
    Kind kind;
    // Wait: the text; Keys: the bytes as a terminal sends them, one key per entry.
    std::string text;
    std::vector<std::string> keys;
    int line = 0;   // in the script, for messages
};

struct DataFile {
    std::string name;
    std::string bytes;
};

struct KeyScript {
    std::vector<DataFile> files;
    std::vector<Step> steps;
};

// The bytes an xterm in keypad-transmit mode sends for a named key ("Enter",
// "Ctrl+C", ...); throws ScriptError for a name it does not know.
std::string keyBytes(std::string_view name);

// Splits the argument of a keys step into keys: each character (a UTF-8
// sequence counts as one) and each <Name>.
std::vector<std::string> parseKeys(std::string_view text);

// Throws ScriptError naming the line for anything it cannot read.
KeyScript parseScript(std::string_view text);

}  // namespace vantor::screenshot
