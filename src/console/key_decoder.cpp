#include "console/key_decoder.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "console/cp437.h"

namespace vantor {
namespace {

constexpr char esc = '\x1b';
// A sequence longer than this is nobody's key: it is dropped rather than held.
constexpr std::size_t longestSequence = 32;

enum Named { Up, Down, Left, Right, Home, End, PgUp, PgDn, Ins, Del, F1, F2, F3, F4, F5, F6, F7, F8, F9,
             F10, F11, F12, NamedCount };

// PC scan codes of each key alone (or with Shift, for the editing keys), with
// Shift, with Ctrl and with Alt, from the table in keys.h.
constexpr std::array<std::uint8_t, NamedCount> plainCodes = {
    scan::Up, scan::Down, scan::Left, scan::Right, scan::Home, scan::End, scan::PgUp, scan::PgDn,
    scan::Ins, scan::Del, scan::F1, scan::F2, scan::F3, scan::F4, scan::F5, scan::F6,
    scan::F7, scan::F8, scan::F9, scan::F10, scan::F11, scan::F12};

// The function keys with a modifier count on from F1's code with it; F11 and F12 come later.
constexpr std::array<std::uint8_t, NamedCount> withFunctionKeys(std::array<std::uint8_t, 10> editing,
                                                                std::uint8_t f1, std::uint8_t f11,
                                                                std::uint8_t f12) {
    std::array<std::uint8_t, NamedCount> codes{};
    for (int i = 0; i < 10; ++i) codes[i] = editing[i];
    for (int i = 0; i < 10; ++i) codes[F1 + i] = static_cast<std::uint8_t>(f1 + i);
    codes[F11] = f11;
    codes[F12] = f12;
    return codes;
}

constexpr auto shiftCodes = withFunctionKeys(
    {scan::Up, scan::Down, scan::Left, scan::Right, scan::Home, scan::End, scan::PgUp, scan::PgDn, scan::Ins,
     scan::Del},
    scan::ShiftF1, scan::ShiftF11, scan::ShiftF12);
constexpr auto ctrlCodes = withFunctionKeys(
    {scan::CtrlUp, scan::CtrlDown, scan::CtrlLeft, scan::CtrlRight, scan::CtrlHome, scan::CtrlEnd,
     scan::CtrlPgUp, scan::CtrlPgDn, scan::CtrlIns, scan::CtrlDel},
    scan::CtrlF1, scan::CtrlF11, scan::CtrlF12);
constexpr auto altCodes = withFunctionKeys(
    {scan::AltUp, scan::AltDown, scan::AltLeft, scan::AltRight, scan::AltHome, scan::AltEnd, scan::AltPgUp,
     scan::AltPgDn, scan::AltIns, scan::AltDel},
    scan::AltF1, scan::AltF11, scan::AltF12);
static_assert(shiftCodes[F10] == scan::ShiftF10 && ctrlCodes[F10] == scan::CtrlF10 && altCodes[F10] == scan::AltF10);

// xterm's modifier parameter: 1 + (Shift 1 | Alt 2 | Ctrl 4 | Meta 8).
Key namedKey(Named key, int modifier) {
    int bits = modifier > 1 ? modifier - 1 : 0;
    std::uint8_t code;
    if (bits & 4) code = ctrlCodes[key];
    else if (bits & (2 | 8)) code = altCodes[key];
    else if (bits & 1) code = shiftCodes[key];
    else code = plainCodes[key];
    return Key::extended(code);
}

// The number of a "CSI n ~" key.
std::optional<Named> tildeKey(int n) {
    switch (n) {
    case 1: case 7: return Home;
    case 2: return Ins;
    case 3: return Del;
    case 4: case 8: return End;
    case 5: return PgUp;
    case 6: return PgDn;
    case 11: return F1;
    case 12: return F2;
    case 13: return F3;
    case 14: return F4;
    case 15: return F5;
    case 17: return F6;
    case 18: return F7;
    case 19: return F8;
    case 20: return F9;
    case 21: return F10;
    case 23: return F11;
    case 24: return F12;
    default: return std::nullopt;
    }
}

std::optional<Named> letterKey(char final) {
    switch (final) {
    case 'A': return Up;
    case 'B': return Down;
    case 'C': return Right;
    case 'D': return Left;
    case 'H': return Home;
    case 'F': return End;
    case 'P': return F1;
    case 'Q': return F2;
    case 'R': return F3;
    case 'S': return F4;
    default: return std::nullopt;
    }
}

// Parameters "n;m;..." with absent ones as -1; nullopt when they hold anything
// but digits and semicolons (private replies and the like).
std::optional<std::vector<int>> parseParameters(std::string_view text) {
    std::vector<int> values{-1};
    for (char c : text) {
        if (c == ';') {
            values.push_back(-1);
        } else if (c >= '0' && c <= '9') {
            int& v = values.back();
            v = (v < 0 ? 0 : v) * 10 + (c - '0');
            if (v > 9999) return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    return values;
}

int parameter(const std::vector<int>& values, std::size_t i, int absent) {
    return i < values.size() && values[i] >= 0 ? values[i] : absent;
}

Key csiKey(std::string_view params, char final) {
    auto values = parseParameters(params);
    if (!values) return {};
    int modifier = parameter(*values, 1, 1);
    switch (final) {
    case '~': case '^': case '$': case '@': {
        auto key = tildeKey(parameter(*values, 0, 0));
        if (!key) return {};
        if (final == '^') modifier = 5;        // rxvt: Ctrl
        else if (final == '$') modifier = 2;   // rxvt: Shift
        else if (final == '@') modifier = 6;   // rxvt: Ctrl+Shift
        return namedKey(*key, modifier);
    }
    case 'a': return namedKey(Up, 2);          // rxvt: Shift+arrows
    case 'b': return namedKey(Down, 2);
    case 'c': return namedKey(Right, 2);
    case 'd': return namedKey(Left, 2);
    case 'Z': return Key::extended(scan::ShiftTab);
    default:
        if (auto key = letterKey(final)) return namedKey(*key, modifier);
        return {};
    }
}

Key ss3Key(std::string_view params, char final) {
    auto values = parseParameters(params);
    if (!values) return {};
    // Some terminals put the modifier alone before the letter (ESC O 5 D).
    int modifier = values->size() == 1 ? parameter(*values, 0, 1) : parameter(*values, 1, 1);
    switch (final) {
    case 'a': return namedKey(Up, 5);          // rxvt: Ctrl+arrows
    case 'b': return namedKey(Down, 5);
    case 'c': return namedKey(Right, 5);
    case 'd': return namedKey(Left, 5);
    case 'M': return Key::Enter;               // the keypad in application mode
    case 'I': return Key::Tab;
    case ' ': return Key::typed(' ');
    case 'X': return Key::typed('=');
    case 'j': return Key::typed('*');
    case 'k': return Key::typed('+');
    case 'l': return Key::typed(',');
    case 'm': return Key::typed('-');
    case 'n': return Key::typed('.');
    case 'o': return Key::typed('/');
    default:
        if (final >= 'p' && final <= 'y') return Key::typed(static_cast<std::uint8_t>('0' + (final - 'p')));
        if (auto key = letterKey(final)) return namedKey(*key, modifier);
        return {};
    }
}

// Alt and a letter or digit, as a PC keyboard reports it.
Key altKey(char c) {
    static constexpr std::string_view rows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
    static constexpr std::uint8_t firstCode[] = {scan::AltQ, scan::AltA, scan::AltZ};
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (int r = 0; r < 3; ++r) {
        auto at = rows[r].find(c);
        if (at != std::string_view::npos) return Key::extended(static_cast<std::uint8_t>(firstCode[r] + at));
    }
    if (c >= '1' && c <= '9') return Key::extended(static_cast<std::uint8_t>(scan::Alt1 + (c - '1')));
    if (c == '0') return Key::extended(scan::Alt0);
    switch (c) {
    case '-': return Key::extended(scan::AltMinus);
    case '=': return Key::extended(scan::AltEquals);
    case '[': return Key::extended(scan::AltLeftBracket);
    case ']': return Key::extended(scan::AltRightBracket);
    case ';': return Key::extended(scan::AltSemicolon);
    case '\'': return Key::extended(scan::AltQuote);
    case '`': return Key::extended(scan::AltBackquote);
    case '\\': return Key::extended(scan::AltBackslash);
    case ',': return Key::extended(scan::AltComma);
    case '.': return Key::extended(scan::AltPeriod);
    case '/': return Key::extended(scan::AltSlash);
    default: break;
    }
    return {};
}

bool isParameterByte(unsigned char c) { return c >= 0x30 && c <= 0x3F; }
bool isIntermediateByte(unsigned char c) { return c >= 0x20 && c <= 0x2F; }
bool isFinalByte(unsigned char c) { return c >= 0x40 && c <= 0x7E; }

KeyEvent keyEvent(Key key) { return {KeyEvent::Kind::Key, key}; }
KeyEvent refused() { return {KeyEvent::Kind::Refused, {}}; }

}  // namespace

KeyDecoder::KeyDecoder(Encoding encoding) : encoding_(encoding) {
    // The Linux console's function keys do not follow the usual grammar.
    for (int i = 0; i < 5; ++i) {
        addSequence(std::string("\x1b[[") + static_cast<char>('A' + i), namedKey(static_cast<Named>(F1 + i), 1));
    }
}

void KeyDecoder::addSequence(std::string_view sequence, Key key) {
    if (sequence.size() < 2 || sequence[0] != esc || sequence.size() > longestSequence) return;
    auto it = std::lower_bound(sequences_.begin(), sequences_.end(), sequence,
                               [](const auto& entry, std::string_view s) { return entry.first < s; });
    if (it != sequences_.end() && it->first == sequence) it->second = key;
    else sequences_.insert(it, {std::string(sequence), key});
}

void KeyDecoder::feed(std::string_view bytes) {
    pending_.append(bytes);
    expired_ = false;
    afterCarriageReturn_ = false;
}

void KeyDecoder::expire() { expired_ = true; }

bool KeyDecoder::pasteEndsNext() const {
    return skipping_ == Skipping::None && std::string_view(pending_).starts_with("\x1b[201~");
}

// The tail of an overlong sequence never reaches the program as typed keys: it
// is dropped by the same grammar that reads a whole one, up to and including
// its final byte, or up to a byte that cannot belong to it.
void KeyDecoder::skipRestOfSequence() {
    if (skipping_ == Skipping::MouseBytes) {
        const std::size_t n = std::min(mouseBytesLeft_, pending_.size());
        pending_.erase(0, n);
        mouseBytesLeft_ -= n;
        if (mouseBytesLeft_ == 0) skipping_ = Skipping::None;
        return;
    }
    std::size_t i = 0;
    while (i < pending_.size() && skipping_ != Skipping::None) {
        const auto c = static_cast<unsigned char>(pending_[i]);
        bool take = false;
        switch (skipping_) {
        case Skipping::CsiParameters:
            if (isParameterByte(c)) { take = true; break; }
            if (isIntermediateByte(c) && c != '$') { skipping_ = Skipping::CsiIntermediates; take = true; break; }
            take = isFinalByte(c) || c == '$';
            skipping_ = Skipping::None;
            break;
        case Skipping::CsiIntermediates:
            if (isIntermediateByte(c)) { take = true; break; }
            take = isFinalByte(c);
            skipping_ = Skipping::None;
            break;
        case Skipping::Ss3Parameters:
            if (isParameterByte(c)) { take = true; break; }
            take = isFinalByte(c) || c == ' ';
            skipping_ = Skipping::None;
            break;
        case Skipping::None: case Skipping::MouseBytes: break;
        }
        if (take) ++i;
    }
    pending_.erase(0, i);
}

std::optional<KeyEvent> KeyDecoder::next() {
    while (!pending_.empty()) {
        if (skipping_ != Skipping::None) {
            skipRestOfSequence();
            continue;
        }
        std::optional<KeyEvent> event;
        std::size_t used = 0;
        Step step = pending_[0] == esc ? decodeEscape(event, used, expired_) : decodeText(event, used, expired_);
        if (step == Step::NeedMore) return std::nullopt;

        afterCarriageReturn_ = used == 1 && pending_[0] == '\r';
        pending_.erase(0, used);
        if (event) return event;
    }
    expired_ = false;
    return std::nullopt;
}

KeyDecoder::Step KeyDecoder::decodeEscape(std::optional<KeyEvent>& event, std::size_t& used, bool atEnd) {
    std::string_view held = pending_;

    // The terminal's own strings first; they may not follow the usual grammar.
    std::size_t best = 0;
    bool longer = false;
    for (const auto& [sequence, key] : sequences_) {
        if (held.starts_with(sequence)) {
            if (sequence.size() > best) { best = sequence.size(); event = keyEvent(key); }
        } else if (std::string_view(sequence).starts_with(held)) {
            longer = true;
        }
    }
    if (longer && !atEnd) return Step::NeedMore;
    if (best) { used = best; return Step::Done; }
    event.reset();

    if (held.size() == 1) {
        if (!atEnd) return Step::NeedMore;
        event = keyEvent(Key::Escape);
        used = 1;
        return Step::Done;
    }

    unsigned char second = static_cast<unsigned char>(held[1]);
    if (second == '[' || second == 'O') {
        // ESC [ parameters intermediates final, or ESC O parameters final.
        std::size_t i = 2;
        if (second == '[' && held.size() > 2 && held[2] == '[') {
            // ESC [ [ x: the Linux console's function keys not in the table.
            if (held.size() < 4) {
                if (!atEnd) return Step::NeedMore;
                used = held.size();
                return Step::Done;
            }
            used = 4;
            return Step::Done;
        }
        while (i < held.size() && isParameterByte(static_cast<unsigned char>(held[i]))) ++i;
        std::size_t paramsEnd = i;
        // rxvt ends a sequence with '$' (Shift), which is an intermediate byte elsewhere.
        bool rxvtShift = second == '[' && i < held.size() && held[i] == '$' && i > 2;
        if (second == '[' && !rxvtShift) {
            while (i < held.size() && isIntermediateByte(static_cast<unsigned char>(held[i]))) ++i;
        }
        if (i >= held.size()) {
            if (!atEnd && held.size() < longestSequence) return Step::NeedMore;
            if (!atEnd) {
                used = held.size();
                skipping_ = second == 'O'      ? Skipping::Ss3Parameters
                            : i > paramsEnd ? Skipping::CsiIntermediates
                                            : Skipping::CsiParameters;
                return Step::Overlong;
            }
            // Cut off. ESC O and ESC [ alone are Alt+O and Alt+[; anything else is dropped.
            if (held.size() == 2) event = keyEvent(altKey(static_cast<char>(second)));
            used = held.size();
            return Step::Done;
        }
        unsigned char final = static_cast<unsigned char>(held[i]);
        if (!rxvtShift && !isFinalByte(final) && !(second == 'O' && final == ' ')) {
            // Broken off by something that cannot belong to it: drop what came so far.
            used = i;
            return Step::Done;
        }
        if (second == '[' && i == 2 && final == 'M') {
            // A mouse report from a terminal an earlier program left tracking
            // the mouse, in the X10 form: ESC [ M and three bytes of any value
            // (the button, the column and the row), none of which is a key.
            constexpr std::size_t x10Report = 6;
            if (held.size() >= x10Report) {
                used = x10Report;
                return Step::Done;
            }
            if (!atEnd) return Step::NeedMore;
            used = held.size();
            skipping_ = Skipping::MouseBytes;
            mouseBytesLeft_ = x10Report - held.size();
            return Step::Overlong;
        }
        used = i + 1;
        // Longer than any key: dropped, as it is when it arrives in pieces.
        if (used > longestSequence) return Step::Done;
        std::string_view params = held.substr(2, paramsEnd - 2);
        bool hasIntermediates = paramsEnd != i;
        if (second == '[' && !hasIntermediates && final == '~' && (params == "200" || params == "201")) {
            event = KeyEvent{params == "200" ? KeyEvent::Kind::PasteStart : KeyEvent::Kind::PasteEnd, {}};
            return Step::Done;
        }
        Key key;
        if (second == '[') {
            if (!hasIntermediates || rxvtShift) key = csiKey(params, static_cast<char>(final));
        } else if (!hasIntermediates) {
            key = ss3Key(params, static_cast<char>(final));
        }
        if (key) event = keyEvent(key);
        return Step::Done;
    }
    // Alt with Enter, Backspace or Tab: terminals send Escape and the key.
    if (second == '\r') { event = keyEvent(Key::extended(scan::AltEnter)); used = 2; return Step::Done; }
    if (second == 0x7F || second == 0x08) { event = keyEvent(Key::extended(scan::AltBackspace)); used = 2; return Step::Done; }
    if (second == '\t') { event = keyEvent(Key::extended(scan::AltTab)); used = 2; return Step::Done; }
    if (second == esc || second < 0x20 || second >= 0x7F) {
        // The Escape key, then something else.
        event = keyEvent(Key::Escape);
        used = 1;
        return Step::Done;
    }
    // Alt and a character, as most terminals send it. One the PC keyboard has
    // no Alt code for is refused, so that it rings rather than vanishes.
    auto key = altKey(static_cast<char>(second));
    event = key ? keyEvent(key) : refused();
    used = 2;
    return Step::Done;
}

KeyDecoder::Step KeyDecoder::decodeText(std::optional<KeyEvent>& event, std::size_t& used, bool atEnd) const {
    unsigned char b = static_cast<unsigned char>(pending_[0]);
    used = 1;
    if (b == '\r') { event = keyEvent(Key::Enter); return Step::Done; }
    if (b == '\n') {
        // A line feed of its own is Ctrl+J; the console takes it as Enter
        // wherever a field does not refuse it.
        if (!afterCarriageReturn_) event = keyEvent(Key::LineFeed);
        return Step::Done;
    }
    if (b == 127 || b == 8) { event = keyEvent(Key::Backspace); return Step::Done; }
    if (b == 0) { event = keyEvent(Key::extended(scan::CtrlAt)); return Step::Done; }
    if (b < 0x80) { event = keyEvent(Key::fromByte(b)); return Step::Done; }

    char32_t ch;
    if (encoding_ == Encoding::Latin1) {
        ch = b;
    } else {
        std::size_t length;
        if (b >= 0xC2 && b <= 0xDF) { length = 2; ch = b & 0x1F; }
        else if (b >= 0xE0 && b <= 0xEF) { length = 3; ch = b & 0x0F; }
        else if (b >= 0xF0 && b <= 0xF4) { length = 4; ch = b & 0x07; }
        else { event = refused(); return Step::Done; }
        for (std::size_t i = 1; i < length; ++i) {
            if (i >= pending_.size()) {
                if (!atEnd) return Step::NeedMore;
                used = pending_.size();
                event = refused();
                return Step::Done;
            }
            unsigned char c = static_cast<unsigned char>(pending_[i]);
            bool fits = c >= 0x80 && c <= 0xBF;
            if (i == 1) {
                // No overlong forms, no surrogates, nothing past U+10FFFF.
                if (b == 0xE0) fits = c >= 0xA0 && c <= 0xBF;
                else if (b == 0xED) fits = c >= 0x80 && c <= 0x9F;
                else if (b == 0xF0) fits = c >= 0x90 && c <= 0xBF;
                else if (b == 0xF4) fits = c >= 0x80 && c <= 0x8F;
            }
            if (!fits) {
                used = i;
                event = refused();
                return Step::Done;
            }
            ch = (ch << 6) | (c & 0x3F);
        }
        used = length;
    }
    // Typed text keeps its glyph: a character whose byte is a control code's
    // comes out as text, never as the control key of that byte.
    auto byte = ch >= 0xA0 ? cp437::fromUnicode(ch) : std::nullopt;
    event = byte && *byte != 0 ? keyEvent(Key::typed(*byte)) : refused();
    return Step::Done;
}

std::vector<KeyEvent> decodeKeys(std::string_view bytes, KeyDecoder::Encoding encoding) {
    KeyDecoder decoder(encoding);
    decoder.feed(bytes);
    std::vector<KeyEvent> events;
    while (auto event = decoder.next()) events.push_back(*event);
    decoder.expire();
    while (auto event = decoder.next()) events.push_back(*event);
    return events;
}

}  // namespace vantor
