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

}  // namespace vantor
