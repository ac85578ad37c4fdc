// Code page 437: the character set of every text inside the program, and its
// meeting point with the terminal's character set.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vantor::cp437 {

// The glyph a byte shows. Bytes 1..31 and 127 are the PC's picture glyphs
// (smileys, card suits, arrows, the house); byte 0 shows as a blank.
char32_t toUnicode(std::uint8_t byte);

// The byte whose glyph is this character, if any. ASCII (controls included)
// maps to itself; a few look-alikes (Greek beta for sharp s, the ohm sign for
// omega, ...) are taken as well, since keyboards and input methods produce them.
std::optional<std::uint8_t> fromUnicode(char32_t ch);

// Cells that look empty whatever their foreground: 0, the blank, and 255
// (the no-break space).
constexpr bool isBlank(std::uint8_t byte) { return byte == 0 || byte == ' ' || byte == 255; }

// Appends the UTF-8 form of a Unicode character.
void appendUtf8(std::string& out, char32_t ch);

// For terminals without Unicode: the VT100 line-drawing character (the key of
// terminfo's acsc table) that stands for this byte, or 0 when there is none.
char acsKey(std::uint8_t byte);

// For terminals without Unicode: the nearest printable ASCII character.
char asciiFallback(std::uint8_t byte);

}  // namespace vantor::cp437
