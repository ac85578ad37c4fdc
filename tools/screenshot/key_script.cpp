/*
 * Turns the text of a key script into data files and steps that can be played in order.
 * parseScript takes the text line by line and hands the argument of a keys step to parseKeys,
 * which in turn asks keyBytes for each name in angle brackets. Errors from those two carry no line
 * number, so parseScript catches them and adds it. Two flags keep the order: data files first,
 * then steps, with one capture as the last.
 */
#include "key_script.h"

#include <cctype>
#include <map>

namespace vantor::screenshot {

namespace {

// The result is a view into the caller's text, not a copy. A carriage return is dropped at the end
// only, which lets scripts with CR LF line ends parse like the others.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

std::string lowered(std::string_view s) {
    std::string out(s);
    // std::tolower is undefined for negative values, which a plain char can hold for UTF-8 bytes,
    // hence the cast.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Bytes in a UTF-8 sequence that starts with this byte (1 for anything else).
std::size_t sequenceLength(unsigned char lead) {
    // Tested from the highest down, so 0xE2 gives 3. A stray continuation byte (0x80 to 0xBF)
    // falls through to 1.
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

}  // namespace

std::string keyBytes(std::string_view name) {
    // Names here must be lower case, because the lookup uses the lowered name.
    static const std::map<std::string, std::string> named = {
        {"enter", "\r"},       {"esc", "\x1b"},         {"escape", "\x1b"},      {"tab", "\t"},
        {"backspace", "\x7f"}, {"space", " "},          {"lt", "<"},             {"up", "\x1bOA"},
        {"down", "\x1bOB"},    {"right", "\x1bOC"},     {"left", "\x1bOD"},      {"home", "\x1bOH"},
        {"end", "\x1bOF"},     {"pgup", "\x1b[5~"},     {"pgdn", "\x1b[6~"},     {"ins", "\x1b[2~"},
        {"del", "\x1b[3~"},    {"f1", "\x1bOP"},        {"f2", "\x1bOQ"},        {"f3", "\x1bOR"},
        {"f4", "\x1bOS"},      {"f5", "\x1b[15~"},      {"f6", "\x1b[17~"},      {"f7", "\x1b[18~"},
        {"f8", "\x1b[19~"},    {"f9", "\x1b[20~"},      {"f10", "\x1b[21~"},     {"f11", "\x1b[23~"},
        {"f12", "\x1b[24~"},   {"ctrl+left", "\x1b[1;5D"}, {"ctrl+right", "\x1b[1;5C"},
        {"ctrl+home", "\x1b[1;5H"}, {"ctrl+end", "\x1b[1;5F"},
    };
    const std::string key = lowered(name);
    if (auto it = named.find(key); it != named.end()) return it->second;
    // Five characters of "ctrl+" and one letter: "Ctrl+C" gives 'c' - 'a' + 1 = 3, the byte 0x03.
    if (key.size() == 6 && key.rfind("ctrl+", 0) == 0 && key[5] >= 'a' && key[5] <= 'z') {
        return std::string(1, static_cast<char>(key[5] - 'a' + 1));
    }
    throw ScriptError("unknown key <" + std::string(name) + ">");
}

std::vector<std::string> parseKeys(std::string_view text) {
    std::vector<std::string> keys;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '<') {
            const std::size_t close = text.find('>', i);
            if (close == std::string_view::npos) throw ScriptError("a \"<\" without its \">\" (type <lt> for a \"<\")");
            keys.push_back(keyBytes(text.substr(i + 1, close - i - 1)));
            i = close + 1;
            continue;
        }
        // A sequence cut short by the end of the text is clipped to what is left; n is at least 1,
        // so the loop always advances.
        const std::size_t n = std::min(sequenceLength(static_cast<unsigned char>(text[i])), text.size() - i);
        keys.emplace_back(text.substr(i, n));
        i += n;
    }
    return keys;
}

KeyScript parseScript(std::string_view text) {
    KeyScript script;
    bool started = false, captured = false;
    int lineNumber = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view raw = text.substr(0, end);
        // The last line may lack its newline; npos + 1 would wrap to 0, remove nothing and loop
        // forever.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++lineNumber;

        const std::string_view line = trimmed(raw);
        if (line.empty() || line.front() == '#') continue;
        const std::size_t space = line.find_first_of(" \t");
        const std::string word = lowered(line.substr(0, space));
        const std::string_view argument = space == std::string_view::npos ? std::string_view{} : trimmed(line.substr(space));

        auto fail = [&](const std::string& why) -> ScriptError {
            return ScriptError("line " + std::to_string(lineNumber) + ": " + why);
        };
        // Blank and comment lines were skipped above, so they may still follow capture.
        if (captured) throw fail("nothing may follow capture");

        if (word == "file" || word == "line") {
            if (started) throw fail("data files come before the first wait or keys");
            if (word == "file") {
                // capture() joins this name to its temporary folder, so it must name a file
                // directly inside it.
                if (argument.empty() || argument.find('/') != std::string_view::npos || argument == "." ||
                    argument == "..") {
                    throw fail("file needs a plain file name");
                }
                script.files.push_back({std::string(argument), {}});
            } else {
                if (script.files.empty()) throw fail("line before any file");
                // The text after "line " as written, blanks at its end included.
                std::string_view content = raw.substr(raw.find_first_not_of(" \t"));
                // Drops "line" and the one blank after it; further blanks stay in the data. A bare
                // "line" has only four characters and gives an empty row.
                content.remove_prefix(std::min<std::size_t>(5, content.size()));
                if (!content.empty() && content.back() == '\r') content.remove_suffix(1);
                script.files.back().bytes.append(content).append("\r\n");
            }
            continue;
        }

        Step step{};
        step.line = lineNumber;
        if (word == "wait") {
            if (argument.empty()) throw fail("wait needs the text to wait for");
            step.kind = Step::Kind::Wait;
            step.text = argument;
        } else if (word == "keys") {
            if (argument.empty()) throw fail("keys needs the keys to type");
            step.kind = Step::Kind::Keys;
            try {
                // The argument is already trimmed, so a blank typed first or last has to be
                // written <Space>.
                step.keys = parseKeys(argument);
            } catch (const ScriptError& e) {
                throw fail(e.what());
            }
        } else if (word == "settle" || word == "capture") {
            if (!argument.empty()) throw fail(word + " takes nothing after it");
            step.kind = word == "settle" ? Step::Kind::Settle : Step::Kind::Capture;
            captured = step.kind == Step::Kind::Capture;
        } else {
            throw fail("unknown step \"" + word + "\"");
        }
        // Only steps get here, since file and line continue earlier; from now on data files are
        // refused.
        started = true;
        script.steps.push_back(std::move(step));
    }
    if (!captured) throw ScriptError("the script never captures (add a capture step)");
    return script;
}

}  // namespace vantor::screenshot
