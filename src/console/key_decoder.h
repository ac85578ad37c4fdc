// Turns the bytes a terminal sends for keystrokes into the program's keys
// (keys.h). It is a pure state machine: it never reads the terminal or the
// clock itself.
//
//   decoder.feed(bytes);                  // whatever read() gave
//   while (auto event = decoder.next()) ...
//   if (decoder.incomplete())             // an Escape, or the start of a sequence
//       wait up to escapeDelay for more bytes; if none come, decoder.expire()
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/terminal.h"

namespace vantor {

// How long after an Escape byte the rest of a sequence may still arrive; once
// that has passed with nothing more, the byte was the Escape key.
inline constexpr std::chrono::milliseconds escapeDelay{40};

struct KeyEvent {
    enum class Kind {
        Key,         // `key` holds the key
        Refused,     // a typed character with no code page 437 byte (or broken UTF-8)
        PasteStart,  // the keys up to PasteEnd were pasted (bracketed paste)
        PasteEnd,
    };
    Kind kind = Kind::Key;
    Key key;
    friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

class KeyDecoder {
public:
    // What the terminal sends for characters beyond ASCII.
    enum class Encoding { Utf8, Latin1 };

    explicit KeyDecoder(Encoding encoding = Encoding::Utf8);

    // Adds (or overrides) the key for one escape sequence, as read from the
    // terminal's terminfo entry. Sequences that do not start with Escape are
    // ignored: single bytes keep their fixed meaning.
    void addSequence(std::string_view sequence, Key key);

    void feed(std::string_view bytes);
    // The next whole key or refusal, if the bytes held make one.
    std::optional<KeyEvent> next();
    // Whether bytes are held that may yet become a longer sequence.
    bool incomplete() const { return !pending_.empty(); }
    // Whether the next event is the end of a paste, already here whole.
    bool pasteEndsNext() const;
    // No more bytes came in time: read what is held as it stands (a lone Escape
    // is the Escape key; a cut-off sequence is dropped; a cut-off character is
    // refused).
    void expire();

private:
    // Overlong: a control sequence longer than any key was dropped before its
    // end; the rest of it is dropped as it arrives (skipping_ says where in its
    // grammar it stood). A mouse report in the X10 form (ESC [ M and three
    // bytes of any value) cut off is dropped the same way, byte by byte.
    enum class Step { Done, NeedMore, Overlong };
    enum class Skipping { None, CsiParameters, CsiIntermediates, Ss3Parameters, MouseBytes };
    Step decodeEscape(std::optional<KeyEvent>& event, std::size_t& used, bool atEnd);
    void skipRestOfSequence();
    Step decodeText(std::optional<KeyEvent>& event, std::size_t& used, bool atEnd) const;

    Encoding encoding_;
    std::vector<std::pair<std::string, Key>> sequences_;   // sorted by sequence
    std::string pending_;
    bool expired_ = false;
    bool afterCarriageReturn_ = false;
    Skipping skipping_ = Skipping::None;
    std::size_t mouseBytesLeft_ = 0;
};

// Decodes a whole burst of bytes as if nothing more followed it.
std::vector<KeyEvent> decodeKeys(std::string_view bytes, KeyDecoder::Encoding encoding = KeyDecoder::Encoding::Utf8);

}  // namespace vantor
