// The key decoder on arbitrary terminal bytes. The first byte picks the
// encoding and how the bytes are cut into reads; the second how many of the
// following bytes are a terminfo-style sequence added to the decoder first.
//
// Checked: every event is a single character, character 0 and a scan code, or
// a refusal; there are never more events than bytes; decoding ends; and the
// keys do not depend on how the bytes were cut into reads, as long as no read
// ends right after a carriage return (a line feed in a later read is a key of
// its own) and no wait for the rest of a sequence ran out in between.
//
// The same bytes are also read as a string of keys, each byte naming one: a
// printable ASCII byte itself, any other byte an entry of a table of what
// terminals send for keys (xterm, rxvt, the Linux console, Alt and a key,
// control keys, typed characters beyond ASCII), each entry with the key the
// program must get for it, written from the scan codes of keys.h. The keys
// decoded, whole and in reads of 1 to 8 bytes, are exactly the table's; one
// entry, named by the second byte, is also given as a terminfo string for
// another key, which then wins.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "console/key_decoder.h"

using namespace vantor;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

void checkEvent(const KeyEvent& e) {
    if (e.kind != KeyEvent::Kind::Key) {
        check(!e.key);
        return;
    }
    // A key, and one that keys.h can name: no byte 0, no control key from 32 on.
    check(e.key && (e.key.isExtended() || e.key.byte() != 0) && !(e.key.isControl() && e.key.byte() >= 32));
}

KeyDecoder makeDecoder(KeyDecoder::Encoding encoding, std::string_view sequence) {
    KeyDecoder decoder(encoding);
    decoder.addSequence(sequence, Key::extended(scan::F1));
    return decoder;
}

void drain(KeyDecoder& decoder, std::vector<KeyEvent>& events) {
    while (auto e = decoder.next()) events.push_back(*e);
}

KeyEvent key(Key k) { return {KeyEvent::Kind::Key, k}; }
// The key of one byte as a keyboard sends it alone.
KeyEvent key(const char* sent) { return key(Key::fromByte(static_cast<std::uint8_t>(sent[0]))); }
KeyEvent ext(std::uint8_t code) { return key(Key::extended(code)); }
const KeyEvent refusedKey{KeyEvent::Kind::Refused, {}};

struct Entry {
    std::string_view bytes;
    KeyEvent event;
};

// What terminals send, and the key each is. Nothing here is the start of
// another entry, and only a line feed depends on what came before it.
const std::vector<Entry>& sentKeys() {
    using namespace scan;
    static const std::vector<Entry> table = {
        {"\x1b[A", ext(Up)}, {"\x1b[B", ext(Down)}, {"\x1b[C", ext(Right)}, {"\x1b[D", ext(Left)},
        {"\x1b[H", ext(Home)}, {"\x1b[F", ext(End)}, {"\x1bOA", ext(Up)}, {"\x1bOB", ext(Down)},
        {"\x1bOC", ext(Right)}, {"\x1bOD", ext(Left)}, {"\x1bOH", ext(Home)}, {"\x1bOF", ext(End)},
        {"\x1bOP", ext(F1)}, {"\x1bOQ", ext(F2)}, {"\x1bOR", ext(F3)}, {"\x1bOS", ext(F4)},
        {"\x1b[1~", ext(Home)}, {"\x1b[2~", ext(Ins)}, {"\x1b[3~", ext(Del)}, {"\x1b[4~", ext(End)},
        {"\x1b[5~", ext(PgUp)}, {"\x1b[6~", ext(PgDn)}, {"\x1b[7~", ext(Home)}, {"\x1b[8~", ext(End)},
        {"\x1b[11~", ext(F1)}, {"\x1b[12~", ext(F2)}, {"\x1b[13~", ext(F3)}, {"\x1b[14~", ext(F4)},
        {"\x1b[15~", ext(F5)}, {"\x1b[17~", ext(F6)}, {"\x1b[18~", ext(F7)}, {"\x1b[19~", ext(F8)},
        {"\x1b[20~", ext(F9)}, {"\x1b[21~", ext(F10)}, {"\x1b[23~", ext(F11)}, {"\x1b[24~", ext(F12)},
        {"\x1b[[A", ext(F1)}, {"\x1b[[B", ext(F2)}, {"\x1b[[C", ext(F3)}, {"\x1b[[D", ext(F4)},
        {"\x1b[[E", ext(F5)},
        // xterm's modifiers: 2 Shift, 3 Alt, 5 Ctrl, 6 Ctrl+Shift, 9 Meta.
        {"\x1b[1;5A", ext(CtrlUp)}, {"\x1b[1;5B", ext(CtrlDown)}, {"\x1b[1;5C", ext(CtrlRight)},
        {"\x1b[1;5D", ext(CtrlLeft)}, {"\x1b[1;5H", ext(CtrlHome)}, {"\x1b[1;5F", ext(CtrlEnd)},
        {"\x1b[5;5~", ext(CtrlPgUp)}, {"\x1b[6;5~", ext(CtrlPgDn)}, {"\x1b[2;5~", ext(CtrlIns)},
        {"\x1b[3;5~", ext(CtrlDel)}, {"\x1b[1;3A", ext(AltUp)}, {"\x1b[1;3B", ext(AltDown)},
        {"\x1b[1;3C", ext(AltRight)}, {"\x1b[1;3D", ext(AltLeft)}, {"\x1b[1;3H", ext(AltHome)},
        {"\x1b[1;3F", ext(AltEnd)}, {"\x1b[5;3~", ext(AltPgUp)}, {"\x1b[6;3~", ext(AltPgDn)},
        {"\x1b[2;3~", ext(AltIns)}, {"\x1b[3;3~", ext(AltDel)}, {"\x1b[1;9A", ext(AltUp)},
        {"\x1b[1;2A", ext(Up)}, {"\x1b[3;2~", ext(Del)}, {"\x1b[1;6C", ext(CtrlRight)},
        {"\x1b[1;2P", ext(ShiftF1)}, {"\x1b[1;2S", ext(ShiftF1 + 3)}, {"\x1b[21;2~", ext(ShiftF10)},
        {"\x1b[23;2~", ext(ShiftF11)}, {"\x1b[24;2~", ext(ShiftF12)}, {"\x1b[1;5P", ext(CtrlF1)},
        {"\x1b[15;5~", ext(CtrlF1 + 4)}, {"\x1b[21;5~", ext(CtrlF10)}, {"\x1b[23;5~", ext(CtrlF11)},
        {"\x1b[24;5~", ext(CtrlF12)}, {"\x1b[1;3P", ext(AltF1)}, {"\x1b[20;3~", ext(AltF1 + 8)},
        {"\x1b[21;3~", ext(AltF10)}, {"\x1b[23;3~", ext(AltF11)}, {"\x1b[24;3~", ext(AltF12)},
        {"\x1b[Z", ext(ShiftTab)}, {"\x1bO5D", ext(CtrlLeft)}, {"\x1bO2P", ext(ShiftF1)},
        // rxvt.
        {"\x1b[2^", ext(CtrlIns)}, {"\x1b[3^", ext(CtrlDel)}, {"\x1b[7^", ext(CtrlHome)},
        {"\x1b[8^", ext(CtrlEnd)}, {"\x1b[11^", ext(CtrlF1)}, {"\x1b[24^", ext(CtrlF12)},
        {"\x1b[3$", ext(Del)}, {"\x1b[23$", ext(ShiftF11)}, {"\x1b[12$", ext(ShiftF1 + 1)},
        {"\x1b[11@", ext(CtrlF1)}, {"\x1b[a", ext(Up)}, {"\x1b[b", ext(Down)}, {"\x1b[c", ext(Right)},
        {"\x1b[d", ext(Left)}, {"\x1bOa", ext(CtrlUp)}, {"\x1bOb", ext(CtrlDown)}, {"\x1bOc", ext(CtrlRight)},
        {"\x1bOd", ext(CtrlLeft)},
        // The keypad in application mode.
        {"\x1bOM", key("\r")}, {"\x1bOj", key("*")}, {"\x1bOk", key("+")}, {"\x1bOl", key(",")},
        {"\x1bOm", key("-")}, {"\x1bOn", key(".")}, {"\x1bOo", key("/")}, {"\x1bOp", key("0")},
        {"\x1bOt", key("4")}, {"\x1bOy", key("9")}, {"\x1bOX", key("=")},
        // Alt and a key, as Escape and the key.
        {"\x1b" "a", ext(AltA)}, {"\x1bq", ext(AltQ)}, {"\x1bz", ext(AltZ)}, {"\x1bM", ext(AltZ + 6)},
        {"\x1bL", ext(AltA + 8)}, {"\x1bp", ext(AltQ + 9)}, {"\x1b" "1", ext(Alt1)}, {"\x1b" "9", ext(Alt1 + 8)},
        {"\x1b" "0", ext(Alt0)}, {"\x1b-", ext(AltMinus)}, {"\x1b=", ext(AltEquals)},
        {"\x1b]", ext(AltRightBracket)}, {"\x1b;", ext(AltSemicolon)}, {"\x1b'", ext(AltQuote)},
        {"\x1b`", ext(AltBackquote)}, {"\x1b\\", ext(AltBackslash)}, {"\x1b,", ext(AltComma)},
        {"\x1b.", ext(AltPeriod)}, {"\x1b/", ext(AltSlash)}, {"\x1b\r", ext(AltEnter)},
        {"\x1b\x7f", ext(AltBackspace)}, {"\x1b\x08", ext(AltBackspace)}, {"\x1b\t", ext(AltTab)},
        {"\x1b!", refusedKey}, {"\x1b~", refusedKey},
        // Control keys.
        {"\r", key("\r")}, {"\n", key("\n")}, {"\x7f", key("\x08")}, {"\x08", key("\x08")},
        {std::string_view("\0", 1), ext(CtrlAt)}, {"\t", key("\t")}, {"\x03", key("\x03")},
        {"\x1c", key("\x1c")},
    };
    return table;
}

// Typed characters beyond ASCII, with their code page 437 bytes; those below
// 32 come as typed text, never as control keys.
const std::vector<Entry>& typedBeyondAscii(KeyDecoder::Encoding encoding) {
    static const std::vector<Entry> utf8 = {
        {"\xC3\xA9", key(Key::typed(130))},     {"\xC2\xA7", key(Key::typed(21))},
        {"\xC2\xB6", key(Key::typed(20))},      {"\xC2\xA3", key(Key::typed(156))},
        {"\xC3\xB1", key(Key::typed(164))},     {"\xC2\xBD", key(Key::typed(171))},
        {"\xE2\x95\x90", key(Key::typed(205))}, {"\xE2\x96\x91", key(Key::typed(176))},
        {"\xCF\x80", key(Key::typed(227))},     {"\xE2\x82\xAC", refusedKey},
        {"\xF0\x9F\x98\x80", refusedKey},       {"\xC2\xA4", refusedKey},
    };
    static const std::vector<Entry> latin1 = {
        {"\xE9", key(Key::typed(130))}, {"\xA7", key(Key::typed(21))},  {"\xB6", key(Key::typed(20))},
        {"\xA3", key(Key::typed(156))}, {"\xF1", key(Key::typed(164))}, {"\xBD", key(Key::typed(171))},
        {"\xA4", refusedKey},
    };
    return encoding == KeyDecoder::Encoding::Utf8 ? utf8 : latin1;
}

// Decodes the bytes whole, or in reads of `cut` bytes (none ending at a CR).
std::vector<KeyEvent> decodeAll(KeyDecoder& decoder, std::string_view bytes, std::size_t cut) {
    std::vector<KeyEvent> events;
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t n = std::min(cut, bytes.size() - at);
        while (at + n < bytes.size() && bytes[at + n - 1] == '\r') ++n;
        decoder.feed(bytes.substr(at, n));
        at += n;
        drain(decoder, events);
    }
    decoder.expire();
    drain(decoder, events);
    check(!decoder.incomplete());
    return events;
}

void checkKeysFromTheTable(KeyDecoder::Encoding encoding, std::size_t cut, std::uint8_t overridden,
                           std::string_view names) {
    std::vector<Entry> table = sentKeys();
    const auto& typed = typedBeyondAscii(encoding);
    table.insert(table.end(), typed.begin(), typed.end());

    // The terminal's own string for one entry, for a key no entry has.
    const Entry& terminfo = table[overridden % table.size()];
    const KeyEvent terminfoKey = ext(scan::AltF12 + 40);
    const bool isEscape = terminfo.bytes.size() >= 2 && terminfo.bytes[0] == '\x1b';

    std::string bytes;
    std::vector<KeyEvent> want;
    bool afterCarriageReturn = false;
    for (const char c : names) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7F) {
            bytes.push_back(c);
            want.push_back(key(Key::fromByte(b)));
            afterCarriageReturn = false;
            continue;
        }
        const Entry& e = table[b % table.size()];
        bytes.append(e.bytes);
        if (e.bytes == "\n" && afterCarriageReturn) {
            // The line feed of a CR LF pair is no key of its own.
        } else if (isEscape && e.bytes == terminfo.bytes) {
            want.push_back(terminfoKey);
        } else {
            want.push_back(e.event);
        }
        afterCarriageReturn = e.bytes == "\r";
    }

    for (const std::size_t reads : {bytes.size() + 1, cut}) {
        KeyDecoder decoder(encoding);
        decoder.addSequence(terminfo.bytes, terminfoKey.key);
        check(decodeAll(decoder, bytes, std::max<std::size_t>(reads, 1)) == want);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const auto encoding = data[0] & 1 ? KeyDecoder::Encoding::Latin1 : KeyDecoder::Encoding::Utf8;
    const std::size_t cut = 1 + (data[0] >> 1) % 8;   // bytes per read
    const std::size_t sequenceLength = std::min<std::size_t>(data[1] % 8, size - 2);
    const std::string_view sequence(reinterpret_cast<const char*>(data + 2), sequenceLength);
    const std::string_view bytes(reinterpret_cast<const char*>(data + 2 + sequenceLength),
                                 size - 2 - sequenceLength);

    // All at once, then the wait runs out.
    KeyDecoder allAtOnce = makeDecoder(encoding, sequence);
    const std::vector<KeyEvent> whole = decodeAll(allAtOnce, bytes, std::max<std::size_t>(bytes.size(), 1));
    check(whole.size() <= bytes.size());
    for (const KeyEvent& e : whole) checkEvent(e);

    // In small reads, as a slow link delivers them.
    KeyDecoder inPieces = makeDecoder(encoding, sequence);
    check(decodeAll(inPieces, bytes, cut) == whole);

    checkKeysFromTheTable(encoding, cut, data[1] >> 3, std::string_view(reinterpret_cast<const char*>(data + 2), size - 2));
    return 0;
}
