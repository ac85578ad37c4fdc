// The program's keys and the PC scan codes of the extended keys: the one table
// the key decoder, the terminfo reading, the line editor, the screens and the
// tests all name their keys from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vantor {

// A key is the text the keyboard gives: one code page 437 character, or
// character 0 followed by the PC scan code of an extended key, or a typed
// character whose code page 437 byte is below 32 (such as the section sign,
// byte 21, a key of its own on several European layouts): that byte followed
// by `glyphMark`, so that it is always text and never the control key that
// has the same byte. waitKey gives such a key's byte alone.
using Key = std::string;

inline constexpr char glyphMark = '\x01';

// Ctrl+L, with which terminal programs draw the whole screen again.
inline constexpr char repaintKeyByte = '\x0c';
inline bool isRepaintKey(const Key& key) { return key.size() == 1 && key[0] == repaintKeyByte; }

namespace scan {
// The keys alone (the editing keys also with Shift).
constexpr std::uint8_t F1 = 59, F2 = 60, F3 = 61, F4 = 62, F5 = 63, F6 = 64, F7 = 65, F8 = 66, F9 = 67,
                       F10 = 68, F11 = 133, F12 = 134, Home = 71, Up = 72, PgUp = 73, Left = 75, Right = 77,
                       End = 79, Down = 80, PgDn = 81, Ins = 82, Del = 83;
// With Shift.
constexpr std::uint8_t ShiftTab = 15, ShiftF1 = 84, ShiftF10 = 93, ShiftF11 = 135, ShiftF12 = 136;
// With Ctrl. Ctrl+@ (byte 0) is an extended key of its own.
constexpr std::uint8_t CtrlAt = 3, CtrlF1 = 94, CtrlF10 = 103, CtrlF11 = 137, CtrlF12 = 138, CtrlLeft = 115,
                       CtrlRight = 116, CtrlEnd = 117, CtrlPgDn = 118, CtrlHome = 119, CtrlPgUp = 132,
                       CtrlUp = 141, CtrlDown = 145, CtrlIns = 146, CtrlDel = 147;
// With Alt.
constexpr std::uint8_t AltF1 = 104, AltF10 = 113, AltF11 = 139, AltF12 = 140, AltHome = 151, AltUp = 152,
                       AltPgUp = 153, AltLeft = 155, AltRight = 157, AltEnd = 159, AltDown = 160,
                       AltPgDn = 161, AltIns = 162, AltDel = 163;
constexpr std::uint8_t AltBackspace = 14, AltEnter = 28, AltTab = 165;
// Alt and a letter: the rows of the keyboard, each from its first key.
constexpr std::uint8_t AltQ = 16, AltA = 30, AltZ = 44;
// Alt and a digit: 1 to 9, then 0.
constexpr std::uint8_t Alt1 = 120, Alt0 = 129;
// Alt and the punctuation keys of the PC keyboard.
constexpr std::uint8_t AltMinus = 130, AltEquals = 131, AltLeftBracket = 26, AltRightBracket = 27,
                       AltSemicolon = 39, AltQuote = 40, AltBackquote = 41, AltBackslash = 43,
                       AltComma = 51, AltPeriod = 52, AltSlash = 53;
}  // namespace scan

inline Key extendedKey(std::uint8_t scanCode) { return Key{'\0', static_cast<char>(scanCode)}; }
inline bool isExtendedKey(const Key& key) { return key.size() == 2 && key[0] == '\0'; }

// The key of a typed character with this code page 437 byte (1 to 255).
inline Key typedKey(std::uint8_t byte) {
    if (byte < 32) return Key{static_cast<char>(byte), glyphMark};
    return Key(1, static_cast<char>(byte));
}
// The byte of a typed character below 32 (a glyph, not a control key).
inline std::optional<std::uint8_t> typedGlyphByte(const Key& key) {
    if (key.size() == 2 && key[1] == glyphMark && key[0] != '\0') return static_cast<std::uint8_t>(key[0]);
    return std::nullopt;
}

}  // namespace vantor
