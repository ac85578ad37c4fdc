// Upper case as every screen of the program takes it: the letters a to z
// only, since every other byte is a code page 437 character that stays as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantor {

constexpr char upperCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Whether `text` holds `folded` (already upper-cased) with its own letters
// upper-cased, without a copy of it: the search's test of every card.
inline bool containsUpperCased(std::string_view text, std::string_view folded) {
    if (folded.size() > text.size()) return false;
    for (std::size_t at = 0; at + folded.size() <= text.size(); ++at) {
        std::size_t i = 0;
        while (i < folded.size() && upperCase(text[at + i]) == folded[i]) ++i;
        if (i == folded.size()) return true;
    }
    return false;
}

inline std::string upperCased(std::string text) {
    for (char& c : text) c = upperCase(c);
    return text;
}

// A whole number without a picture, as `print` writes it on the screen and the
// printed listing sends it: a sign position (a blank or "-"), the digits, one
// trailing blank.
inline std::string plainNumber(std::int64_t value) {
    std::string digits = std::to_string(value);   // carries its own "-" when negative
    return (value < 0 ? digits : " " + digits) + " ";
}

// The well-formed UTF-8 character that `text` begins with and its length in
// bytes; length 0 where the bytes are no UTF-8 (cut short, an overlong form,
// a surrogate, past U+10FFFF) or the text is empty.
struct Utf8Character {
    char32_t code = 0;
    std::size_t length = 0;
};
inline Utf8Character firstUtf8Character(std::string_view text) {
    if (text.empty()) return {};
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return {lead, 1};
    std::size_t length = 0;
    char32_t c = 0, least = 0;
    if ((lead & 0xE0) == 0xC0) length = 2, c = lead & 0x1F, least = 0x80;
    else if ((lead & 0xF0) == 0xE0) length = 3, c = lead & 0x0F, least = 0x800;
    else if ((lead & 0xF8) == 0xF0) length = 4, c = lead & 0x07, least = 0x10000;
    else return {};
    if (text.size() < length) return {};
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return {};
        c = (c << 6) | (byte(i) & 0x3F);
    }
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {};
    return {c, length};
}

}  // namespace vantor
