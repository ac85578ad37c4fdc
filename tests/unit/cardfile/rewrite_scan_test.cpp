// The pass that writes a removal's or an edit's new file while it checks the
// old one, held to the plain rule on the whole file in memory: the data up to
// where reading stops, the shown card's line (as splitLines splits it) left
// out or replaced, every other byte as it was; and the lines it says it wrote
// are those CardLineReader::countLines reads in the result.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "cardfile/card_file.h"
#include "cardfile/rewrite_scan.h"
#include "common/failure.h"
#include "support/delegating_file_system.h"
#include "support/temp_dir.h"

namespace vantor {
namespace {

using testing::TempDir;

const std::string card = "\"Ann\",\"Acme\",1990,1,\"Mint\",1";

// The cards a reading shows, as a removal would get each of them.
std::vector<ShownCard> shownCards(const std::string& name) {
    std::vector<ShownCard> shown;
    CardFile::Reader in = CardFile::openForReading(name);
    in.keepTrackOfPlace();
    try {
        while (!in.atEnd()) {
            if (!in.readRawCardUnlessCut()) break;
            if (in.lastCardOwnsLine()) shown.push_back(in.lastCardShown());
        }
    } catch (const Failure&) {
        // what follows a card the reader refuses is never shown
    }
    return shown;
}

// What the new file must hold: the old data with the line at `offset`
// changed.
std::string expectedAfter(const std::string& old, std::size_t offset, const std::optional<std::string>& replacement) {
    const std::string data = old.substr(0, dataExtentOf(old).end);
    for (const LineSpan& line : splitLines(data)) {
        if (line.begin != offset) continue;
        return data.substr(0, line.begin) + (replacement ? *replacement + "\r\n" : "") + data.substr(line.end);
    }
    ADD_FAILURE() << "no line begins at " << offset;
    return {};
}

std::int64_t linesOf(const std::string& name) {
    CardFile::Reader in = CardFile::openForReading(name);
    return in.countLines();
}

struct Outcome {
    std::string bytes;
    std::int64_t lines = -1;
    std::optional<FailureKind> failure;
    std::size_t read = 0;   // bytes read from the old file
};

class CountedReads final : public testing::DelegatingFileSystem {
public:
    std::size_t read = 0;
    ssize_t pread(int fd, void* b, std::size_t n, off_t o) override {
        const ssize_t got = real().pread(fd, b, n, o);
        if (got > 0) read += static_cast<std::size_t>(got);
        return got;
    }
};

// copyChangingLine from OLD.DAT into NEW.DAT, as replaceCard runs it.
Outcome copyChanging(const TempDir& dir, const ShownCard& shown, const std::optional<std::string>& replacement,
                     std::size_t crcAsideFrom = 8 << 20) {
    CountedReads files;
    const int from = ::open(dir.file("OLD.DAT").c_str(), O_RDONLY);
    const int to = ::open(dir.file("NEW.DAT").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const off_t size = ::lseek(from, 0, SEEK_END);
    Outcome outcome;
    try {
        outcome.lines = copyChangingLine(files, from, size, to, ShownLine{shown.bytes, shown.before, shown.offset},
                                         replacement, "test", crcAsideFrom);
    } catch (const Failure& failure) {
        outcome.failure = failure.kind();
    }
    ::close(from);
    ::close(to);
    outcome.bytes = dir.read("NEW.DAT");
    outcome.read = files.read;
    return outcome;
}

// Every card of the file removed, and replaced, one at a time; how many
// cards it had.
std::size_t checkEveryCard(const TempDir& dir, const std::string& old, const std::string& what) {
    dir.write("OLD.DAT", old);
    const std::vector<ShownCard> cards = shownCards("OLD.DAT");
    for (const ShownCard& shown : cards) {
        for (const std::optional<std::string>& replacement : {std::optional<std::string>(), std::optional(card)}) {
          // The CRC-32 before the line taken in the pass, and on a thread aside.
          for (const std::size_t crcAsideFrom : {std::size_t{8} << 20, std::size_t{0}}) {
            const std::string where = what + ", the card at " + std::to_string(shown.offset) +
                                      (replacement ? " replaced" : " removed") + (crcAsideFrom == 0 ? " (aside)" : "");
            const Outcome outcome = copyChanging(dir, shown, replacement, crcAsideFrom);
            if (dataExtentOf(old).markInside) {
                EXPECT_EQ(outcome.failure, FailureKind::FileCorrupted) << where;
                continue;
            }
            if (outcome.failure) {
                ADD_FAILURE() << where << ": " << static_cast<int>(*outcome.failure);
                continue;
            }
            EXPECT_EQ(outcome.bytes, expectedAfter(old, static_cast<std::size_t>(shown.offset), replacement)) << where;
            EXPECT_EQ(outcome.lines, linesOf("NEW.DAT")) << where;
            // One pass: the line read at its place, the data once, what
            // follows a byte 26 once more; only a line that the end mark
            // ends is looked for the careful way.
            const std::size_t dataEnd = dataExtentOf(old).end;
            if (static_cast<std::size_t>(shown.offset) + shown.bytes.size() < dataEnd || dataEnd == old.size()) {
                EXPECT_LE(outcome.read, old.size() + (old.size() - dataEnd) + shown.bytes.size() + 2) << where;
            }
          }
        }
    }
    return cards.size();
}

std::string repeated(const std::string& bytes, int times) {
    std::string all;
    for (int i = 0; i < times; ++i) all += bytes;
    return all;
}

// A card, then bytes of every kind the lines are counted over: line ends
// of every kind, codes 0, cards, runs shorter and longer than the 64 bytes
// counted at once; at times an end mark with padding. Whatever the reader
// makes of what follows, the first card is shown.
std::string randomFile(std::mt19937& random) {
    static const std::vector<std::string> pieces = {card, "\r\n", "\r\n", "\r", "\n", "\n\r", std::string(1, '\0'), "x"};
    std::string bytes = card + "\r\n";
    const int count = std::uniform_int_distribution<int>(0, 150)(random);
    for (int i = 0; i < count; ++i) {
        if (random() % 5 == 0) bytes += std::string(random() % 100, 'y');
        else bytes += pieces[random() % pieces.size()];
    }
    switch (random() % 4) {
    case 0: bytes += "\x1a"; break;
    case 1: bytes += "\x1a" + std::string(random() % 200, 'p'); break;
    default: break;
    }
    return bytes;
}

TEST(CopyChangingLine, TheNewFileIsTheOldWithOneLineChangedAndItsLinesCounted) {
    TempDir dir;
    const std::string ended = card + "\r\n";
    const std::vector<std::pair<std::string, std::string>> files = {
        {"one card", ended},
        {"one card without its line end", card},
        {"cards", ended + ended + ended},
        {"the last card without its line end", ended + ended + card},
        {"an end mark", ended + ended + "\x1a"},
        {"an end mark and padding", ended + ended + "\x1a" + std::string(100, 'p')},
        {"an end mark right after the text", ended + card + "\x1a"},
        {"lone line ends around it", "\r" + ended + "\n" + ended + "\n\r" + ended + "\r\n\n"},
        {"a lone carriage return before a line feed", "x\r" + ended + "\n" + ended},
        {"a line feed that ends nothing, then a carriage return", ended + "\n\r\r" + ended},
        {"long lines between", std::string(200, 'y') + "\r\n" + ended + std::string(63, 'z') + "\n\r\n" + ended},
        // The first card's removal leaves what follows it, counted 64 bytes
        // at a time from its start.
        {"64 bytes after the first card that end with a line end", ended + std::string(62, 'y') + "\r\n"},
        {"a carriage return in the same place of every 16 bytes", ended + repeated(std::string(14, 'y') + "\r\n", 400)},
    };
    for (const auto& [what, bytes] : files) checkEveryCard(dir, bytes, what);

    std::mt19937 random(2027);
    std::size_t cards = 0;
    for (int i = 0; i < 300; ++i) cards += checkEveryCard(dir, randomFile(random), "random file " + std::to_string(i));
    EXPECT_GT(cards, 400u);   // more than the first card of each
}

// The pass reads in pieces of a mebibyte: a line cut by the third piece's
// end, and a line end cut between its carriage return and its line feed.
TEST(CopyChangingLine, ALineAcrossThePiecesOfTheReading) {
    TempDir dir;
    const std::string ended = card + "\r\n";
    for (const std::size_t cut : {std::size_t{10}, card.size(), card.size() + 1}) {
        // The second line's card begins `cut` bytes before the first piece ends.
        const std::string bytes = std::string((std::size_t{3} << 20) - cut - 2, 'f') + "\r\n" + ended + ended + "\x1a";
        checkEveryCard(dir, bytes, "cut " + std::to_string(cut));
    }
}

// Found elsewhere when the bytes before it changed; refused when it is
// gone or the data holds a byte 26 inside it.
TEST(CopyChangingLine, WhereThePlaceDoesNotHold) {
    TempDir dir;
    const std::string bob = "\"Bob\",\"Best\",1991,2,\"Good\",2";
    dir.write("OLD.DAT", card + "\r\n" + bob + "\r\n");
    const ShownCard shownBob = shownCards("OLD.DAT").at(1);

    dir.write("OLD.DAT", "\"Cy\",\"C\",1,2,\"C\",3\r\n" + bob + "\r\n" + card + "\r\n");
    Outcome outcome = copyChanging(dir, shownBob, std::nullopt);
    EXPECT_FALSE(outcome.failure);
    EXPECT_EQ(outcome.bytes, "\"Cy\",\"C\",1,2,\"C\",3\r\n" + card + "\r\n");
    EXPECT_EQ(outcome.lines, 2);

    dir.write("OLD.DAT", card + "\r\n" + bob + "X\r\n");
    EXPECT_EQ(copyChanging(dir, shownBob, std::nullopt).failure, FailureKind::CardChanged);

    dir.write("OLD.DAT", card + "\r\n" + bob + "\r\n\x1a" + card + "\r\n");
    EXPECT_EQ(copyChanging(dir, shownBob, std::nullopt).failure, FailureKind::FileCorrupted);
}

}  // namespace
}  // namespace vantor
