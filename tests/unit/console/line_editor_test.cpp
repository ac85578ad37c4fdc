#include <gtest/gtest.h>

#include <deque>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/failure.h"
#include "console/console.h"
#include "console/key_decoder.h"
#include "console/line_editor.h"
#include "support/console_harness.h"

namespace vantor {
namespace {

using Harness = testing::ConsoleHarness;
using testing::rowColours;

const Key Left = Key::extended(scan::Left), Right = Key::extended(scan::Right), Home = Key::extended(scan::Home),
          End = Key::extended(scan::End), Ins = Key::extended(scan::Ins), Del = Key::extended(scan::Del),
          CtrlLeft = Key::extended(scan::CtrlLeft), CtrlRight = Key::extended(scan::CtrlRight),
          CtrlEnd = Key::extended(scan::CtrlEnd), Up = Key::extended(scan::Up), PgDn = Key::extended(scan::PgDn),
          F1 = Key::extended(scan::F1), F12 = Key::extended(scan::F12), CtrlHome = Key::extended(scan::CtrlHome);

using Script = std::vector<testing::Keystrokes>;

// Queues the keys in order and runs nothing. A string element counts as one key per character, so
// a quote followed by abc is four keys.
void script(testing::FakeTerminal& t, const Script& keys) {
    for (const auto& k : keys) t.press(k);
}

// GoogleTest builds a new fixture for each test, so each starts with an empty script and the bell
// count at zero. With the viewport on rows 5 to 23 the first prompt lands on row 5, which the row
// numbers below rely on.
struct Editor : ::testing::Test {
    Harness h;
    void SetUp() override {
        h.console.setViewport(5, 23);
    }
    // The keys must include their own line end. If the first line is to be refused, they must also
    // hold the line that answers the repeated question.
    std::string input(const Script& keys, std::string_view prompt = "? ", bool stay = false) {
        script(h.terminal, keys);
        return inputLine(h.console, prompt, stay);
    }
};

// ---------------------------------------------------------------- the answer

struct AnswerCase {
    const char* name;
    // Without the Enter: the test adds it for inputLine, while takeAnswer gets the text as it
    // stands.
    std::string typed;
    bool refused;
    // Not compared when the line is refused, so those cases leave it empty.
    std::string answer;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
// raw bytes of the struct.
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class Answers : public ::testing::TestWithParam<AnswerCase> {};

// Each case is checked twice, once through the whole editor and once by calling takeAnswer
// directly, so the two cannot drift apart.
TEST_P(Answers, AreTakenFromTheTypedLine) {
    const AnswerCase& c = GetParam();
    Harness h;
    h.console.setViewport(5, 23);
    h.terminal.type(c.typed + "\r");
    // inputLine does not return on a refusal but asks again, so a second line has to be waiting
    // for it.
    if (c.refused) h.terminal.type("next\r");
    const std::string got = inputLine(h.console, "? ", false);
    // A refusal is nullopt, which differs from the empty string: an empty line is a valid answer.
    EXPECT_EQ(takeAnswer(c.typed), c.refused ? std::nullopt : std::optional<std::string>(c.answer));
    if (c.refused) {
        EXPECT_EQ(got, "next");
        EXPECT_EQ(h.row(6, 1, 15), "Redo from start");
    } else {
        EXPECT_EQ(got, c.answer);
        // The prompt was on row 5, so a message would have appeared on row 6. 80 blanks show that
        // none was written.
        EXPECT_EQ(h.row(6), std::string(80, ' '));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Answers,
    ::testing::Values(
        AnswerCase{"blanks around are dropped", "  abc  ", false, "abc"},
        AnswerCase{"empty line", "", false, ""},
        AnswerCase{"blanks only", "     ", false, ""},
        AnswerCase{"inner blanks stay", " J. Doe  Jr ", false, "J. Doe  Jr"},
        AnswerCase{"comma is refused", "a,b", true, ""},
        AnswerCase{"trailing comma is refused", "abc,", true, ""},
        AnswerCase{"quoted comma is kept", "\"a,b\"", false, "a,b"},
        AnswerCase{"quoted text is kept exactly", "  \" x , y \"  ", false, " x , y "},
        AnswerCase{"unclosed quote takes the rest", "\"ab, cd  ", false, "ab, cd  "},
        AnswerCase{"text after the closing quote", "\"ab\"c", true, ""},
        AnswerCase{"comma after the closing quote", "\"ab\",", true, ""},
        AnswerCase{"empty quotes", "\"\"", false, ""},
        AnswerCase{"inner quote stays", "ab\"cd", false, "ab\"cd"},
        AnswerCase{"apostrophe stays", "O'Neil", false, "O'Neil"},
        AnswerCase{"glyphs above 127 stay", "\x81\xE1\xFF", false, "\x81\xE1\xFF"}));

// Ctrl+J (a line feed) ends the line as Enter does: terminals in some modes
// send it for Enter.
TEST_F(Editor, CtrlJIsEnter) {
    EXPECT_EQ(input({"ab", "\n"}), "ab");
    EXPECT_EQ(h.terminal.bells, 0);
}

// The Tab key types blanks, which the answer drops at its start; the glyph ○
// (byte 9) typed as text is kept there as anywhere else.
TEST_F(Editor, AGlyphWithTheTabsByteStaysAtTheStartOfTheAnswer) {
    EXPECT_EQ(input({"\t", "ab", "\r"}), "ab");
    // The \t expected here is byte 9 itself, kept as one character, not the blanks that the Tab
    // key types.
    EXPECT_EQ(input({Key::typed(9), "ab", "\r"}), "\tab");
    // Byte 9 after the closing quote makes the line refused, so x answers the repeated question.
    EXPECT_EQ(input({"\"ab\"", Key::typed(9), "\r", "x\r"}), "x");   // after the quotes it is text too
    EXPECT_EQ(h.terminal.bells, 0);
}

TEST_F(Editor, ARefusedLineIsAskedAgainOnTheNextRowWithTheOldLineKept) {
    EXPECT_EQ(input({"a,b\r", "x\r"}, "Name: "), "x");
    EXPECT_EQ(h.row(5, 1, 9), "Name: a,b");
    // The sixteenth column, like the eighth in the next check, is compared to show that nothing
    // follows the text.
    EXPECT_EQ(h.row(6, 1, 16), "Redo from start ");
    EXPECT_EQ(h.row(7, 1, 8), "Name: x ");
    EXPECT_EQ(h.console.cursorRow(), 8);
    EXPECT_EQ(h.console.rawCursorColumn(), 1);
}

TEST_F(Editor, ARefusedLineWithStayOnLineStillGoesDown) {
    // Staying applies only to the line that is taken. After "? x" on row 7 the cursor stands in
    // column 4, although the refused line and the message each moved down a row.
    EXPECT_EQ(input({"a,b\r", "x\r"}, "? ", true), "x");
    EXPECT_EQ(h.row(6, 1, 15), "Redo from start");
    EXPECT_EQ(h.row(7, 1, 3), "? x");
    EXPECT_EQ(h.console.cursorRow(), 7);
    EXPECT_EQ(h.console.rawCursorColumn(), 4);
}

TEST_F(Editor, EnterWritesALineEndUnlessAskedToStay) {
    input({"abc", Home, "\r"});
    EXPECT_EQ(h.console.cursorRow(), 6);
    EXPECT_EQ(h.console.rawCursorColumn(), 1);
    // Row 25 lies below the viewport, so this also checks that staying there scrolls nothing. The
    // prompt takes 14 columns and abc three, which puts the cursor in column 18.
    h.console.locate(25, 1);
    input({"abc", Home, "\r"}, "Press Enter...", true);   // the cursor goes to the end first
    EXPECT_EQ(h.console.cursorRow(), 25);
    EXPECT_EQ(h.console.rawCursorColumn(), 18);
    EXPECT_EQ(h.row(25, 1, 17), "Press Enter...abc");
}

// ---------------------------------------------------------------- the keys

struct KeyCase {
    const char* name;
    Script keys;   // Enter follows
    std::string text;
    int bells = 0;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class EditingKeys : public ::testing::TestWithParam<KeyCase> {};

// The opening quote that most scripts type is itself a character of the line. Home therefore lands
// on the quote, and a script needs Right to reach the first letter: with "abc typed, Home, Right,
// X gives Xbc.
TEST_P(EditingKeys, EditTheLine) {
    const KeyCase& c = GetParam();
    Harness h;
    h.console.setViewport(5, 23);
    script(h.terminal, c.keys);
    h.terminal.type("\r");
    // Quotes keep the blanks and commas, so the line comes back exactly.
    EXPECT_EQ(inputLine(h.console, "", false), c.text);
    EXPECT_EQ(h.terminal.bells, c.bells);
    // A line that ended too early would leave keys unread, which the text alone might not show.
    EXPECT_TRUE(h.terminal.keys.empty());
}

// Positions count the opening quote. "ab is three characters, so Tab adds five blanks to reach 8,
// while "abcdefg already fills eight and gets eight more. For Backspace at the start, Home and
// Right put the cursor on a; the first Backspace removes the quote to its left, and the second,
// with nothing to the left, removes the a under the cursor, leaving bc.
INSTANTIATE_TEST_SUITE_P(
    Table, EditingKeys,
    ::testing::Values(
        KeyCase{"overwrite is the start mode", {"\"abc", Left, Left, "X"}, "aXc"},
        KeyCase{"Ins inserts", {"\"abc", Left, Left, Ins, "XY"}, "aXYbc"},
        KeyCase{"Ctrl+R inserts", {"\"abc", Left, Left, "\x12", "X"}, "aXbc"},
        KeyCase{"Ins twice overwrites again", {"\"abc", Left, Left, Ins, Ins, "X"}, "aXc"},
        KeyCase{"Left ends insert mode", {"\"abc", Ins, Left, "X"}, "abX"},
        KeyCase{"Home ends insert mode", {"\"abc", Ins, Home, Right, "X"}, "Xbc"},
        KeyCase{"Left stops at the start", {"\"a", Left, Left, Left, "X"}, "Xa"},
        KeyCase{"Ctrl+] is Left", {"\"abc", "\x1D", "X"}, "abX"},
        KeyCase{"Right moves", {"\"abc", Home, Right, Right, Right, "X"}, "abX"},
        KeyCase{"Right at the end types a blank", {"\"ab", Right, "c"}, "ab c"},
        KeyCase{"Ctrl+backslash is Right", {"\"ab", "\x1C", "c"}, "ab c"},
        KeyCase{"Home", {"\"abc", Home, Right, "X"}, "Xbc"},
        KeyCase{"Ctrl+K is Home", {"\"abc", "\x0B", Right, "X"}, "Xbc"},
        KeyCase{"End", {"\"abc", Home, End, "X"}, "abcX"},
        KeyCase{"Ctrl+N is End", {"\"abc", Home, "\x0E", "X"}, "abcX"},
        KeyCase{"Backspace deletes to the left", {"\"abcd", Left, "\b"}, "abd"},
        KeyCase{"Backspace at the start deletes under the cursor", {"\"abc", Home, Right, "\b", "\b"}, "bc"},
        KeyCase{"Backspace on an empty line", {"\b\b\"x"}, "x"},
        KeyCase{"Del deletes under the cursor", {"\"abcd", Left, Left, Del}, "abd"},
        KeyCase{"Del at the end does nothing", {"\"ab", Del}, "ab"},
        KeyCase{"Ctrl+Left to the word before", {"\"one two three", CtrlLeft, "X"}, "one two Xhree"},
        KeyCase{"Ctrl+Left twice", {"\"one two three", CtrlLeft, CtrlLeft, "X"}, "one Xwo three"},
        KeyCase{"Ctrl+Left skips punctuation", {"\"one, two  ", CtrlLeft, CtrlLeft, "X"}, "Xne, two  "},
        KeyCase{"Ctrl+B is Ctrl+Left", {"\"one two", "\x02", "X"}, "one Xwo"},
        KeyCase{"Ctrl+Right to the next word", {"\"one, two", Home, Right, CtrlRight, "X"}, "one, Xwo"},
        KeyCase{"Ctrl+Right ends at the end", {"\"one two", Home, Right, CtrlRight, CtrlRight, "X"}, "one twoX"},
        KeyCase{"Ctrl+F is Ctrl+Right", {"\"ab cd", Home, Right, "\x06", "X"}, "ab Xd"},
        KeyCase{"Ctrl+End deletes to the end", {"\"abcdef", Home, Right, Right, Right, CtrlEnd, "X"}, "abX"},
        KeyCase{"Ctrl+E is Ctrl+End", {"\"abcdef", Left, Left, "\x05"}, "abcd"},
        KeyCase{"Ctrl+End ends insert mode", {"\"abcd", Left, Left, Ins, CtrlEnd, Home, Right, "X"}, "Xb"},
        KeyCase{"Escape deletes the line", {"abc", "\x1B", "\"x"}, "x"},
        KeyCase{"Ctrl+U deletes the line", {"abc", "\x15", "\"y"}, "y"},
        KeyCase{"Tab types blanks to the next multiple of 8", {"\"ab\tx"}, "ab" + std::string(5, ' ') + "x"},
        KeyCase{"Tab on a multiple of 8 types eight", {"\"abcdefg\tx"}, "abcdefg" + std::string(8, ' ') + "x"},
        KeyCase{"Tab inserts in insert mode", {"\"abcd", Home, Right, Ins, "\t"}, std::string(7, ' ') + "abcd"},
        KeyCase{"function keys are ignored", {"\"a", F1, F12, "b"}, "ab"},
        KeyCase{"Up, PgDn and Ctrl+Home ring", {"\"a", Up, PgDn, CtrlHome, "b"}, "ab", 3},
        KeyCase{"Ctrl+G and Ctrl+L ring", {"\"a\x07\x0C", "b"}, "ab", 2},
        KeyCase{"other control keys ring and stay out", {"\"a\x1A\x01\x04\x1E\x1F", "b"}, "ab", 5},
        KeyCase{"a lone byte 0, Ctrl+@, rings", {"\"a", std::string(1, '\0'), "b"}, "ab", 1},
        // Typed characters whose byte is a control code's are text, never the key.
        KeyCase{"typed section sign is text, not Ctrl+U",
                {"\"ab", Key::typed(21), Key::typed(8), Key::typed(9), Key::typed(27), "c"}, "ab\x15\x08\x09\x1B" "c"},
        KeyCase{"typed eighth note, LF and byte 26 cannot be stored",
                {"\"a", Key::typed(13), Key::typed(10), Key::typed(26), "b"}, "ab", 3},
        KeyCase{"Alt with Enter, Backspace and Tab ring and change nothing",
                {"\"ab", Key::extended(scan::AltEnter), Key::extended(scan::AltBackspace),
                 Key::extended(scan::AltTab), Key::extended(scan::AltMinus), "c"}, "abc", 4}));

TEST_F(Editor, ATypedGlyphIsDrawnAsItsGlyph) {
    EXPECT_EQ(input({"a", Key::typed(21), Key::typed(1), "\r"}), "a\x15\x01");
    EXPECT_EQ(h.row(5, 1, 5), "? a\x15\x01");
}

TEST_F(Editor, TheLineHoldsAtMost255Characters) {
    // The first 255 characters are kept and the last one is refused with one bell.
    EXPECT_EQ(input({std::string(256, 'a'), "\r"}).size(), 255u);
    EXPECT_EQ(h.terminal.bells, 1);
    // Insert mode refuses too, and overwrite in the middle still works.
    const std::string full(255, 'b');
    // Three more bells, on top of the one above, make 4: the x that insert mode cannot fit, the
    // blank that Right would type at the end, and the Tab. The y rings nothing because it replaces
    // the first b and the length stays 255.
    EXPECT_EQ(input({full, Home, Ins, "x", Ins, "y", End, Right, "\t", "\r"}), "y" + full.substr(1));
    EXPECT_EQ(h.terminal.bells, 4);
}

TEST_F(Editor, CtrlCWritesBreakAndEndsTheProgram) {
    h.terminal.type("abc");
    // Moves the cursor back onto the a, so that *Break* appearing after abc proves it is written
    // at the end of the line and not at the cursor.
    h.terminal.press(Home);
    h.terminal.type("\x03");
    try {
        inputLine(h.console, "? ", false);
        FAIL() << "Ctrl+C did not end the program";
    } catch (const ProgramExit& e) {
        EXPECT_EQ(e.status, 0);
        EXPECT_EQ(e.lastWords, "*Break*");
    }
    EXPECT_EQ(h.row(5, 1, 12), "? abc*Break*");
    // Leaving by exception must also hide the cursor that was shown for typing.
    EXPECT_FALSE(h.console.frame().cursorVisible);
}

// ---------------------------------------------------------------- on the screen

TEST_F(Editor, TypedTextIsEchoedInTheCurrentColoursAndRedrawnWhenItShrinks) {
    h.console.setColor(14, 1);
    h.console.locate(10, 1);
    h.console.print("---------------");
    h.console.locate(10, 1);
    h.console.setColor(15, 0);
    // Three Lefts put the cursor on d, two Backspaces remove c and b, and the inserted Z gives
    // aZdef. At its longest the line reached column 8, so that column must be blanked in the
    // current colours, while the dashes from column 9 on keep 14 on 1.
    input({"abcdef", Left, Left, Left, "\b\b", Ins, "Z", "\r"}, "? ", true);
    EXPECT_EQ(h.row(10, 1, 15), "? aZdef -------");
    EXPECT_TRUE(rowColours(h.screen(), 10, 1, 8, 15, 0));
    EXPECT_TRUE(rowColours(h.screen(), 10, 9, 15, 14, 1));
}

TEST_F(Editor, ALongLineWrapsScrollsOnceAndIsEditedInPlace) {
    h.console.locate(21, 1);
    h.console.print("above");
    h.console.locate(23, 1);
    const std::string prompt(70, 'p');
    // Ten of the twenty characters fit beside the 70-column prompt on row 23; the rest need a new
    // row, which moves the prompt up to row 22. Inserting X pushes the 9 over to the second row,
    // where eleven characters leave the cursor in column 12.
    input({"0123456789abcdefghij", Home, Ins, "X", "\r"}, prompt, true);
    // The line scrolled the viewport once, when it first needed row 24.
    EXPECT_EQ(h.row(20, 1, 5), "above");
    EXPECT_EQ(h.row(22), prompt + "X012345678");
    EXPECT_EQ(h.row(23, 1, 12), "9abcdefghij ");
    EXPECT_EQ(h.console.cursorRow(), 23);
    EXPECT_EQ(h.console.rawCursorColumn(), 12);
}

TEST_F(Editor, ALineOnRowTwentyFiveContinuesOnTheViewportsLastRow) {
    h.console.locate(23, 1);
    h.console.print("last");
    h.console.locate(25, 1);
    const std::string prompt(78, 'p');
    // Only two columns are free on row 25, so the line goes on at row 23. Inserting X gives
    // Xabcde, and the two Dels remove a and b, leaving Xc above de. The two columns that the
    // shorter line gave up on row 23 must be blanked.
    input({"abcde", Home, Ins, "X", Del, Del, "\r"}, prompt, true);
    EXPECT_EQ(h.row(25), prompt + "Xc");
    EXPECT_EQ(h.row(22, 1, 4), "last");   // scrolled once, not again by the edits
    EXPECT_EQ(h.row(23, 1, 4), "de  ");
}

TEST_F(Editor, CursorIsShownWhileTypingInTheShapeOfTheMode) {
    h.console.locate(absent, absent, 0, 1, 0);   // as the record edit form leaves it
    script(h.terminal, {"a", Ins, "b", "\r"});
    inputLine(h.console, "? ", false);
    const auto& frames = h.terminal.frames;
    // One frame is presented before each of the four keys is read, so frames[n] shows the state
    // after n keys. ASSERT stops the test here if the count differs, before the indexing below.
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_TRUE(frames[0].cursorVisible);
    EXPECT_FALSE(frames[0].insertMode);
    EXPECT_EQ(frames[0].cursorColumn, 3);
    EXPECT_EQ(frames[1].shapeFirst, 1);
    EXPECT_EQ(frames[1].shapeLast, 0);
    EXPECT_TRUE(frames[2].insertMode);
    // The shape set through locate started at 1; insert mode starts it at 4, and the end remains
    // 0.
    EXPECT_EQ(frames[2].shapeFirst, 4);
    EXPECT_EQ(frames[2].shapeLast, 0);
    EXPECT_FALSE(h.console.frame().cursorVisible);
    EXPECT_FALSE(h.console.frame().insertMode);

    // A cursor that locate showed stays shown afterwards, and the next line
    // starts in overwrite mode again.
    h.console.locate(absent, absent, 1);
    script(h.terminal, {"x", "\r"});
    inputLine(h.console, "? ", false);
    EXPECT_FALSE(h.terminal.frames.back().insertMode);
    EXPECT_TRUE(h.console.frame().cursorVisible);
}

// ---------------------------------------------------------------- pastes

// A terminal sent bytes as a real one is, bracketed-paste marks included, in
// pieces that arrive only once the keys before them are read; it keeps the
// seam's promise that the rest of a paste is dropped on request.
class PastingTerminal final : public Terminal {
public:
    explicit PastingTerminal(std::vector<std::string> pieces) : pieces_(pieces.begin(), pieces.end()) {}
    void present(const Frame&) override {}
    // Never waits, so the timeout is ignored. Events already decoded are used up before the next
    // piece is fed, which makes a later piece really arrive after the earlier keys were handled.
    Key readKey(std::optional<std::chrono::milliseconds>) override {
        for (;;) {
            while (auto event = decoder_.next()) {
                // Paste marks only switch the state and are not returned as keys. The end mark
                // clears both flags even while keys are being dropped, so whatever follows it gets
                // through again.
                if (event->kind == KeyEvent::Kind::PasteStart) pasting_ = true;
                else if (event->kind == KeyEvent::Kind::PasteEnd) pasting_ = dropping_ = false;
                else if (!dropping_) return event->key;
            }
            if (!pieces_.empty()) {
                decoder_.feed(pieces_.front());
                pieces_.pop_front();
            } else if (decoder_.incomplete()) {
                // No further bytes can complete the sequence, so it is expired and the loop asks
                // the decoder again.
                decoder_.expire();
            } else {
                // The way out for a caller that keeps asking questions: the test's endless loop
                // ends here.
                throw testing::ScriptExhausted();
            }
        }
    }
    bool dropRestOfPaste() override {
        // False means there is nothing to drop: either no paste is open, or its end mark comes
        // next because the refused line was its last. The cases without a bell depend on this.
        if (!pasting_ || decoder_.pasteEndsNext()) return false;
        // Stays set across pieces until the end mark arrives, so text of the same paste that comes
        // in later is dropped too.
        dropping_ = true;
        return true;
    }
    void bell() override { ++bells; }
    void suspend(int, int) override {}
    void resume() override {}
    void repaint() override {}
    int bells = 0;

private:
    std::deque<std::string> pieces_;
    KeyDecoder decoder_;
    // dropping_ is set only while pasting_ is, and both are cleared together.
    bool pasting_ = false, dropping_ = false;
};

struct PasteCase {
    const char* name;
    std::vector<std::string> pieces;    // as they reach the terminal
    std::vector<std::string> answers;   // of the questions asked one after another
    // One for a paste whose rest was dropped, none where nothing was.
    int bells;
};

void PrintTo(const PasteCase& c, std::ostream* os) { *os << c.name; }

class Pastes : public ::testing::TestWithParam<PasteCase> {};

// "Doe, John", "Topps", "1989" pasted into three questions: the first is
// refused, and the rest must not answer the questions one early.
TEST_P(Pastes, ARefusedAnswerDropsTheRestOfItsPaste) {
    const PasteCase& c = GetParam();
    testing::ManualClock clock;
    testing::RecordingSpeaker speaker{clock};
    testing::FakeShell shell;
    PastingTerminal terminal(c.pieces);
    Console console{terminal, speaker, clock, shell};
    std::vector<std::string> answers;
    try {
        // Asks until the terminal runs out of keys. A refused line adds no entry, because
        // inputLine repeats the question itself and returns only the line it takes.
        for (;;) answers.push_back(inputLine(console, "? ", false));
    } catch (const testing::ScriptExhausted&) {
    }
    EXPECT_EQ(answers, c.answers);
    EXPECT_EQ(terminal.bells, c.bells);
}

// The marks a terminal puts around pasted text in bracketed-paste mode.
const std::string pasteStart = "\x1b[200~", pasteEnd = "\x1b[201~";

// In the second case the end mark itself is split, \x1b[20 in one piece and 1~ in the next, so the
// decoder has to hold the first half; Smith, right behind it, is typed text and answers the
// question. In the last case c is dropped with the first paste, but d belongs to a new one and is
// taken.
INSTANTIATE_TEST_SUITE_P(
    Table, Pastes,
    ::testing::Values(
        PasteCase{"the rest of the paste is dropped, once",
                  {pasteStart + "Doe, John\rTopps\r1989\r" + pasteEnd, "Smith\r"}, {"Smith"}, 1},
        PasteCase{"and what of it arrives after the refusal",
                  {pasteStart + "Doe, John\rTop", "ps\r1989\r", "117\r\x1b[20", "1~Smith\r"}, {"Smith"}, 1},
        PasteCase{"a paste that ends with the refused line has no rest",
                  {pasteStart + "a,b\r" + pasteEnd, "x\r"}, {"x"}, 0},
        PasteCase{"typed lines are asked again as before", {"a,b\rTopps\r1989\r"}, {"Topps", "1989"}, 0},
        PasteCase{"pasted answers taken answer one question each",
                  {pasteStart + "Doe\rTopps\r" + pasteEnd}, {"Doe", "Topps"}, 0},
        PasteCase{"the next paste is kept",
                  {pasteStart + "a,b\rc\r" + pasteEnd + pasteStart + "d\r" + pasteEnd}, {"d"}, 1}));

}  // namespace
}  // namespace vantor
