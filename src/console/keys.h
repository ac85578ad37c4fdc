// The program's keys and the PC scan codes of the extended keys: the one table
// the key decoder, the terminfo reading, the line editor, the screens and the
// tests all name their keys from.
#pragma once

#include <cstdint>
#include <string>

namespace vantor {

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

// A key as the program reads it: a typed code page 437 character (1 to 255;
// those below 32 are the glyphs of their bytes, typed as text, such as the
// section sign, byte 21, a key of its own on several European layouts), a
// control key (Enter, Escape, Ctrl and a letter: bytes 1 to 31 that act, and
// never the glyph of the same byte), an extended key with its PC scan code,
// or no key at all (what a wait that ran out gives).
class Key {
public:
    constexpr Key() = default;

    // A typed character, its byte 1 to 255.
    static constexpr Key typed(std::uint8_t byte) { return {Kind::Typed, byte}; }
    static constexpr Key extended(std::uint8_t scanCode) { return {Kind::Extended, scanCode}; }
    // Ctrl and a letter (or one of @ [ \ ] ^ _): the control key of its byte.
    static constexpr Key ctrl(char letter) { return fromByte(static_cast<std::uint8_t>(letter & 0x1F)); }
    // The key a keyboard sends as this byte alone: a control key below 32,
    // typed text from 32 on; byte 0 is Ctrl+@, an extended key of its own.
    static constexpr Key fromByte(std::uint8_t byte) {
        if (byte == 0) return extended(scan::CtrlAt);
        return byte < 32 ? control(byte) : typed(byte);
    }

    static const Key Enter, Escape, Backspace, Tab, LineFeed, CtrlC, Repaint;

    constexpr explicit operator bool() const { return kind_ != Kind::None; }
    constexpr bool isTyped() const { return kind_ == Kind::Typed; }
    constexpr bool isControl() const { return kind_ == Kind::Control; }
    constexpr bool isExtended() const { return kind_ == Kind::Extended; }
    // The byte of a typed character or a control key; 0 for an extended key,
    // as waitKey gives it.
    constexpr std::uint8_t byte() const { return isExtended() ? 0 : code_; }
    constexpr std::uint8_t scanCode() const { return isExtended() ? code_ : 0; }
    // The key as pollKey gives it: "" for no key, one character, or character
    // 0 followed by the scan code of an extended key.
    std::string text() const {
        if (!*this) return {};
        if (isExtended()) return std::string{'\0', static_cast<char>(code_)};
        return std::string(1, static_cast<char>(code_));
    }

    friend constexpr bool operator==(Key, Key) = default;

private:
    enum class Kind : std::uint8_t { None, Typed, Control, Extended };
    constexpr Key(Kind kind, std::uint8_t code) : kind_(kind), code_(code) {}
    static constexpr Key control(std::uint8_t byte) { return {Kind::Control, byte}; }

    Kind kind_ = Kind::None;
    std::uint8_t code_ = 0;
};

inline constexpr Key Key::Enter = Key::control('\r');
inline constexpr Key Key::Escape = Key::control('\x1b');
inline constexpr Key Key::Backspace = Key::control('\b');
inline constexpr Key Key::Tab = Key::control('\t');
// Ctrl+J, which terminals in some modes send for Enter.
inline constexpr Key Key::LineFeed = Key::ctrl('J');
inline constexpr Key Key::CtrlC = Key::ctrl('C');
// Ctrl+L, with which terminal programs draw the whole screen again.
inline constexpr Key Key::Repaint = Key::ctrl('L');

}  // namespace vantor
