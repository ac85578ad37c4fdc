// The line rule (card_line_format.h) as the tracker applies it, byte by byte:
// which carriage return ends a line, which line feed belongs to the line end
// before it, and on which line each byte lies.
#include "cardfile/card_line_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace vantor {
namespace {

using namespace std::string_literals;

TEST(LineTracker, EndsLinesByTheLineRule) {
    // One mark a byte: 'E' a carriage return that ended a line, 'T' the line
    // feed of a line end, '.' any other byte.
    struct Case {
        std::string bytes;
        std::string marks;
        std::int64_t nextLine;   // the line the next byte would belong to
        bool atLineStart;
    };
    const Case cases[] = {
        {"a\r\nb", ".ET.", 2, false},
        {"a\rb\r", ".E.E", 3, true},          // a carriage return alone ends a line
        {"a\nb\r\n", "...ET", 2, true},       // a lone line feed stays in the line
        {"a\n\rb\r\n", "....ET", 2, true},    // and so does a carriage return right after it
        {"a\n\n\rb", ".....", 1, false},
        {"a\n\r\rb", "...E.", 2, false},
        {"a\r\r\n", ".EET", 3, true},
        {"\r\n\n", "ET.", 2, false},          // a line feed after a whole line end is lone
        {"a\r\0\nb"s, ".E...", 2, false},     // a code 0 between them parts them
        {"", "", 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        LineTracker tracker;
        std::string marks;
        for (const char byte : c.bytes) {
            const std::int64_t before = tracker.line;
            tracker.consume(static_cast<unsigned char>(byte));
            marks += tracker.endedLine ? 'E' : tracker.lineEndTail ? 'T' : '.';
            // A line end's bytes lie on the line they end.
            EXPECT_EQ(tracker.lineOfLast, tracker.lineEndTail ? before - 1 : before);
        }
        EXPECT_EQ(marks, c.marks);
        EXPECT_EQ(tracker.line, c.nextLine);
        EXPECT_EQ(tracker.atLineStart(), c.atLineStart);
    }
}

}  // namespace
}  // namespace vantor
