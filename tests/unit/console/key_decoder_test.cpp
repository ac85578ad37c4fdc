/*
 * Feeds raw terminal input to the key decoder and compares the events with short text. Most tables
 * go through decodeKeys, which takes a complete input in one call. Other tests use a KeyDecoder
 * directly: feed adds bytes, next hands out events until nothing more can be decided, and expire
 * settles what is still held once the Escape delay has passed. Many inputs end in a plain x, which
 * must come out as 120 and so proves that the sequence before it was consumed to the right length.
 */
#include "console/key_decoder.h"
#include "console/terminal_posix.h"

#include <gtest/gtest.h>

namespace vantor {
namespace {

// Events as short text: "@72" an extended key, "27" a control key or a typed
// character, "text21" a typed character whose byte is below 32, "bell" a
// refusal, "[paste" and "paste]" the marks around a paste.
std::string show(const std::vector<KeyEvent>& events) {
    // The kind is looked at first, and the key is read only for events that are not a mark or a
    // refusal. A typed byte below 32 needs its own form, because plain 13 would look the same as
    // Enter.
    std::string out;
    for (const auto& e : events) {
        if (!out.empty()) out += ' ';
        if (e.kind == KeyEvent::Kind::Refused) out += "bell";
        else if (e.kind == KeyEvent::Kind::PasteStart) out += "[paste";
        else if (e.kind == KeyEvent::Kind::PasteEnd) out += "paste]";
        else if (e.key.isExtended()) out += "@" + std::to_string(e.key.scanCode());
        else if (e.key.isTyped() && e.key.byte() < 32) out += "text" + std::to_string(e.key.byte());
        else if (e.key) out += std::to_string(e.key.byte());
        else out += "?";
    }
    return out;
}

// Stops when next has no event to give, which can also mean that a started sequence is still held
// inside the decoder. An empty result therefore does not prove that all bytes were used.
std::vector<KeyEvent> drain(KeyDecoder& decoder) {
    std::vector<KeyEvent> events;
    while (auto e = decoder.next()) events.push_back(*e);
    return events;
}

struct Case {
    const char* name;
    // A std::string, so that an input can contain a zero byte, as Ctrl+Space does.
    std::string bytes;
    const char* keys;
};

// The input is taken as finished, so a lone Escape or a cut sequence is settled at once and not
// waited for.
void checkAll(const std::vector<Case>& cases, KeyDecoder::Encoding encoding = KeyDecoder::Encoding::Utf8) {
    for (const auto& c : cases) EXPECT_EQ(show(decodeKeys(c.bytes, encoding)), c.keys) << c.name;
}

TEST(KeyDecoder, XtermKeysInBothCursorModes) {
    // The number after the semicolon is 1 plus the modifiers, where Shift counts 1, Alt 2 and Ctrl
    // 4. So 1;5D is Ctrl+Left and gives 115, while 1;2A is Shift+Up and gives the same 72 as Up
    // alone.
    checkAll({
        {"up", "\x1b[A", "@72"},           {"down", "\x1b[B", "@80"},
        {"right", "\x1b[C", "@77"},        {"left", "\x1b[D", "@75"},
        {"up ss3", "\x1bOA", "@72"},       {"left ss3", "\x1bOD", "@75"},
        {"home", "\x1b[H", "@71"},         {"end", "\x1b[F", "@79"},
        {"home ss3", "\x1bOH", "@71"},     {"end ss3", "\x1bOF", "@79"},
        {"insert", "\x1b[2~", "@82"},      {"delete", "\x1b[3~", "@83"},
        {"page up", "\x1b[5~", "@73"},     {"page down", "\x1b[6~", "@81"},
        {"f1", "\x1bOP", "@59"},           {"f4", "\x1bOS", "@62"},
        {"f5", "\x1b[15~", "@63"},         {"f6", "\x1b[17~", "@64"},
        {"f10", "\x1b[21~", "@68"},        {"f11", "\x1b[23~", "@133"},
        {"f12", "\x1b[24~", "@134"},       {"ctrl left", "\x1b[1;5D", "@115"},
        {"ctrl right", "\x1b[1;5C", "@116"}, {"ctrl end", "\x1b[1;5F", "@117"},
        {"ctrl home", "\x1b[1;5H", "@119"}, {"shift up is up", "\x1b[1;2A", "@72"},
        {"ctrl page up", "\x1b[5;5~", "@132"}, {"alt f1", "\x1b[1;3P", "@104"},
        {"shift tab", "\x1b[Z", "@15"},
    });
}

TEST(KeyDecoder, RxvtLinuxConsoleAndScreenKeys) {
    // Rxvt marks modifiers in the last byte, with ^ for Ctrl and $ for Shift, or with a lower-case
    // letter. The Linux console puts a second bracket before the letters of F1 to F5. Keypad keys
    // come out as plain characters: the q form is the digit 1, byte 49.
    checkAll({
        {"rxvt home", "\x1b[7~", "@71"},       {"rxvt end", "\x1b[8~", "@79"},
        {"rxvt f1", "\x1b[11~", "@59"},        {"rxvt f4", "\x1b[14~", "@62"},
        {"rxvt ctrl left", "\x1bOd", "@115"},  {"rxvt ctrl right", "\x1bOc", "@116"},
        {"rxvt ctrl home", "\x1b[7^", "@119"}, {"rxvt ctrl end", "\x1b[8^", "@117"},
        {"rxvt shift up", "\x1b[a", "@72"},    {"rxvt shift ins", "\x1b[2$", "@82"},
        {"linux f1", "\x1b[[A", "@59"},        {"linux f5", "\x1b[[E", "@63"},
        {"linux home", "\x1b[1~", "@71"},      {"linux end", "\x1b[4~", "@79"},
        {"screen home", "\x1b[1~", "@71"},     {"old ctrl left", "\x1bO5D", "@115"},
        {"keypad digit", "\x1bOq", "49"},      {"keypad enter", "\x1bOM", "13"},
    });
}

TEST(KeyDecoder, SingleBytes) {
    checkAll({
        {"letter", "a", "97"},                 {"ctrl c", "\x03", "3"},
        {"delete is backspace", "\x7f", "8"},  {"ctrl h is backspace", "\x08", "8"},
        {"return", "\r", "13"},                {"line feed alone", "\n", "10"},
        {"cr lf is one enter", "\r\n", "13"},  {"two returns", "\r\r", "13 13"},
        {"tab", "\t", "9"},                    {"ctrl space", std::string(1, '\0'), "@3"},
        {"burst", "ab\x1b[Ac", "97 98 @72 99"},
    });
}

TEST(KeyDecoder, TypedCharactersBecomeTheirCodePageByte) {
    // A character with no byte in the code page gives one bell, however many bytes it has, but
    // malformed input can give several: the three bytes of a surrogate ring three times. Some
    // literals are split because a following a would be read as part of the hex escape.
    checkAll({
        {"e acute", "\xC3\xA9", "130"},
        {"box drawing", "\xE2\x95\x90", "205"},
        {"pound", "\xC2\xA3", "156"},
        {"euro has no byte", "\xE2\x82\xAC", "bell"},
        {"emoji has no byte", "\xF0\x9F\x98\x80", "bell"},
        {"C1 control", "\xC2\x80", "bell"},
        {"stray continuation", "\x80" "a", "bell 97"},
        {"cut by ascii", "\xC3" "a", "bell 97"},
        {"overlong", "\xC0\xAF", "bell bell"},
        {"surrogate", "\xED\xA0\x80", "bell bell bell"},
        {"cut at the end", "\xE2\x95", "bell"},
        // Characters whose byte is a control code's stay text.
        {"section sign", "\xC2\xA7", "text21"},
        {"pilcrow", "\xC2\xB6", "text20"},
        {"eighth note", "\xE2\x99\xAA", "text13"},
        {"left arrow", "\xE2\x86\x90", "text27"},
        {"inverse bullet", "\xE2\x97\x98", "text8"},
        {"white circle", "\xE2\x97\x8B", "text9"},
        {"smiley", "\xE2\x98\xBA", "text1"},
    });
    // In Latin-1 each byte is a whole character, so E9 is decoded at once and no byte waits for a
    // continuation.
    checkAll({
        {"latin-1 e acute", "\xE9", "130"},
        {"latin-1 sharp s", "\xDF", "225"},
        {"latin-1 currency sign", "\xA4", "bell"},
        {"latin-1 C1", "\x85", "bell"},
        {"latin-1 section sign", "\xA7", "text21"},
    }, KeyDecoder::Encoding::Latin1);
}

TEST(KeyDecoder, UnknownSequencesAreSwallowedWhole) {
    // A control byte inside a sequence breaks it off and still counts as a key, so Ctrl+C gets
    // through as 3. A sequence cut at the end gives nothing, not even its digits as text.
    checkAll({
        {"unknown tilde", "\x1b[99~x", "120"},
        {"device attributes reply", "\x1b[?1;2cx", "120"},
        {"intermediate byte", "\x1b[1 qx", "120"},
        {"unknown ss3", "\x1bOzx", "120"},
        {"unknown linux", "\x1b[[Zx", "120"},
        {"broken by a control", "\x1b[1;\x03", "3"},
        {"runaway", "\x1b[" + std::string(40, '1') + "~x", "120"},
        {"cut at the end", "\x1b[1;5", ""},
    });
}

TEST(KeyDecoder, RunawaySequenceInPiecesIsSwallowedWhole) {
    struct Split {
        const char* name;
        std::string introducer;
        std::string tail;   // after the 40 parameter bytes
        const char* keys;
    };
    for (const Split& c : {Split{"ended by its final byte", "[", "~x", "120"},
                           Split{"broken off by a control", "[", "\x03x", "3 120"},
                           Split{"a runaway ss3", "O", "Px", "120"}}) {
        KeyDecoder decoder;
        std::string events;
        const std::string bytes = "\x1b" + c.introducer + std::string(40, '5') + c.tail;
        // Pieces of three bytes spread the 40 parameter bytes over many reads. The decoder has to
        // remember between feeds that it is skipping, or later digits would come out as typed 5s,
        // byte 53.
        for (std::size_t at = 0; at < bytes.size(); at += 3) {
            decoder.feed(bytes.substr(at, 3));
            std::string shown = show(drain(decoder));
            if (!shown.empty()) events += (events.empty() ? "" : " ") + shown;
        }
        EXPECT_EQ(events, c.keys) << c.name;
    }
}

// A terminal that an earlier program left reporting the mouse or the focus
// sends reports that are nobody's keys, whatever bytes they carry.
const std::vector<Case> reports = {
    {"x10 press", "\x1b[M !!x", "120"},
    {"x10 far out, bytes above 127", "\x1b[M\x23\xff\xfex", "120"},
    {"x10 whose bytes look like a key", "\x1b[M`\x1b[x", "120"},
    {"x10 twice", "\x1b[M !!\x1b[M#!!x", "120"},
    {"sgr press", "\x1b[<0;10;5Mx", "120"},
    {"sgr release", "\x1b[<0;10;5mx", "120"},
    {"sgr wheel far out", "\x1b[<65;300;120Mx", "120"},
    {"urxvt", "\x1b[32;10;5Mx", "120"},
    {"focus in", "\x1b[Ix", "120"},
    {"focus out", "\x1b[Ox", "120"},
    {"a key after each", "a\x1b[M !!b\x1b[<0;1;1Mc\x1b[Id", "97 98 99 100"},
};

// After ESC [ M exactly three bytes belong to the report, whatever they are. In the case that
// looks like a key these are a backquote, an ESC and a bracket, and only the x is left.
TEST(KeyDecoder, MouseAndFocusReportsAreNoKeys) { checkAll(reports); }

TEST(KeyDecoder, MouseAndFocusReportsSplitOverReadsAreNoKeys) {
    for (const Case& c : reports) {
        // Tries every piece length short of the whole input and drains after each feed, so a
        // report is cut at each possible place.
        for (std::size_t piece = 1; piece < c.bytes.size(); ++piece) {
            KeyDecoder decoder;
            std::vector<KeyEvent> events;
            for (std::size_t at = 0; at < c.bytes.size(); at += piece) {
                decoder.feed(c.bytes.substr(at, piece));
                for (auto& e : drain(decoder)) events.push_back(e);
            }
            EXPECT_EQ(show(events), c.keys) << c.name << ", pieces of " << piece;
        }
    }
    // The rest of an X10 report after the Escape delay passed is dropped too.
    KeyDecoder decoder;
    // One of the three report bytes has come. After expire the decoder must still drop the other
    // two, the exclamation marks, and only then read x and y as keys.
    decoder.feed("\x1b[M ");
    EXPECT_EQ(show(drain(decoder)), "");
    decoder.expire();
    EXPECT_EQ(show(drain(decoder)), "");
    decoder.feed("!!xy");
    EXPECT_EQ(show(drain(decoder)), "120 121");
}

TEST(KeyDecoder, PastesAreMarked) {
    checkAll({
        {"a paste", "\x1b[200~a,b\r\x1b[201~c", "[paste 97 44 98 13 paste] 99"},
        {"an empty one", "\x1b[200~\x1b[201~", "[paste paste]"},
        {"keys inside are keys", "\x1b[200~\x1b[A\t\x1b[201~", "[paste @72 9 paste]"},
    });
    // The marks themselves are cut here too. Neither may leak its digits as text, and Enter inside
    // the paste must stay between them.
    const std::string bytes = "x\x1b[200~ab\r\x1b[201~y";
    for (std::size_t piece = 1; piece < bytes.size(); ++piece) {
        KeyDecoder decoder;
        std::vector<KeyEvent> events;
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            decoder.feed(bytes.substr(at, piece));
            for (auto& e : drain(decoder)) events.push_back(e);
        }
        EXPECT_EQ(show(events), "120 [paste 97 98 13 paste] 121") << "pieces of " << piece;
    }

    // Whether the paste ends with the next event: only when its mark is here whole.
    KeyDecoder decoder;
    decoder.feed("\x1b[200~a\r\x1b[201");
    // The elements of a braced list are evaluated from left to right, so the three calls give the
    // events in order. Each is dereferenced directly and must have an event.
    EXPECT_EQ(show({*decoder.next(), *decoder.next(), *decoder.next()}), "[paste 97 13");
    EXPECT_FALSE(decoder.pasteEndsNext());
    decoder.feed("~");
    EXPECT_TRUE(decoder.pasteEndsNext());
    EXPECT_EQ(show(drain(decoder)), "paste]");
}

TEST(KeyDecoder, EscapeAloneAndWithAlt) {
    // Escape and a character in one input make an Alt key, given as its scan code, or a bell if
    // there is none. Escape before another control key gives two keys, except before Enter,
    // Backspace and Tab. An opening [ or O with nothing after it falls back to Alt with that key.
    checkAll({
        {"escape", "\x1b", "27"},
        {"escape escape", "\x1b\x1b", "27 27"},
        {"escape then up", "\x1b\x1b[A", "27 @72"},
        {"alt x", "\x1bx", "@45"},
        {"alt 1", "\x1b" "1", "@120"},
        {"alt with a key the PC has no alt code for", "\x1b!", "bell"},
        {"alt minus", "\x1b-", "@130"},
        {"alt equals", "\x1b=", "@131"},
        {"alt comma", "\x1b,", "@51"},
        {"alt slash", "\x1b/", "@53"},
        {"alt left bracket", "\x1b[", "@26"},
        {"alt enter", "\x1b\r", "@28"},
        {"alt backspace", "\x1b\x7f", "@14"},
        {"alt backspace as ctrl+h", "\x1b\x08", "@14"},
        {"alt tab", "\x1b\t", "@165"},
        {"escape then ctrl+a", "\x1b\x01", "27 1"},
        {"escape then o, cut", "\x1bO", "@24"},
    });
}

TEST(KeyDecoder, WaitsForTheRestOfASequence) {
    KeyDecoder decoder;
    // A lone Escape may be a key or the start of a sequence. The decoder holds it and says so
    // through incomplete, so that the caller can decide how long to wait.
    decoder.feed("\x1b");
    EXPECT_EQ(show(drain(decoder)), "");
    EXPECT_TRUE(decoder.incomplete());
    decoder.feed("[");
    EXPECT_EQ(show(drain(decoder)), "");
    decoder.feed("1;5");
    EXPECT_EQ(show(drain(decoder)), "");
    decoder.feed("Da");
    EXPECT_EQ(show(drain(decoder)), "@115 97");
    EXPECT_FALSE(decoder.incomplete());

    decoder.feed("\xE2\x95");
    EXPECT_EQ(show(drain(decoder)), "");
    decoder.feed("\x90");
    EXPECT_EQ(show(drain(decoder)), "205");

    // The delay passes: what is held is taken as it is.
    decoder.feed("\x1b");
    EXPECT_EQ(show(drain(decoder)), "");
    // Without this call the Escape would stay held, and the Up sequence fed below would be read
    // together with it.
    decoder.expire();
    EXPECT_EQ(show(drain(decoder)), "27");
    EXPECT_FALSE(decoder.incomplete());
    decoder.feed("\x1b[A");
    EXPECT_EQ(show(drain(decoder)), "@72");
}

TEST(KeyDecoder, LineFeedAfterCarriageReturnOnlyInTheSameBurst) {
    KeyDecoder decoder;
    // Draining between the two feeds hands out the 13 before the line feed comes. Fed together,
    // the pair would give a single 13.
    decoder.feed("\r");
    EXPECT_EQ(show(drain(decoder)), "13");
    decoder.feed("\n");
    EXPECT_EQ(show(drain(decoder)), "10");
}

TEST(KeyDecoder, TerminfoStringsComeFirst) {
    KeyDecoder decoder;
    // Split because A is a hex digit and would otherwise become part of the escape.
    decoder.addSequence("\x1b" "A", Key::extended(scan::Up));   // not the usual grammar
    decoder.addSequence("\x1b[3~", Key::extended(scan::Home));  // overrides the built-in reading
    decoder.addSequence("\x7f", Key::extended(scan::Del));      // single bytes keep their meaning
    // Without the added strings, the second sequence would be Delete and give 83. The 7f still
    // gives Backspace, 8, although a string was added for it.
    decoder.feed("\x1b" "A\x1b[3~\x7f");
    EXPECT_EQ(show(drain(decoder)), "@72 @71 8");

    // A terminfo string longer than what came so far is waited for.
    decoder.addSequence("\x1b[[[Q", Key::extended(scan::F10));
    decoder.feed("\x1b[[[");
    EXPECT_EQ(show(drain(decoder)), "");
    decoder.feed("Q");
    EXPECT_EQ(show(drain(decoder)), "@68");
}

}  // namespace
}  // namespace vantor

namespace vantor {
namespace {

// The key strings of real terminfo entries, read the way the terminal reads them.
TEST(KeyDecoder, KeysOfEachTerminalType) {
    struct Case { const char* term; std::string bytes; const char* keys; };
    const Case cases[] = {
        {"xterm-256color", "\x1bOA\x1bOH\x1bOF\x1b[1;5D\x1b[1;5H\x1bOP\x1b[24~", "@72 @71 @79 @115 @119 @59 @134"},
        {"rxvt-unicode-256color", "\x1b[A\x1b[7~\x1b[8~\x1bOd\x1b[7^\x1b[8^\x1b[11~", "@72 @71 @79 @115 @119 @117 @59"},
        {"linux", "\x1b[A\x1b[1~\x1b[4~\x1b[[A\x1b[[E\x1b[17~", "@72 @71 @79 @59 @63 @64"},
        {"screen", "\x1bOA\x1b[1~\x1b[4~\x1bOP\x1b[2~\x1b[3~", "@72 @71 @79 @59 @82 @83"},
        {"tmux-256color", "\x1bOB\x1b[1~\x1b[4~\x1b[1;5C\x1b[5~\x1b[6~", "@80 @71 @79 @116 @73 @81"},
    };
    for (const auto& c : cases) {
        TerminalProfile profile = terminalProfile(c.term, -1, "UTF-8");
        // The key strings come from the terminfo entries on the machine running the test. A
        // missing entry is reported as a failure and the other terminals are still checked.
        if (profile.keys.empty()) {
            ADD_FAILURE() << "no terminfo entry for " << c.term;
            continue;
        }
        KeyDecoder decoder;
        // The strings have to be added before the bytes are fed, since they take part in reading
        // them.
        for (const auto& [sequence, key] : profile.keys) decoder.addSequence(sequence, key);
        decoder.feed(c.bytes);
        auto events = drain(decoder);
        // The last key may also be the beginning of a longer known string and still be held.
        // Expire releases it, and the second drain appends it to the events.
        decoder.expire();
        for (auto& e : drain(decoder)) events.push_back(e);
        EXPECT_EQ(show(events), c.keys) << c.term;
    }
}

}  // namespace
}  // namespace vantor
