/*
 * Checks how cards become lines on disk and come back, how a card is added to files with odd
 * endings, and how opening or writing is refused. The tests that touch files make a TempDir first,
 * lay down exact bytes under a bare name such as T.DAT, run the card file code on that name, then
 * compare the bytes or the cards read back. Refusals arrive as a thrown Failure whose kind is
 * compared, directly or through failureOf. Card values are counts of ten-thousandths, so 125000
 * stands for 12.5.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "cardfile/card_file.h"
#include "common/failure.h"
#include "support/temp_dir.h"
#include "unit/cardfile/card_file_fixtures.h"

namespace vantor {

namespace {

using testing::TempDir;
using testing::card;
using testing::failureOf;
using testing::fixture;
using testing::linesOf;
using namespace std::string_literals;

// ---------------------------------------------------------------- writing cards

TEST(FormatCardLine, WritesTheCanonicalAndTheEditedLine) {
    // The edited form differs by a blank in front of a number without a minus sign: 1989 gets one,
    // -32768 does not. In both forms a value loses its trailing zeros and a zero before the point,
    // so 7500 gives .75 and -2500 gives -.25, but 0 keeps its one digit.
    struct Case { CardRecord card; const char* line; const char* edited; };
    const Case cases[] = {
        {card("J. Doe", "Acme", 1989, 117, "Mint", 125000), "\"J. Doe\",\"Acme\",1989,117,\"Mint\",12.5",
         "\"J. Doe\",\"Acme\", 1989, 117,\"Mint\", 12.5"},
        {card("A", "", 0, 0, "", 0), "\"A\",\"\",0,0,\"\",0", "\"A\",\"\", 0, 0,\"\", 0"},
        {card("A", "B", -1, -32768, "C", -2500), "\"A\",\"B\",-1,-32768,\"C\",-.25",
         "\"A\",\"B\",-1,-32768,\"C\",-.25"},
        {card("A", "B", 32767, 5, "C", 7500), "\"A\",\"B\",32767,5,\"C\",.75", "\"A\",\"B\", 32767, 5,\"C\", .75"},
        {card("Smith, John", "B", 1, 2, "C", 99990000), "\"Smith, John\",\"B\",1,2,\"C\",9999",
         "\"Smith, John\",\"B\", 1, 2,\"C\", 9999"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatCardLine(c.card), c.line);
        EXPECT_EQ(formatEditedLine(c.card), c.edited);
    }
}

// Any card whose texts the line format can carry reads back as it was, from
// either form of the line.
TEST(FormatCardLine, GeneratedCardsReadBackTheSame) {
    // The fixed seed makes a failure repeat from run to run of the same build.
    std::mt19937 random(7);
    auto text = [&] {
        // Bytes start at 1 because the reader drops bytes 0, so a text holding one could not come
        // back equal. Length 0 is included to cover empty fields.
        std::uniform_int_distribution<int> length(0, 50), byte(1, 255);
        std::string s;
        for (int n = length(random); n > 0; --n) {
            int b = byte(random);
            // A quote would close the field early and a byte 26 would end the data, so neither can
            // be carried inside a text. Commas, carriage returns and line feeds stay in, since
            // quotes protect them.
            if (b == '"' || b == 26) b = 'x';
            s.push_back(static_cast<char>(b));
        }
        return s;
    };
    std::uniform_int_distribution<int> int16(-32768, 32767);
    std::uniform_int_distribution<std::int64_t> count(std::numeric_limits<std::int64_t>::min(),
                                                      std::numeric_limits<std::int64_t>::max());
    // Small counts lie between -10000 and 10000 as values. Draws from the full 64-bit range would
    // hardly ever produce such short numbers.
    std::uniform_int_distribution<std::int64_t> smallCount(-100000000, 100000000);
    std::vector<CardRecord> cards;
    for (int i = 0; i < 400; ++i) {
        // Odd cards take a value from the full range, even ones a small value. The order in which
        // the arguments draw from the generator is up to the compiler, which does no harm because
        // the finished cards are kept and compared.
        cards.push_back(card(text(), text(), int16(random), int16(random), text(),
                             i % 2 ? count(random) : smallCount(random)));
    }
    TempDir dir;
    std::string bytes;
    // Each card is written twice in a row, canonical then edited, so the loop below must read two
    // cards for every one in the vector.
    for (const auto& c : cards) bytes += formatCardLine(c) + "\r\n" + formatEditedLine(c) + "\r\n";
    dir.write("T.DAT", bytes);
    CardFile::Reader file = CardFile::openForReading("T.DAT");
    for (const auto& c : cards) {
        // ASSERT stops at the first mismatch, because a card misread here could shift the fields
        // of every card after it.
        ASSERT_EQ(file.readCard(), c) << formatCardLine(c);
        ASSERT_EQ(file.readCard(), c) << formatEditedLine(c);
    }
    EXPECT_TRUE(file.atEnd());
}

// ---------------------------------------------------------------- appending

TEST(AppendCard, WritesOneCanonicalLinePerCard) {
    TempDir dir;
    ensureExists("NEW.DAT");
    EXPECT_EQ(dir.read("NEW.DAT"), "");
    CardFile::Appender file = CardFile::openForAppend("NEW.DAT");
    file.appendCard(card("J. Doe", "Acme", 1989, 117, "Mint", 125000));
    // On the disk before appendCard returns, not at close.
    EXPECT_EQ(dir.read("NEW.DAT"), "\"J. Doe\",\"Acme\",1989,117,\"Mint\",12.5\r\n");
    // writeLine adds the line end and nothing else: no quotes, no check that the text is a card.
    file.writeLine("raw, as it is");
    file.closeFile();
    // Closing a handle that is already closed is allowed and leaves the file as it is.
    file.closeFile();
    EXPECT_EQ(dir.read("NEW.DAT"), "\"J. Doe\",\"Acme\",1989,117,\"Mint\",12.5\r\nraw, as it is\r\n");
    // A second append goes after the first.
    file = CardFile::openForAppend("NEW.DAT");
    file.appendCard(card("B", "", 1, 2, "", -2500));
    file.closeFile();
    EXPECT_EQ(linesOf("NEW.DAT").back(), "\"B\",\"\",1,2,\"\",-.25");
}

// Where two added cards go, or that the file is refused with every byte kept.
// A byte 26 is an end mark only when nothing but bytes 26, or fewer than 128
// bytes with no line end, follow it; any other lies inside the data, and
// adding after it would lose what follows.
TEST(AppendCard, TwoCardsGoWhereTheDataEndsOrTheFileIsRefused) {
    const CardRecord first = card("New", "Card", 2000, 1, "Mint", 10000);
    const CardRecord second = card("Second", "Card", 2001, 2, "Good", 20000);
    // The expected addition is 63 bytes, 30 for the first card and 33 for the second, line ends
    // included.
    const std::string lines = formatCardLine(first) + "\r\n" + formatCardLine(second) + "\r\n";
    const std::string fair = "\"Ann\",\"Acme\",1990,1,\"Fair\",2\r\n";
    const std::string bob = "\"Bob\",\"Best\",1991,2,\"Mint\",3\r\n";
    const std::string cid = "\"Cid\",\"Cole\",1992,3,\"Good\",4\r\n";
    const std::string dos = fixture("dosfile.dat");
    const std::string noEnd = fixture("noend.dat");
    struct Case {
        const char* label;
        std::string before;
        std::optional<std::string> after;   // none: refused, the file unchanged
    };
    // The expected bytes stop right after the new cards, so an old tail must be cut and not just
    // written over: 63 bytes laid over 94 bytes 26 would leave 31 behind. The blank after "abc\n"
    // is needed because a carriage return directly after a line feed stays in the line, so a bare
    // line end there would not end it. The limit lies between 127 bytes after the mark, which are
    // dropped, and 128, which cause a refusal.
    const Case cases[] = {
        {"a tail of one byte 26", fair + "\x1a", fair + lines},
        {"a tail of 94 bytes 26, longer than the first card", fair + std::string(94, '\x1a'), fair + lines},
        {"a tail of 300 bytes 26", fair + std::string(300, '\x1a'), fair + lines},
        {"100 bytes of padding without line ends", fair + "\x1a" + std::string(100, 'p'), fair + lines},
        {"127 bytes of padding without line ends, the most an end mark has", fair + "\x1a" + std::string(127, 'p'),
         fair + lines},
        {"a DOS file's end mark", dos, dos.substr(0, dos.size() - 1) + lines},
        {"an unfinished line before the end mark", "\"A\",\"B\",1,2,\"C\",3\x1a junk",
         "\"A\",\"B\",1,2,\"C\",3\r\n" + lines},
        {"a file that is only bytes 26", "\x1a\x1a", lines},
        {"a last line without its end gets one", noEnd, noEnd + "\r\n" + lines},
        {"a lone line feed is ended by a blank and a line end", "abc\n", "abc\n \r\n" + lines},
        {"an ending carriage return is enough", "abc\r", "abc\r" + lines},
        {"a byte 26 inside a field, card lines after it",
         "\"Ann\",\"Acme\",1990,1,\"Mi\x1ant\",1\r\n" + bob + cid, std::nullopt},
        {"a byte 26 before the last cards", fair + "\x1a" + bob + cid, std::nullopt},
        {"a byte 26 followed by 128 bytes", fair + "\x1a" + std::string(128, 'p'), std::nullopt},
        {"a byte 26 followed by 129 bytes", fair + "\x1a" + std::string(129, 'p'), std::nullopt},
        {"a DOS file with cards after its byte 26", fixture("ctrlzmid.dat"), std::nullopt},
    };
    TempDir dir;
    for (const auto& c : cases) {
        dir.write("T.DAT", c.before);
        // Opening and closing alone changes nothing.
        ensureExists("T.DAT");
        // Whichever call refuses, control goes to the handler, so the check on c.after at the end
        // of the block is reached only when both cards were accepted.
        try {
            CardFile::openForAppend("T.DAT").closeFile();
            CardFile::Appender file = CardFile::openForAppend("T.DAT");
            file.appendCard(first);
            file.appendCard(second);
            file.closeFile();
            EXPECT_TRUE(c.after) << c.label << ": added to";
        } catch (const Failure& f) {
            EXPECT_FALSE(c.after) << c.label << ": " << f.what();
            EXPECT_EQ(f.kind(), FailureKind::FileCorrupted) << c.label;
        }
        // For a refused file the expected content falls back to the bytes from before, so a
        // refusal that had already trimmed or added something fails here.
        EXPECT_EQ(dir.read("T.DAT"), c.after.value_or(c.before)) << c.label;
    }
}

// However another tool left the last line (a Unix tool's line feed alone, a
// carriage return alone, no line end, codes 0), a card added after it reads
// after every card that read before, and they read as before. Where the
// card reading and the line reading agree on where the last card ended, the
// new card has a line of its own, so it can be removed again.
TEST(AppendCard, EveryCardReadsAsBeforeAndTheNewOneAfterThemWhateverTheLastLineEndsWith) {
    // The first card has a whole line end. The second has none, so each case's ending is all that
    // follows its value field.
    const std::string first = "\"P1\",\"Acme\",1989,1,\"Mint\",1\r\n";
    const std::string unix = "\"Unix\",\"Acme\",1990,2,\"Good\",5";
    struct Case {
        const char* label;
        std::string ending;
        bool ownLine;   // the new card owns its line
    };
    const Case cases[] = {
        {"a whole line end", "\r\n", true},
        {"no line end", "", true},
        {"a line feed alone", "\n", true},
        {"two line feeds", "\n\n", true},
        {"a carriage return alone", "\r", true},
        {"a code 0", "\0"s, true},
        {"codes 0 after a line feed", "\n\0\0"s, true},
        {"a blank", " ", true},
        {"a line feed alone, then an end mark", "\n\x1a", true},
        {"no line end, then an end mark", "\x1a\x1a", true},
        // The value field ended at a carriage return that ends no line.
        {"a line feed, then a carriage return", "\n\r", false},
        {"a line feed, then a whole line end", "\n\r\n", false},
    };
    const CardRecord added = card("New", "Card", 2000, 3, "Fair", 70000);
    TempDir dir;
    for (const Case& c : cases) {
        dir.write("T.DAT", first + unix + c.ending);
        // Opens the file anew on each call, so it can run before and after the append. It gives
        // the cards as text, and whether the last one read had its line to itself.
        const auto readAll = [] {
            std::vector<std::string> cards;
            bool lastOwnsLine = false;
            CardFile::Reader in = CardFile::openForReading("T.DAT");
            while (!in.atEnd()) {
                const CardRecord r = in.readCard();
                cards.push_back(r.player + "|" + r.maker + "|" + std::to_string(r.year) + "|" +
                                std::to_string(r.number) + "|" + r.condition + "|" + formatMoney(r.value));
                lastOwnsLine = in.lastCardOwnsLine();
            }
            return std::pair(cards, lastOwnsLine);
        };
        // What the file reads as before the append is the yardstick, taken from the reader and not
        // written out by hand.
        std::vector<std::string> expected = readAll().first;
        // The ending must not itself read as the start of a third card, or the comparison after
        // the append would mean something else.
        ASSERT_EQ(expected.size(), 2u) << c.label;
        CardFile::Appender out = CardFile::openForAppend("T.DAT");
        out.appendCard(added);
        out.closeFile();
        expected.push_back("New|Card|2000|3|Fair|7");
        const auto [cards, ownsLine] = readAll();
        EXPECT_EQ(cards, expected) << c.label;
        // In the two false cases the line reader keeps the carriage return after the line feed
        // inside the line, so the new card starts on a line that is still open.
        EXPECT_EQ(ownsLine, c.ownLine) << c.label;
        // The bytes there were stay as they were.
        const std::string bytes = dir.read("T.DAT");
        // Without a byte 26, find returns npos and the whole ending is kept. With "\n\x1a" it
        // returns 1, so the line feed must stay and only the mark may go.
        const std::string kept = first + unix + c.ending.substr(0, c.ending.find('\x1a'));
        EXPECT_EQ(bytes.substr(0, kept.size()), kept) << c.label;
    }
}

// The fixture's second card has no line end. Without one supplied by the append, the new card's
// first field would run into the value -2.25, which the count -22500 checks.
TEST(AppendCard, AppendedDosFilesReadBackWhole) {
    TempDir dir;
    dir.write("DOS.DAT", fixture("noend.dat"));
    CardFile::Appender file = CardFile::openForAppend("DOS.DAT");
    file.appendCard(card("C", "D", 1, 2, "E", 30000));
    file.closeFile();
    CardFile::Reader back = CardFile::openForReading("DOS.DAT");
    back.readCard();
    EXPECT_EQ(back.readCard().value.count(), -22500);
    EXPECT_EQ(back.readCard(), card("C", "D", 1, 2, "E", 30000));
    EXPECT_TRUE(back.atEnd());
}

// ---------------------------------------------------------------- opening

TEST(OpenCardFile, RefusesBadNamesAndMissingThings) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("FOLDER"));
    using Open = std::function<std::function<void()>(const char*)>;
    // Each Open turns a name into a call that has not run yet, so that failureOf can run it and
    // catch its Failure. The inner lambda keeps only the pointer, which is enough for string
    // literals.
    Open read = [](const char* n) { return [n] { CardFile::openForReading(n); }; };
    Open append = [](const char* n) { return [n] { CardFile::openForAppend(n); }; };
    Open rewrite = [](const char* n) { return [n] { CardFile::openForRewrite(n); }; };
    Open ensure = [](const char* n) { return [n] { ensureExists(n); }; };
    EXPECT_EQ(failureOf(read("MISSING.DAT")), FailureKind::FileNotFound);
    EXPECT_EQ(failureOf(read("NODIR/X.DAT")), FailureKind::PathNotFound);
    EXPECT_EQ(failureOf(append("NODIR/X.DAT")), FailureKind::PathNotFound);
    EXPECT_EQ(failureOf(ensure("NODIR/X.DAT")), FailureKind::PathNotFound);
    EXPECT_EQ(failureOf(rewrite("NODIR/X.DAT")), FailureKind::PathNotFound);
    for (auto open : {read, append, rewrite, ensure}) EXPECT_EQ(failureOf(open("FOLDER")), FailureKind::BadFileMode);
    for (auto open : {read, append, rewrite, ensure}) {
        EXPECT_EQ(failureOf(open("A+B.DAT")), FailureKind::BadFileName);
        // Nine characters stand before the dot, one more than a DOS name allows.
        EXPECT_EQ(failureOf(open("ABCDEFGHI.D")), FailureKind::BadFileName);
        EXPECT_EQ(failureOf(open("")), FailureKind::BadFileNameOrNumber);
    }
    // A refused name must not leave a file behind, even though some of these calls create files.
    EXPECT_FALSE(dir.exists("A+B.DAT"));
    EXPECT_FALSE(dir.exists("ABCDEFGHI.D"));
}

// The fixture has cards after a byte 26, a file that appending refuses. ensureExists must still
// accept it and keep every byte.
TEST(OpenCardFile, EnsureExistsLeavesAnExistingFileAlone) {
    TempDir dir;
    const std::string bytes = fixture("ctrlzmid.dat");
    dir.write("OLD.DAT", bytes);
    ensureExists("OLD.DAT");
    EXPECT_EQ(dir.read("OLD.DAT"), bytes);
}

// A handle never opened, closed, or whose rewrite is over has no file to
// write to: the call is refused and no file changes.
TEST(OpenCardFile, AHandleWithoutItsFileWritesNothing) {
    TempDir dir;
    const std::string line = "\"A\",\"B\",1,2,\"C\",3";
    dir.write("OLD.DAT", line + "\r\n");
    CardFile::Appender closed = CardFile::openForAppend("OLD.DAT");
    closed.closeFile();
    CardFile::Rewrite committed = CardFile::openForRewrite("OLD.DAT");
    // The rewrite puts back the same line, so the final comparison holds the same bytes whether a
    // later refused call is compared with the old or the new content.
    committed.writeLine(line);
    committed.commit();
    // The lambdas that capture by reference act on the handles closed and committed above, not on
    // copies. The others use handles that were never opened.
    const std::function<void()> calls[] = {
        [] { CardFile::Appender().appendCard(card("X", "Y", 1, 2, "Z", 3)); },
        [&] { closed.appendCard(card("X", "Y", 1, 2, "Z", 3)); },
        [&] { closed.writeLine(line); },
        [] { CardFile::Rewrite().writeLine("x"); },
        [&] { committed.writeLine(line); },
    };
    for (const auto& call : calls) EXPECT_EQ(failureOf(call), FailureKind::IllegalFunctionCall);
    // A second commit does nothing; it must not fail or replace the file again.
    committed.commit();
    EXPECT_EQ(dir.read("OLD.DAT"), line + "\r\n");
    // OLD.BAK being the only other name shows that no working file is left over.
    EXPECT_EQ(dir.namesBesides("OLD.DAT"), std::vector<std::string>{"OLD.BAK"});
}

}  // namespace
}  // namespace vantor
