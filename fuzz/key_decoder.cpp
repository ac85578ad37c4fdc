// The key decoder on arbitrary terminal bytes. The first byte picks the
// encoding and how the bytes are cut into reads; the second how many of the
// following bytes are a terminfo-style sequence added to the decoder first.
//
// Checked: every event is a single character, character 0 and a scan code, or
// a refusal; there are never more events than bytes; decoding ends; and the
// keys do not depend on how the bytes were cut into reads, as long as no read
// ends right after a carriage return (a line feed in a later read is a key of
// its own) and no wait for the rest of a sequence ran out in between.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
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
    if (e.kind == KeyEvent::Kind::Refused) {
        check(e.key.empty());
        return;
    }
    check(e.key.size() == 1 || isExtendedKey(e.key) || typedGlyphByte(e.key).has_value());
}

KeyDecoder makeDecoder(KeyDecoder::Encoding encoding, std::string_view sequence) {
    KeyDecoder decoder(encoding);
    decoder.addSequence(sequence, extendedKey(scan::F1));
    return decoder;
}

void drain(KeyDecoder& decoder, std::vector<KeyEvent>& events) {
    while (auto e = decoder.next()) events.push_back(*e);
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
    std::vector<KeyEvent> whole;
    {
        KeyDecoder decoder = makeDecoder(encoding, sequence);
        decoder.feed(bytes);
        drain(decoder, whole);
        decoder.expire();
        drain(decoder, whole);
        check(!decoder.incomplete());
    }
    check(whole.size() <= bytes.size());
    for (const KeyEvent& e : whole) checkEvent(e);

    // In small reads, as a slow link delivers them.
    std::vector<KeyEvent> pieces;
    {
        KeyDecoder decoder = makeDecoder(encoding, sequence);
        std::size_t at = 0;
        while (at < bytes.size()) {
            std::size_t n = std::min(cut, bytes.size() - at);
            while (at + n < bytes.size() && bytes[at + n - 1] == '\r') ++n;
            decoder.feed(bytes.substr(at, n));
            at += n;
            drain(decoder, pieces);
        }
        decoder.expire();
        drain(decoder, pieces);
        check(!decoder.incomplete());
    }
    check(pieces == whole);
    return 0;
}
