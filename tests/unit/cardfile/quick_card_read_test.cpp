// Whole card lines in the program's own form are taken at once; everything
// else goes byte by byte. Both roads must give the same cards, the same
// failures and the same line positions. A file system that hands out one byte
// per read keeps every line from being whole in the buffer, so it reads the
// same file the byte-by-byte way only.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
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

// One read of a card as a test can compare it: the card or the failure, and
// where the card lay.
struct Outcome {
    std::vector<std::string> fields;   // six texts, or the converted card's fields as text
    std::optional<FailureKind> failure;
    std::int64_t firstLine = 0, lastLine = 0;
    bool ownsLine = false;
    friend bool operator==(const Outcome&, const Outcome&) = default;
};

void PrintTo(const Outcome& o, std::ostream* os) {
    *os << ::testing::PrintToString(o.fields) << " failure " << (o.failure ? static_cast<int>(*o.failure) : -1)
        << " lines " << o.firstLine << "-" << o.lastLine << (o.ownsLine ? " owned" : "");
}

enum class How { Raw, Converted };

std::vector<Outcome> readAll(const std::string& name, FileSystem& files, How how) {
    std::vector<Outcome> out;
    CardFile file = CardFile::openForReading(name, files);
    while (!file.atEnd() && out.size() < 20) {
        Outcome o;
        try {
            if (how == How::Raw) {
                const RawCard c = file.readRawCard();
                o.fields = {c.player, c.maker, c.year, c.number, c.condition, c.value};
            } else {
                const CardRecord c = file.readCard();
                o.fields = {c.player, c.maker, std::to_string(c.year), std::to_string(c.number), c.condition,
                            std::to_string(c.value.count())};
            }
        } catch (const Failure& f) {
            o.failure = f.kind();
        }
        o.firstLine = file.lastCardFirstLine();
        o.lastLine = file.lastCardLastLine();
        o.ownsLine = file.lastCardOwnsLine();
        out.push_back(o);
        if (o.failure) break;
    }
    return out;
}

TEST(QuickCardRead, GivesWhatTheByteByByteReaderGives) {
    const std::vector<std::pair<const char*, std::string>> files = {
        {"program's own lines", "\"J. Doe\",\"Acme\",1989,117,\"Mint\",12.5\r\n\"A\",\"B\",-3,0,\"\",0\r\n"},
        {"edited line", "\"J. Doe\",\"Acme\", 1989, 117,\"Mint\", 12.5\r\n"},
        {"blanks around quotes and numbers", "  \"P\"  ,  \"M\" , 12 ,  7 , \"C\"  , 3.25  \r\n"},
        {"empty numbers", "\"P\",\"M\",,,\"C\",\r\n"},
        {"numbers the general road reads", "\"P\",\"M\",&H7FF,1E3,\"C\",1.23456\r\n\"P\",\"M\",+12,-0,\"C\",-.5\r\n"},
        {"value beyond four decimals and huge", "\"P\",\"M\",1,2,\"C\",123456789012345.6789\r\n"},
        {"year out of range", "\"P\",\"M\",32768,1,\"C\",1\r\n"},
        {"year rounding", "\"P\",\"M\",1988.5,2.5,\"C\",1\r\n"},
        {"seventh field", "\"P\",\"M\",1,2,\"C\",3,\"X\"\r\n\"Q\",\"N\",4,5,\"D\",6\r\n"},
        {"five fields", "\"P\",\"M\",1,2,\"C\"\r\n\"Q\",\"N\",4,5,\"D\",6\r\n"},
        {"unquoted text", "P,M,1,2,C,3\r\n"},
        {"comma inside quotes", "\"Doe, J.\",\"M\",1,2,\"C\",3\r\n"},
        {"quote missing its end", "\"P,\"M\",1,2,\"C\",3\r\n\"Q\",\"N\",4,5,\"D\",6\r\n"},
        {"text after a number's blank", "\"P\",\"M\",19 89,2,\"C\",3\r\n"},
        {"line feed inside", "\"P\",\"M\",1,2,\"C\nD\",3\r\n"},
        {"code 0 inside", "\"P\0X\",\"M\",1,2,\"C\",3\r\n"s},
        {"byte 26 inside", "\"P\",\"M\",1,2,\"C\",3\x1a\r\n\"Q\",\"N\",4,5,\"D\",6\r\n"},
        {"bare CR line ends", "\"P\",\"M\",1,2,\"C\",3\r\"Q\",\"N\",4,5,\"D\",6\r"},
        {"LF only", "\"P\",\"M\",1,2,\"C\",3\n\"Q\",\"N\",4,5,\"D\",6\n"},
        {"last line without its end", "\"P\",\"M\",1,2,\"C\",3\r\n\"Q\",\"N\",4,5,\"D\",6"},
        {"CR without LF at the end", "\"P\",\"M\",1,2,\"C\",3\r"},
        {"long line", "\"" + std::string(5000, 'x') + "\",\"M\",1,2,\"C\",3\r\n\"Q\",\"N\",4,5,\"D\",6\r\n"},
        {"lines longer than sixteen bytes, every length",
         [] {
             std::string s;
             for (int i = 0; i < 40; ++i) s += "\"" + std::string(i, 'p') + "\",\"M\",1,2,\"C\",3\r\n";
             return s;
         }()},
    };
    testing::TempDir dir;
    OneByteReads oneByte;
    for (const auto& [label, bytes] : files) {
        dir.write("CARDS.DAT", bytes);
        for (How how : {How::Raw, How::Converted}) {
            EXPECT_EQ(readAll("CARDS.DAT", systemFileSystem(), how), readAll("CARDS.DAT", oneByte, how))
                << label << (how == How::Raw ? " (raw)" : " (converted)");
        }
    }
}

}  // namespace
}  // namespace vantor
