#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cardfile/card_file.h"
#include "cardfile/number_conversions.h"
#include "common/failure.h"
#include "support/temp_dir.h"

namespace vantor {

void PrintTo(const RawCard& c, std::ostream* os) {
    *os << ::testing::PrintToString(std::vector<std::string>{c.player, c.maker, c.year, c.number, c.condition, c.value});
}

namespace {

using testing::TempDir;
using namespace std::string_literals;

std::string fixture(const std::string& name) {
    std::ifstream in(std::string(VANTOR_FIXTURES) + "/" + name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> linesOf(const std::string& path) {
    CardFile::Reader file = CardFile::openForReading(path);
    std::vector<std::string> lines;
    while (!file.atEnd()) lines.push_back(file.readLine());
    file.closeFile();
    return lines;
}

template <typename Body>
FailureKind failureOf(Body body) {
    try {
        body();
    } catch (const Failure& f) {
        return f.kind();
    }
    ADD_FAILURE() << "no failure";
    return FailureKind::InputPastEndOfFile;
}

CardRecord card(std::string player, std::string maker, int year, int number, std::string condition,
                std::int64_t count) {
    return {std::move(player), std::move(maker), static_cast<std::int16_t>(year), static_cast<std::int16_t>(number),
            std::move(condition), Money::fromCount(count)};
}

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

// ---------------------------------------------------------------- writing cards

TEST(FormatCardLine, WritesTheCanonicalAndTheEditedLine) {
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
    std::mt19937 random(7);
    auto text = [&] {
        std::uniform_int_distribution<int> length(0, 50), byte(1, 255);
        std::string s;
        for (int n = length(random); n > 0; --n) {
            int b = byte(random);
            if (b == '"' || b == 26) b = 'x';
            s.push_back(static_cast<char>(b));
        }
        return s;
    };
    std::uniform_int_distribution<int> int16(-32768, 32767);
    std::uniform_int_distribution<std::int64_t> count(std::numeric_limits<std::int64_t>::min(),
                                                      std::numeric_limits<std::int64_t>::max());
    std::uniform_int_distribution<std::int64_t> smallCount(-100000000, 100000000);
    std::vector<CardRecord> cards;
    for (int i = 0; i < 400; ++i) {
        cards.push_back(card(text(), text(), int16(random), int16(random), text(),
                             i % 2 ? count(random) : smallCount(random)));
    }
    TempDir dir;
    std::string bytes;
    for (const auto& c : cards) bytes += formatCardLine(c) + "\r\n" + formatEditedLine(c) + "\r\n";
    dir.write("T.DAT", bytes);
    CardFile::Reader file = CardFile::openForReading("T.DAT");
    for (const auto& c : cards) {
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
    file.writeLine("raw, as it is");
    file.closeFile();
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
        EXPECT_EQ(dir.read("T.DAT"), c.after.value_or(c.before)) << c.label;
    }
}

// However another tool left the last line (a Unix tool's line feed alone, a
// carriage return alone, no line end, codes 0), a card added after it reads
// after every card that read before, and they read as before. Where the
// card reading and the line reading agree on where the last card ended, the
// new card has a line of its own, so it can be removed again.
TEST(AppendCard, EveryCardReadsAsBeforeAndTheNewOneAfterThemWhateverTheLastLineEndsWith) {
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
        std::vector<std::string> expected = readAll().first;
        ASSERT_EQ(expected.size(), 2u) << c.label;
        CardFile::Appender out = CardFile::openForAppend("T.DAT");
        out.appendCard(added);
        out.closeFile();
        expected.push_back("New|Card|2000|3|Fair|7");
        const auto [cards, ownsLine] = readAll();
        EXPECT_EQ(cards, expected) << c.label;
        EXPECT_EQ(ownsLine, c.ownLine) << c.label;
        // The bytes there were stay as they were.
        const std::string bytes = dir.read("T.DAT");
        const std::string kept = first + unix + c.ending.substr(0, c.ending.find('\x1a'));
        EXPECT_EQ(bytes.substr(0, kept.size()), kept) << c.label;
    }
}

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
        EXPECT_EQ(failureOf(open("ABCDEFGHI.D")), FailureKind::BadFileName);
        EXPECT_EQ(failureOf(open("")), FailureKind::BadFileNameOrNumber);
    }
    EXPECT_FALSE(dir.exists("A+B.DAT"));
    EXPECT_FALSE(dir.exists("ABCDEFGHI.D"));
}

TEST(OpenCardFile, EnsureExistsLeavesAnExistingFileAlone) {
    TempDir dir;
    const std::string bytes = fixture("ctrlzmid.dat");
    dir.write("OLD.DAT", bytes);
    ensureExists("OLD.DAT");
    EXPECT_EQ(dir.read("OLD.DAT"), bytes);
}

}  // namespace
}  // namespace vantor
