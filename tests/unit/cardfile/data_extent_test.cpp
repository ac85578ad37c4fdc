// Where a file's data ends (the end-mark rule of card_line_format.h) and how
// the data splits into lines, as the writers see them before they touch a
// byte.
#include "cardfile/card_line_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "unit/cardfile/card_file_fixtures.h"

namespace vantor {
namespace {

using namespace std::string_literals;

// The end is the offset of the first byte 26, or the size if there is none, whichever kind of mark
// it is. The two flags are never both set in these cases, and both are false without a byte 26.
TEST(DataExtentOf, EndsAtTheFirstByteTwentySixAndTellsAnEndMarkFromOneInsideTheData) {
    struct Case {
        const char* label;
        std::string bytes;
        std::size_t end;
        bool endMark, markInside;
    };
    const std::string card = "\"A\",\"B\",1,2,\"C\",3\r\n";
    // The card is 19 bytes long, so a mark after it gives end 19. In the case with the mark inside
    // a field, the quote and the A come first, which gives end 2.
    const Case cases[] = {
        {"no byte 26", card, card.size(), false, false},
        {"nothing at all", "", 0, false, false},
        {"a byte 26 last", card + "\x1a", card.size(), true, false},
        {"only bytes 26 after it, however many", card + std::string(300, '\x1a'), card.size(), true, false},
        {"127 bytes of padding", card + "\x1a" + std::string(127, 'p'), card.size(), true, false},
        {"128 bytes of padding", card + "\x1a" + std::string(128, 'p'), card.size(), false, true},
        {"a line end in the padding", card + "\x1a" + "pad\r", card.size(), false, true},
        {"a line feed in the padding", card + "\x1a\x1a\n", card.size(), false, true},
        {"a card after it", card + "\x1a" + card, card.size(), false, true},
        {"a byte 26 inside a field", "\"A\x1a\",\"B\",1,2,\"C\",3\r\n", 2, false, true},
        {"a byte 26 first", "\x1a" + card, 0, false, true},
    };
    for (const Case& c : cases) {
        const DataExtent extent = dataExtentOf(c.bytes);
        EXPECT_EQ(extent.end, c.end) << c.label;
        EXPECT_EQ(extent.endMark, c.endMark) << c.label;
        EXPECT_EQ(extent.markInside, c.markInside) << c.label;
    }
}

// For "a\r\nb" the first span begins at 0, has its text end at 1 and ends at 3, and the second
// runs from 3 to 4, the size.
TEST(SplitLines, SplitsAsReadLineReadsAndCoversEveryByte) {
    // No case holds a byte 26, since readLine stops there and the two results could not be
    // compared over all bytes.
    const std::string cases[] = {
        "", "a\r\nb\r\n", "a\r\nb", "a\rb\r", "a\nb\r\n", "a\n\rb\r\n", "a\r\n\r\nb\r\n", "a\r\r\n",
        "a\r\n\nb", "a\0b\r\n\0"s, "a\r\0\nb"s, "a\n\n\rb\r\n", "a\n\r\rb", "\n", "\r\n",
    };
    testing::TempDir dir;
    for (const std::string& bytes : cases) {
        dir.write("T.DAT", bytes);
        std::vector<std::string> texts;
        std::size_t next = 0;
        for (const LineSpan& line : splitLines(bytes)) {
            // Each span must begin where the one before ended, so no byte is skipped or counted
            // twice.
            EXPECT_EQ(line.begin, next) << ::testing::PrintToString(bytes);
            EXPECT_LE(line.textEnd, line.end);
            std::string text = bytes.substr(line.begin, line.textEnd - line.begin);
            std::erase(text, '\0');   // readLine drops them
            texts.push_back(text);
            next = line.end;
        }
        // Together with the check on begin, this proves that the spans reach the last byte. Empty
        // input passes with no span at all.
        EXPECT_EQ(next, bytes.size()) << ::testing::PrintToString(bytes);
        EXPECT_EQ(texts, testing::linesOf("T.DAT")) << ::testing::PrintToString(bytes);
    }
}

}  // namespace
}  // namespace vantor
