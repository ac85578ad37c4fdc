// Names and other outside text in a message on standard error. A name may
// hold any byte but 0 and '/', and a terminal acts on the control bytes among
// them (a folder named with ESC ] 0 ; ... BEL sets the window's title), so no
// such byte may reach standard error as it is. The quoting is the shell's:
// the message's name can be pasted back into a command line and names the
// same file, as GNU tools quote names.
#pragma once

#include <cwchar>
#include <cwctype>
#include <string>
#include <string_view>

namespace vantor {

enum class Quoting {
    WhenNeeded,   // a name of letters, digits and %+,-./:=@_ as it is
    Always,       // in single quotes even then
};

// `text` as the shell reads it back: in single quotes when it holds anything
// but the plain characters above (a `'` as '\''), and every control byte, and
// every byte that is not part of a printable character in the locale's
// encoding (LC_CTYPE), as $'\ooo' (or $'\a', $'\t', ...). Printable characters
// of the locale (É in a UTF-8 locale) stay as they are.
inline std::string shellQuoted(std::string_view text, Quoting quoting = Quoting::WhenNeeded) {
    const auto plain = [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("%+,-./:=@_").find(static_cast<char>(c)) != std::string_view::npos;
    };
    const auto appendEscaped = [](std::string& out, unsigned char c) {
        static constexpr char letters[] = "abtnvfr";   // bytes 7 to 13
        out += '\\';
        if (c >= 7 && c <= 13) {
            out += letters[c - 7];
        } else {
            out += static_cast<char>('0' + (c >> 6));
            out += static_cast<char>('0' + ((c >> 3) & 7));
            out += static_cast<char>('0' + (c & 7));
        }
    };

    bool needsQuotes = quoting == Quoting::Always || text.empty();
    bool inEscape = false;   // within a $'...' of its own
    std::string out = "'";
    std::mbstate_t state{};
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;   // of a printable character; 0: the byte is escaped
        if (c >= 0x20 && c < 0x7F) {
            length = 1;
        } else if (c >= 0x80) {
            wchar_t wide = 0;
            const std::size_t n = std::mbrtowc(&wide, text.data() + i, text.size() - i, &state);
            if (n != 0 && n <= text.size() - i && std::iswprint(static_cast<std::wint_t>(wide))) length = n;
            if (length == 0) state = std::mbstate_t{};
        }
        if (length == 0) {
            needsQuotes = true;
            if (!inEscape) out += "'$'";
            inEscape = true;
            appendEscaped(out, c);
            ++i;
            continue;
        }
        if (inEscape) out += "''";
        inEscape = false;
        if (c == '\'') {
            out += "'\\''";
        } else {
            out.append(text.data() + i, length);
        }
        if (length == 1 && !plain(c)) needsQuotes = true;
        i += length;
    }
    if (!needsQuotes) return std::string(text);
    out += '\'';
    return out;
}

}  // namespace vantor
