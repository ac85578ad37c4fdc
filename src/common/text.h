// Upper case as every screen of the program takes it: the letters a to z
// only, since every other byte is a code page 437 character that stays as it is.
#pragma once

#include <string>

namespace vantor {

constexpr char upperCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

inline std::string upperCased(std::string text) {
    for (char& c : text) c = upperCase(c);
    return text;
}

}  // namespace vantor
