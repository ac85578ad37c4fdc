// readCardValue stands in for readCard where only the value counts (the
// totals screen): it must take the same cards, give the same values, raise
// the same failures at the same card and leave the same line positions. Each
// file is read four ways, readCard and readCardValue, each on whole buffers
// and on a file system that hands out one byte a read (which keeps every line
// on the byte-by-byte road), and the four are compared card by card.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "cardfile/card_file.h"
#include "common/failure.h"
#include "support/delegating_file_system.h"
#include "support/fakes.h"

namespace vantor {
namespace {

using namespace std::string_literals;

using testing::OneByteReads;

// What one attempt to read a card leaves to be seen from outside: the amount or the failure, and
// the line positions. Two readings agree when these match for each card in turn.
struct Outcome {
    std::int64_t value = 0;
    // Empty when the card was read. When it is set, value keeps its 0, so two failed cards compare
    // equal only if kind and positions agree.
    std::optional<FailureKind> failure;
    std::int64_t firstLine = 0, lastLine = 0;
    bool ownsLine = false;
    friend bool operator==(const Outcome&, const Outcome&) = default;
};

// Found by googletest through the namespace of Outcome, so it has to stay beside the type. A
// failure of -1 in the message means there was none.
void PrintTo(const Outcome& o, std::ostream* os) {
    *os << "value " << o.value << " failure " << (o.failure ? static_cast<int>(*o.failure) : -1) << " lines "
        << o.firstLine << "-" << o.lastLine << (o.ownsLine ? " owned" : "");
}

// Chooses the call under test in readAll; the rest of the loop is shared, so a difference can come
// only from the reader or from the file system below it.
enum class How { Card, Value };

// To the end: the totals screen stops at the first failure, but reading on
// past an "Overflow" (the card is taken all the same) compares the rest too.
std::vector<Outcome> readAll(const std::string& name, FileSystem& files, How how) {
    std::vector<Outcome> out;
    CardFile file = CardFile::openForReading(name, files);
    while (!file.atEnd()) {
        Outcome o;
        try {
            o.value = (how == How::Card ? file.readCard().value : file.readCardValue()).count();
        } catch (const Failure& f) {
            // The loop goes on from here with the same CardFile, so a reader that takes too much
            // or too little of an overflowing card is caught at the next one.
            o.failure = f.kind();
        }
        // Asked for after a failure as well: the positions of a card that could not be converted
        // are part of the comparison.
        o.firstLine = file.lastCardFirstLine();
        o.lastLine = file.lastCardLastLine();
        o.ownsLine = file.lastCardOwnsLine();
        out.push_back(o);
        // The data has run out in the middle of a card, so there is no further card to compare.
        if (o.failure == FailureKind::InputPastEndOfFile) break;
    }
    return out;
}

// Reads `bytes` the four ways; a difference names the card where it begins.
void expectSameReadings(const std::string& label, const std::string& bytes) {
    testing::TempDir dir;
    dir.write("CARDS.DAT", bytes);
    OneByteReads oneByte;
    // The reference is the plainest of the four roads, readCard fed one byte a read. The other
    // three differ from it in the call, the file system or both.
    const auto reference = readAll("CARDS.DAT", oneByte, How::Card);
    const std::vector<std::pair<const char*, std::vector<Outcome>>> others = {
        {"readCard", readAll("CARDS.DAT", systemFileSystem(), How::Card)},
        {"readCardValue", readAll("CARDS.DAT", systemFileSystem(), How::Value)},
        {"readCardValue, one byte a read", readAll("CARDS.DAT", oneByte, How::Value)},
    };
    for (const auto& [how, got] : others) {
        // The sizes are checked first because the loop indexes both vectors by the same i. An
        // ASSERT leaves just this function, so the caller goes on with its next file.
        ASSERT_EQ(got.size(), reference.size()) << label << ": " << how;
        for (std::size_t i = 0; i < got.size(); ++i) {
            ASSERT_EQ(got[i], reference[i]) << label << ": " << how << ", card " << i + 1;
        }
    }
}

// Lines are followed by enough plain cards that each one is read with a
// full 64 bytes behind it in the buffer, as in a large file.
std::string withTail(const std::string& lines) {
    std::string s = lines;
    // A tail line is 39 bytes with its line end, so three of them put 117 bytes behind the last
    // line under test, more than the 64 needed.
    for (int i = 0; i < 3; ++i) s += "\"Player " + std::to_string(i) + "\",\"Maker\",1990,12,\"Mint\",1.5\r\n";
    return s;
}

TEST(CardValueRead, FixturesGiveWhatReadCardGives) {
    int seen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(VANTOR_FIXTURES)) {
        // The folder may hold other files; the extension picks out the card files.
        if (entry.path().extension() != ".dat") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        expectSameReadings(entry.path().filename().string(), bytes);
        ++seen;
    }
    // Keeps the test from passing on an empty or wrong folder, where the loop would compare
    // nothing.
    EXPECT_GE(seen, 3);
}

TEST(CardValueRead, TrickyLinesGiveWhatReadCardGives) {
    // Cases that shift fields, such as the seventh field or the missing one, carry a second card,
    // since that is where a wrong position shows. In "1\0009" the escape takes three octal digits,
    // so it is a 1, a byte 0 and a 9. The break in "19\x1a" "89" keeps the hexadecimal escape from
    // taking the digits.
    const std::vector<std::pair<const char*, std::string>> files = {
        {"program's own lines", "\"J. Doe\",\"Acme\",1989,117,\"Mint\",12.5\r\n\"A\",\"B\",-3,0,\"\",0\r\n"},
        {"edited line", "\"J. Doe\",\"Acme\", 1989, 117,\"Mint\", 12.5\r\n"},
        {"blanks around quotes and numbers", "  \"P\"  ,  \"M\" , 12 ,  7 , \"C\"  , 3.25  \r\n"},
        {"empty numbers", "\"P\",\"M\",,,\"C\",\r\n"},
        {"numbers the general road reads", "\"P\",\"M\",&H7FF,1E3,\"C\",1.23456\r\n\"P\",\"M\",+12,-0,\"C\",-.5\r\n"},
        {"hexadecimal, octal and exponent values", "\"P\",\"M\",1,2,\"C\",&H10\r\n\"P\",\"M\",1,2,\"C\",&O17\r\n"
                                                    "\"P\",\"M\",1,2,\"C\",2D3\r\n\"P\",\"M\",1,2,\"C\",1E-2\r\n"},
        {"value beyond four decimals and huge", "\"P\",\"M\",1,2,\"C\",123456789012345.6789\r\n"},
        {"value outside Money", "\"P\",\"M\",1,2,\"C\",1E300\r\n"},
        {"plain values with too many digits", "\"P\",\"M\",1,2,\"C\",1" + std::string(40, '8') + ".5\r\n"
                                              "\"P\",\"M\",1,2,\"C\",1." + std::string(40, '8') + "\r\n"},
        {"year out of range", "\"P\",\"M\",32768,1,\"C\",1\r\n"},
        {"number out of range", "\"P\",\"M\",1,99999,\"C\",1\r\n"},
        {"negative year out of range", "\"P\",\"M\",-32769,1,\"C\",1\r\n"},
        {"year at the limits", "\"P\",\"M\",32767,-32768,\"C\",1\r\n"},
        {"overlong numbers", "\"P\",\"M\",000001989,0000000000117,\"C\",00000000000012.50\r\n"},
        {"year rounding", "\"P\",\"M\",1988.5,2.5,\"C\",1\r\n"},
        {"values of every short shape",
         "\"P\",\"M\",1,2,\"C\",5.\r\n\"P\",\"M\",1,2,\"C\",.\r\n\"P\",\"M\",1,2,\"C\",1.2.3\r\n"
         "\"P\",\"M\",1,2,\"C\",.0001\r\n\"P\",\"M\",1,2,\"C\",99999999\r\n\"P\",\"M\",1,2,\"C\",9999999.9\r\n"
         "\"P\",\"M\",1,2,\"C\",1.23456\r\n\"P\",\"M\",1,2,\"C\",12345678.9\r\n\"P\",\"M\",1,2,\"C\",1/2\r\n"},
        {"seventh field", "\"P\",\"M\",1,2,\"C\",3,\"X\"\r\n\"Q\",\"N\",4,5,\"D\",6\r\n"},
        {"five fields", "\"P\",\"M\",1,2,\"C\"\r\n\"Q\",\"N\",4,5,\"D\",6\r\n"},
        {"unquoted text", "P,M,1,2,C,3\r\n"},
        {"comma and digits inside quotes", "\"Doe, J. 12,3\",\"M,1\",1,2,\"C,\",3\r\n"},
        {"quote missing its end", "\"P,\"M\",1,2,\"C\",3\r\n\"Q\",\"N\",4,5,\"D\",6\r\n"},
        {"quote inside a number", "\"P\",\"M\",1\"9,2,\"C\",3\r\n\"Q\",\"N\",4,5,\"D\",6\"\r\n"},
        {"text after a number's blank", "\"P\",\"M\",19 89,2,\"C\",3\r\n"},
        {"text after the value's blank", "\"P\",\"M\",1,2,\"C\",3 4\r\n"},
        {"blank before a missing number", "\"P\",\"M\", 1989,\"C\",3\r\n"},
        {"tab in a number", "\"P\",\"M\",\t1989,2,\"C\",3\r\n"},
        {"line feed inside", "\"P\",\"M\",1,2,\"C\nD\",3\r\n"},
        {"code 0 inside", "\"P\0X\",\"M\",1,2,\"C\",3\r\n\"P\",\"M\",1\0009,2,\"C\",3\r\n"s},
        {"byte 26 inside", "\"P\",\"M\",1,2,\"C\",3\x1a\r\n\"Q\",\"N\",4,5,\"D\",6\r\n"},
        {"byte 26 in a number", "\"P\",\"M\",19\x1a" "89,2,\"C\",3\r\n"},
        {"bare CR line ends", "\"P\",\"M\",1,2,\"C\",3\r\"Q\",\"N\",4,5,\"D\",6\r"},
        {"LF only", "\"P\",\"M\",1,2,\"C\",3\n\"Q\",\"N\",4,5,\"D\",6\n"},
        {"LF CR", "\"P\",\"M\",1,2,\"C\",3\n\r\"Q\",\"N\",4,5,\"D\",6\r\n"},
        {"last line without its end", "\"P\",\"M\",1,2,\"C\",3\r\n\"Q\",\"N\",4,5,\"D\",6"},
        {"card cut short", "\"P\",\"M\",1,2,\"C\",3\r\n\"Q\",\"N\",4"},
        {"CR without LF at the end", "\"P\",\"M\",1,2,\"C\",3\r"},
        {"long line", "\"" + std::string(5000, 'x') + "\",\"M\",1,2,\"C\",3\r\n\"Q\",\"N\",4,5,\"D\",6\r\n"},
        {"lines of every length around 64 bytes",
         [] {
             std::string s;
             // Line i is 32 + i bytes long with its line end, so the lengths run from 32 to 81 and
             // cross 64 one byte at a time.
             for (int i = 0; i < 50; ++i) s += "\"" + std::string(i, 'p') + "\",\"M\",1989,117,\"Mint\",1234.56\r\n";
             return s;
         }()},
    };
    for (const auto& [label, bytes] : files) {
        // Read alone, the last lines lie close to the end of the data; followed by cards, the same
        // lines have plenty behind them. The two runs can take different roads through the reader.
        expectSameReadings(label, bytes);
        expectSameReadings(std::string(label) + ", followed by cards", withTail(bytes));
    }
}

// Lines put together from pieces of every kind the reader treats apart.
std::string randomFile(std::mt19937& random, int lines) {
    const auto pick = [&](const std::vector<std::string>& choices) {
        return choices[std::uniform_int_distribution<std::size_t>(0, choices.size() - 1)(random)];
    };
    const auto chance = [&](int percent) { return std::uniform_int_distribution<int>(0, 99)(random) < percent; };
    // Chosen around the edges: 32767 and 32768, -32768 and -32769, eight and nine characters of
    // digits, more than four decimals, other bases and exponents, and strings that are no number.
    const std::vector<std::string> numbers = {
        "1989", "117", "0", "-3", "+12", "-0", "", "32767", "32768", "-32768", "-32769", "99999", "000001",
        "12345678901", "1988.5", "2.5", "&H7FF", "&HFFFF", "&O777", "&777", "1E3", "1D2", "1E30", "-1E-3",
        ".5", "5.", ".", "1.2.3", "12.5", "1234.56", "99999999", "9999999.9", "12345678.9", "0.00001",
        "123456789012.3456", "1234567890123", "1E300", "19 89", "1\"2", "1\t2", "abc", "-",
    };
    const std::vector<std::string> texts = {"", "Mint", "J. Doe", "Doe, J.", "12,5", " x ", "Near Mint 8.5"};
    // Repeated entries serve as weights. Three of five picks here add no blank, and four of nine
    // line ends below are the usual pair. An empty line end joins the line to the next one.
    const std::vector<std::string> blanks = {"", "", "", " ", "  "};
    const std::vector<std::string> ends = {"\r\n", "\r\n", "\r\n", "\r\n", "\r", "\n", "\n\r", "\r\r\n", ""};
    std::string file;
    for (int i = 0; i < lines; ++i) {
        // Most lines in the program's own form but for their numbers, so
        // that the odd numbers meet the quickest reading.
        const bool own = chance(60);
        // Lines in the program's own form get no blanks. The test on own comes first, so no random
        // number is drawn for them here.
        const auto blank = [&] { return own ? std::string() : pick(blanks); };
        std::string line;
        const auto text = [&] {
            // Up to 24 extra letters spread the line lengths, so that fields fall at changing
            // places in the buffer.
            std::string t = pick(texts) + std::string(std::uniform_int_distribution<int>(0, 24)(random), 'a');
            line += blank() + (own || chance(95) ? "\"" + t + "\"" : t) + blank();
        };
        const auto number = [&] { line += blank() + pick(numbers) + blank(); };
        // From here the six fields follow in file order: two texts, two numbers, a text, a number.
        text();
        line += ',';
        text();
        line += ',';
        number();
        line += ',';
        number();
        line += ',';
        text();
        line += ',';
        number();
        // A seventh field is read as the start of the next card and so shifts the fields that
        // follow.
        if (chance(3)) line += ",\"X\"";
        if (chance(3)) {
            // The upper bound is line.size() itself, so the odd byte can also land at the very
            // end, just before the line end. The s suffix in the list keeps "\0" one byte long,
            // which front needs.
            const std::size_t at = std::uniform_int_distribution<std::size_t>(0, line.size())(random);
            line.insert(at, 1, pick({"\0"s, "\x1a", "\n", "\r", "\"", ","}).front());
        }
        file += line + (own ? "\r\n"s : pick(ends));
    }
    return file;
}

TEST(CardValueRead, RandomLinesGiveWhatReadCardGives) {
    // One generator runs through the 300 rounds, so the file of a given round depends on those
    // before it. To see a failing round again, run from round 0.
    std::mt19937 random(20240611);
    for (int round = 0; round < 300; ++round) {
        expectSameReadings("random file " + std::to_string(round), randomFile(random, 40));
    }
}

// Cards that end and begin on either side of a read of 64 KiB.
TEST(CardValueRead, LargeFileGivesWhatReadCardGives) {
    std::mt19937 random(7);
    std::string file;
    // These 1500 lines come to at least 67,260 bytes even with the shortest amounts, more than the
    // 65,536 of one read, so a card has to be pieced together across the boundary.
    for (int i = 0; i < 1500; ++i) {
        file += "\"Player " + std::to_string(i) + "\",\"Maker " + std::to_string(i % 37) + "\"," +
                std::to_string(1950 + i % 60) + "," + std::to_string(i % 1000) + ",\"Mint\"," +
                std::to_string(random() % 300000) + "." + std::to_string(random() % 100) + "\r\n";
    }
    // Odd lines at the end, so that they are read after the buffer has been filled again.
    file += randomFile(random, 20);
    expectSameReadings("large file", file);
}

}  // namespace
}  // namespace vantor
