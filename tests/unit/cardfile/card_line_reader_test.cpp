// The reading rules of the data file (card_line_format.h), as the reader
// gives them through the card file: lines, the six fields of a card, the
// numbers converted, and where each card lay.
#include "cardfile/card_line_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "cardfile/card_file.h"
#include "cardfile/number_conversions.h"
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

// ---------------------------------------------------------------- lines

TEST(ReadLine, SplitsAsTheDosReaderDoes) {
    struct Case { std::string bytes; std::vector<std::string> lines; };
    const Case cases[] = {
        {"", {}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\r\nb", {"a", "b"}},                      // a last line without its line end
        {"a\rb\r", {"a", "b"}},                      // a carriage return alone ends a line
        {"a\nb\r\n", {"a\nb"}},                      // a lone line feed stays in the line
        {"a\n\rb\r\n", {"a\n\rb"}},                  // and so does a carriage return right after it
        {"a\r\n\r\nb\r\n", {"a", "", "b"}},          // a blank line counts
        {"a\r\r\n", {"a", ""}},
        {"a\r\n\nb", {"a", "\nb"}},
        {"a\r\n\x1a" "b\r\n", {"a"}},                 // Ctrl-Z ends the data
        {"a\x1a", {"a"}},
        {"\x1a" "a\r\n", {}},
        {"a\0b\r\n\0"s, {"ab", ""}},                  // bytes 0 dropped, but they are there
        {"a\r\0\nb"s, {"a", "\nb"}},
        {"\x82t\xe9\r\n", {"\x82t\xe9"}},            // code page 437 bytes as they are
        {"a\n\n\rb\r\n", {"a\n\n\rb"}},
        {"a\n\r\rb", {"a\n\r", "b"}},
        {"\n", {"\n"}},
        {"\r\n", {""}},
        {std::string(40, 'x') + "\n\r" + std::string(40, 'y') + "\r\n\n",
         {std::string(40, 'x') + "\n\r" + std::string(40, 'y'), "\n"}},
    };
    TempDir dir;
    for (const auto& c : cases) {
        dir.write("T.DAT", c.bytes);
        EXPECT_EQ(linesOf("T.DAT"), c.lines) << ::testing::PrintToString(c.bytes);
        // Counted without being read, and with a large file's runs behind them.
        const std::string behindALongLine = std::string(70000, 'q') + "\r\n" + c.bytes;
        for (const std::string& bytes : {c.bytes, behindALongLine}) {
            dir.write("T.DAT", bytes);
            CardFile::Reader file = CardFile::openForReading("T.DAT");
            EXPECT_EQ(file.countLines(), static_cast<std::int64_t>(linesOf("T.DAT").size()))
                << ::testing::PrintToString(c.bytes);
            EXPECT_TRUE(file.atEnd());
        }
    }
}

TEST(ReadLine, PastTheEndIsAFailure) {
    TempDir dir;
    dir.write("T.DAT", "a\r\n\x1a" "more");
    CardFile::Reader file = CardFile::openForReading("T.DAT");
    EXPECT_FALSE(file.atEnd());
    file.readLine();
    EXPECT_TRUE(file.atEnd());
    EXPECT_EQ(failureOf([&] { file.readLine(); }), FailureKind::InputPastEndOfFile);
    EXPECT_EQ(failureOf([&] { file.readCard(); }), FailureKind::InputPastEndOfFile);
}

TEST(ReadLine, LongFilesArriveWhole) {
    TempDir dir;
    std::string bytes;
    for (int i = 0; i < 20000; ++i) bytes += "line " + std::to_string(i) + "\r\n";
    dir.write("T.DAT", bytes);
    const auto lines = linesOf("T.DAT");
    ASSERT_EQ(lines.size(), 20000u);
    EXPECT_EQ(lines[12345], "line 12345");
}

// ---------------------------------------------------------------- cards

// The cards as readRawCard gives them, up to its failure. readRawCardUnlessCut
// and readCardValueUnlessCut must give the same cards and values, and nothing
// exactly where readRawCard raises "Input past end of file".
std::vector<RawCard> rawCardsOf(const std::string& bytes, FailureKind* failure = nullptr) {
    TempDir dir;
    dir.write("T.DAT", bytes);
    CardFile::Reader file = CardFile::openForReading("T.DAT");
    std::vector<RawCard> cards;
    bool cut = false;
    try {
        while (!file.atEnd()) cards.push_back(file.readRawCard());
        if (failure) ADD_FAILURE() << "expected a failure";
    } catch (const Failure& f) {
        if (!failure) throw;
        *failure = f.kind();
        cut = f.kind() == FailureKind::InputPastEndOfFile;
    }

    CardFile::Reader unlessCut = CardFile::openForReading("T.DAT");
    CardFile::Reader values = CardFile::openForReading("T.DAT");
    std::vector<RawCard> again;
    bool cutAgain = false;
    while (!unlessCut.atEnd()) {
        std::optional<RawCard> raw = unlessCut.readRawCardUnlessCut();
        // "Overflow" from a number field: a value that is there but cannot be had.
        std::optional<std::optional<Money>> value = unlessOverflow([&] { return values.readCardValueUnlessCut(); });
        if (!raw) {
            EXPECT_TRUE(value && !*value);
            cutAgain = true;
            break;
        }
        const std::optional<Money> converted = unlessOverflow([&] { return cardFromRaw(*raw).value; });
        EXPECT_EQ(value ? *value : std::nullopt, converted);
        EXPECT_EQ(!value, !converted);
        again.push_back(std::move(*raw));
    }
    EXPECT_EQ(again, cards);
    EXPECT_EQ(cutAgain, cut);
    return cards;
}

TEST(ReadRawCard, ScansTheFieldsAsTheDosReaderDoes) {
    struct Case { const char* label; std::string bytes; std::vector<RawCard> cards; bool runsOut = false; };
    const Case cases[] = {
        {"canonical", "\"J. Doe\",\"Acme\",1989,117,\"Mint\",12.5\r\n",
         {{"J. Doe", "Acme", "1989", "117", "Mint", "12.5"}}},
        {"edited", "\"J. Doe\",\"Acme\", 1989, 117,\"Mint\", 12.5\r\n",
         {{"J. Doe", "Acme", "1989", "117", "Mint", "12.5"}}},
        {"quoted comma", "\"Smith, John\",\"A\",1,2,\"C\",3\r\n", {{"Smith, John", "A", "1", "2", "C", "3"}}},
        {"inner quote shifts the fields",
         "\"Joe \"Shoeless\" Lee\",\"Acme\",1919,1,\"Fair\",100\r\n",
         {{"Joe ", "Shoeless\" Lee\"", "\"Acme\"", "1919", "1", "\"Fair\""}},
         true},   // the next card begins at 100 and runs out in its maker
        {"blank line takes the next line's fields", "\r\n\"A\",\"B\",1,2,\"C\",3\r\n",
         {{"", "A", "\"B\"", "1", "2", "\"C\""}},
         true},   // and the 3 left over begins a card that runs out
        {"no last line end", "\"A\",\"B\",1,2,\"C\",3", {{"A", "B", "1", "2", "C", "3"}}},
        {"Ctrl-Z in the middle", "\"A\",\"B\",1,2,\"C\",3\r\n\x1a\"X\",\"Y\",1,2,\"Z\",4\r\n",
         {{"A", "B", "1", "2", "C", "3"}}},
        {"Ctrl-Z at the end", "\"A\",\"B\",1,2,\"C\",3\r\n\x1a", {{"A", "B", "1", "2", "C", "3"}}},
        {"bytes 0 dropped", "\"A\0B\",M\0N,1\0" "9,2,\"C\",3\0\r\n"s, {{"AB", "MN", "19", "2", "C", "3"}}},
        {"unquoted text trimmed", "  \t Joe Lee  ,\tAcme ,1,2,  Mint,3\r\n",
         {{"Joe Lee", "Acme", "1", "2", "Mint", "3"}}},
        {"line feeds dropped from unquoted text", "Jo\nhn,Ac\n\rme,1,2,C,3\r\n",
         {{"John", "Acme", "1", "2", "C", "3"}}},
        {"line ends inside quotes kept", "\"A\r\nB\",\"M\",1,2,\"C\",3\r\n", {{"A\r\nB", "M", "1", "2", "C", "3"}}},
        {"blanks around numbers", "\"A\" , \"B\" ,  1989  ,  117 ,\"C\",  4  \r\n",
         {{"A", "B", "1989", "117", "C", "4"}}},
        {"seventh field shifts the next card", "\"A\",\"B\",1,2,\"C\",3,\"X\"\r\n\"D\",\"E\",4,5,\"F\",6\r\n",
         {{"A", "B", "1", "2", "C", "3"}, {"X", "D", "\"E\"", "4", "5", "\"F\""}},
         true},
        {"a quote means nothing in a number", "\"A\",\"B\",\"19\"89,2,\"C\",3\r\n",
         {{"A", "B", "\"19\"89", "2", "C", "3"}}},
        {"CR alone ends a field", "\"A\",\"B\",1,2,\"C\",3\r\"D\",\"E\",4,5,\"F\",6",
         {{"A", "B", "1", "2", "C", "3"}, {"D", "E", "4", "5", "F", "6"}}},
        // A number keeps its line feed; the CR after it ends the number with
        // the LF after that, and a text field that begins at a CR is empty:
        // a CR is dropped only directly after a line feed of its own field.
        {"a text field at a CR after a number's LF is empty",
         "\"LF\",\"Mk\",1,2,\"c\",4\n\r\n\r\n\"d\",\"e\",1,2,\"f\",5\r\n",
         {{"LF", "Mk", "1", "2", "c", "4\n"}, {"", "d", "\"e\"", "1", "2", "\"f\""}},
         true},   // and the 5 left over begins a card that runs out
        {"empty fields, a number's LF, then an empty text field", ",,,\n\r\n\r9", {{"", "", "", "\n", "", "9"}}},
        // Longer than the first read, so each field crosses from one read to the next.
        {"fields longer than a read", "\"" + std::string(700, 'p') + "\"," + std::string(900, 'm') + "," +
                                          std::string(1200, '1') + ",2,\"C\",3\r\n",
         {{std::string(700, 'p'), std::string(900, 'm'), std::string(1200, '1'), "2", "C", "3"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        FailureKind kind{};
        EXPECT_EQ(rawCardsOf(c.bytes, c.runsOut ? &kind : nullptr), c.cards) << c.label;
        if (c.runsOut) {
            EXPECT_EQ(kind, FailureKind::InputPastEndOfFile) << c.label;
        }
    }
}

TEST(ReadRawCard, DataRunningOutIsInputPastEndOfFile) {
    struct Case { const char* label; std::string bytes; std::size_t cardsBefore; };
    const Case cases[] = {
        {"a card cut short", "\"A\",\"B\",1,2,\"C\",3\r\n\"D\",\"E\",19", 1},
        {"a blank last line fails in its second field", "\"A\",\"B\",1,2,\"C\",3\r\n\r\n", 1},
        {"Ctrl-Z inside a card", "\"A\",\"B\",1,2\x1a,\"C\",3\r\n", 0},
        {"only blanks left", "\"A\",\"B\",1,2,\"C\",3\r\n   ", 1},
        {"a trailing comma", "\"A\",\"B\",1,2,\"C\",", 0},
    };
    for (const auto& c : cases) {
        FailureKind kind{};
        EXPECT_EQ(rawCardsOf(c.bytes, &kind).size(), c.cardsBefore) << c.label;
        EXPECT_EQ(kind, FailureKind::InputPastEndOfFile) << c.label;
    }
    // An unclosed quote takes what is there; the field after it has nothing.
    FailureKind kind{};
    const auto cards = rawCardsOf("\"A\",\"B\",1,2,\"C\",3\r\n\"abc", &kind);
    EXPECT_EQ(cards.size(), 1u);
    EXPECT_EQ(kind, FailureKind::InputPastEndOfFile);
}

TEST(ReadCard, ConvertsTheNumberFields) {
    TempDir dir;
    dir.write("T.DAT",
              "\"A\",\"B\",19.5,18.5,\"C\",12.5\r\n"        // ties to even; plain value exact
              "\"A\",\"B\",1E3,abc,\"C\",1E3\r\n"          // exponents through parseNumber; no number is 0
              "\"A\",\"B\",,-2.5,\"C\",.00005\r\n"          // empty year; more than four decimals by the double
              "\"A\",\"B\",&HFFFF,1,\"C\",-.25\r\n"
              "\"A\",\"B\",1,1,\"C\",922337203685477.5807\r\n");
    CardFile::Reader file = CardFile::openForReading("T.DAT");
    EXPECT_EQ(file.readCard(), card("A", "B", 20, 18, "C", 125000));
    EXPECT_EQ(file.readCard(), card("A", "B", 1000, 0, "C", 10000000));
    EXPECT_EQ(file.readCard(), card("A", "B", 0, -2, "C", 1));
    EXPECT_EQ(file.readCard(), card("A", "B", -1, 1, "C", -2500));
    EXPECT_EQ(file.readCard().value.count(), std::numeric_limits<std::int64_t>::max());
    EXPECT_TRUE(file.atEnd());
}

TEST(ReadCard, NumbersOutOfRangeAreOverflow) {
    TempDir dir;
    for (const char* line : {"\"A\",\"B\",40000,1,\"C\",1\r\n", "\"A\",\"B\",1,-32769,\"C\",1\r\n",
                             "\"A\",\"B\",1,1,\"C\",922337203685477.5808\r\n", "\"A\",\"B\",1,1,\"C\",1E300\r\n"}) {
        dir.write("T.DAT", line);
        CardFile::Reader file = CardFile::openForReading("T.DAT");
        EXPECT_EQ(failureOf([&] { file.readCard(); }), FailureKind::Overflow) << line;
    }
}

TEST(ReadCard, ReadsTheFilesADosMachineWrote) {
    TempDir dir;
    dir.write("DOS.DAT", fixture("dosfile.dat"));
    CardFile::Reader file = CardFile::openForReading("DOS.DAT");
    EXPECT_EQ(file.readCard(), card("J. Doe", "Acme", 1989, 117, "Mint", 125000));
    EXPECT_EQ(file.readCard(), card("Ren\x82 L\x82vesque", "Topps", 1991, 7, "Near Mint", 7500));
    EXPECT_EQ(file.readCard(), card("Smith, John", "Fleer", 1987, 52, "Good", 99990000));
    EXPECT_TRUE(file.atEnd());
    EXPECT_EQ(linesOf("DOS.DAT").size(), 3u);

    dir.write("NOEND.DAT", fixture("noend.dat"));
    file = CardFile::openForReading("NOEND.DAT");
    file.readCard();
    EXPECT_EQ(file.readCard(), card("B. Baker", "Bowman", 1952, 2, "Poor", -22500));
    EXPECT_TRUE(file.atEnd());

    EXPECT_EQ(linesOf(std::string(VANTOR_FIXTURES) + "/ctrlzmid.dat").size(), 1u);
}

TEST(ReadCard, TellsWhichLinesEachCardTook) {
    TempDir dir;
    dir.write("T.DAT",
              "\"A\",\"B\",1,2,\"C\",3\r\n"            // line 1: its own
              "\"D\r\nE\",\"F\",1,2,\"G\",3\r\n"       // lines 2-3: a line end inside quotes
              "\"H\",\"I\",1,2,\"J\"\r\n"              // line 4: five fields...
              "3\r\n"                                   // ...so the value comes from line 5
              "\"O\",\"P\",1,2,\"Q\",3");              // line 6, no line end: its own
    CardFile::Reader file = CardFile::openForReading("T.DAT");
    struct Expect { std::int64_t first, last; bool owns; };
    const Expect expected[] = {{1, 1, true}, {2, 3, false}, {4, 5, false}, {6, 6, true}};
    for (const auto& e : expected) {
        file.readRawCard();
        EXPECT_EQ(file.lastCardFirstLine(), e.first);
        EXPECT_EQ(file.lastCardLastLine(), e.last);
        EXPECT_EQ(file.lastCardOwnsLine(), e.owns) << e.first;
    }
    EXPECT_TRUE(file.atEnd());
}

}  // namespace
}  // namespace vantor
