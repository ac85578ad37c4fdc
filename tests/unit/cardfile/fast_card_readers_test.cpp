// The fast readers must give what the byte-by-byte reader gives: the same
// cards, the same failures at the same card and the same line positions, and
// to the writers the same data end and lines. One table of tricky files is
// read every way there is: readRawCard, readCard and the value alone on whole
// buffers, where the fast readers take what they accept, and on a file system
// that hands out one byte a read, which keeps every line on the byte-by-byte
// road; the statistics screen's totals pass and the search's, cut into small
// parts; and the writers' scans (dataExtentOf, splitLines, the rewrite's
// passes). The reference is the byte-by-byte reader one byte a read, its
// numbers converted by cardFromRaw; for the search, the walk card after card
// with readCard.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "cardfile/card_file.h"
#include "cardfile/card_line_reader.h"
#include "cardfile/fast_card_readers.h"
#include "cardfile/parallel_parts.h"
#include "cardfile/parallel_search.h"
#include "cardfile/parallel_totals.h"
#include "cardfile/rewrite_scan.h"
#include "common/failure.h"
#include "support/delegating_file_system.h"
#include "support/temp_dir.h"

namespace vantor {
namespace {

using namespace std::string_literals;

using testing::OneByteReads;

enum class How { Raw, Card, Value };

// One card as a reading gives it: its fields as texts (the six raw fields,
// the converted card's fields, or the value alone) or the failure, and where
// it lay.
struct Outcome {
    std::vector<std::string> fields;
    std::optional<FailureKind> failure;
    std::int64_t firstLine = 0, lastLine = 0;
    bool ownsLine = false;
    friend bool operator==(const Outcome&, const Outcome&) = default;
};

void PrintTo(const Outcome& o, std::ostream* os) {
    *os << ::testing::PrintToString(o.fields) << " failure " << (o.failure ? static_cast<int>(*o.failure) : -1)
        << " lines " << o.firstLine << "-" << o.lastLine << (o.ownsLine ? " owned" : "");
}

std::vector<std::string> cardFields(const CardRecord& c) {
    return {c.player, c.maker, std::to_string(c.year), std::to_string(c.number), c.condition,
            std::to_string(c.value.count())};
}

// To the end of the data: a card whose numbers overflow is taken all the
// same, so reading on past it compares the rest too.
std::vector<Outcome> readAll(const std::string& name, FileSystem& files, How how) {
    std::vector<Outcome> out;
    CardFile::Reader file = CardFile::openForReading(name, files);
    while (!file.atEnd()) {
        Outcome o;
        try {
            switch (how) {
            case How::Raw: {
                const RawCard c = file.readRawCard();
                o.fields = {c.player, c.maker, c.year, c.number, c.condition, c.value};
                break;
            }
            case How::Card: o.fields = cardFields(file.readCard()); break;
            case How::Value: {
                // The data ending inside the card is the reference's failure.
                const std::optional<Money> value = file.readCardValueUnlessCut();
                if (!value) throw cardCutShort();
                o.fields = {std::to_string(value->count())};
                break;
            }
            }
        } catch (const Failure& f) {
            o.failure = f.kind();
        }
        o.firstLine = file.lastCardFirstLine();
        o.lastLine = file.lastCardLastLine();
        o.ownsLine = file.lastCardOwnsLine();
        out.push_back(o);
        if (o.failure == FailureKind::InputPastEndOfFile) break;
    }
    return out;
}

// The reference outcome of each way, from the raw cards read byte by byte.
std::vector<Outcome> expected(const std::vector<Outcome>& raw, How how) {
    std::vector<Outcome> out;
    for (const Outcome& r : raw) {
        Outcome o = r;
        if (how != How::Raw && !r.failure) {
            o.fields.clear();
            try {
                const CardRecord c = cardFromRaw(RawCard{r.fields[0], r.fields[1], r.fields[2], r.fields[3],
                                                         r.fields[4], r.fields[5]});
                o.fields = how == How::Card ? cardFields(c) : std::vector{std::to_string(c.value.count())};
            } catch (const Failure& f) {
                o.failure = f.kind();
            }
        }
        out.push_back(o);
    }
    return out;
}

// A totals pass's outcome in a form that compares and prints.
struct TotalsOutcome {
    CardTotals::Stop stop = CardTotals::Stop::End;
    std::int64_t cards = 0;
    std::int64_t value = 0;
    std::optional<FailureKind> failure;
    friend bool operator==(const TotalsOutcome&, const TotalsOutcome&) = default;
};

void PrintTo(const TotalsOutcome& o, std::ostream* os) {
    *os << "stop " << static_cast<int>(o.stop) << " after " << o.cards << " cards, value " << o.value
        << " failure " << (o.failure ? static_cast<int>(*o.failure) : -1);
}

// What the statistics screen's reading gives, card after card, from the
// byte-by-byte reference: the count and sum before the first failure, the
// first card that brings the total to `maximum`, or the end.
TotalsOutcome referenceTotals(const std::vector<Outcome>& values, Money maximum) {
    TotalsOutcome out;
    Money total;
    for (const Outcome& o : values) {
        try {
            if (o.failure) throw Failure(*o.failure);
            const Money next = Money::fromCount(std::stoll(o.fields[0])) + total;
            if (next >= maximum) {
                out.stop = CardTotals::Stop::Maximum;
                break;
            }
            total = next;
            ++out.cards;
        } catch (const Failure& f) {
            out.stop = CardTotals::Stop::Failure;
            out.failure = f.kind();
            break;
        }
    }
    out.value = total.count();
    return out;
}

TotalsOutcome passTotals(const std::string& name, Money maximum, const TotalsPassOptions& options) {
    CardFile::Reader file = CardFile::openForReading(name);
    const CardTotals totals = file.totalCardValues(maximum, options);
    TotalsOutcome out{totals.stop, totals.cards, totals.value.count(), std::nullopt};
    if (totals.failure) {
        try {
            std::rethrow_exception(totals.failure);
        } catch (const Failure& f) {
            out.failure = f.kind();
        }
    }
    return out;
}

// The totals pass, cut into parts so small that a part begins after nearly
// every line end, read in turn and on threads, against the reference: the
// stop at the end, at a failure or at a byte 26 in whichever part it falls,
// and at a maximum set to each running total in turn, so that it is crossed
// in every part and right at the start of a part.
void expectSameTotals(const std::string& label, const std::vector<Outcome>& values) {
    std::vector<Money> maxima = {Money::fromCount(20'000'000'000'000)};
    Money running;
    for (const Outcome& o : values) {
        if (o.failure) break;
        try {
            running = Money::fromCount(std::stoll(o.fields[0])) + running;
        } catch (const Failure&) {
            break;
        }
        maxima.push_back(running);
        maxima.push_back(Money::fromCount(running.count() + 1));
    }
    // Long files: every running total of their first cards, and some later.
    if (maxima.size() > 24) {
        std::vector<Money> some(maxima.begin(), maxima.begin() + 12);
        for (std::size_t k = 12; k < maxima.size(); k += maxima.size() / 12) some.push_back(maxima[k]);
        maxima = some;
    }
    for (const Money maximum : maxima) {
        const TotalsOutcome want = referenceTotals(values, maximum);
        for (const std::size_t partBytes : {1, 2, 5, 13, 40, 97, 300}) {
            for (const unsigned threads : {1u, 3u}) {
                if (threads > 1 && partBytes != 1 && partBytes != 40) continue;
                // On threads, the joining thread reads again at once each part
                // the others have not finished, so that both roads are taken.
                const TotalsOutcome got =
                    passTotals("CARDS.DAT", maximum, {0, threads, partBytes, std::chrono::milliseconds(0)});
                ASSERT_EQ(got, want) << label << ": totals up to " << maximum.count() << " in parts of " << partBytes
                                     << " bytes, " << threads << " threads";
            }
        }
    }
}

// The writers' readings of the same bytes against the reference, read one
// byte a read: where the data ends (dataExtentOf, and the rewrite's scan in
// pieces), the lines (splitLines), and each line found again where it stands
// and by its text alone, as a removal finds the card it removes.
void expectSameScans(const std::string& label, const std::string& bytes, FileSystem& oneByte) {
    const int fd = oneByte.open("CARDS.DAT", O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    CardLineReader reference(oneByte, fd);
    std::vector<std::string> lines;
    while (!reference.atEnd()) lines.push_back(reference.readLine());
    const auto end = static_cast<std::size_t>(reference.offset());
    oneByte.close(fd);

    const DataExtent extent = dataExtentOf(bytes);
    ASSERT_EQ(extent.end, end) << label << ": dataExtentOf";
    const int scanned = systemFileSystem().open("CARDS.DAT", O_RDONLY, 0);
    ASSERT_GE(scanned, 0);
    const DataScan scan = scanData(systemFileSystem(), scanned, static_cast<off_t>(bytes.size()), -1, "scan");
    EXPECT_EQ(scan.end, static_cast<off_t>(end)) << label << ": scanData";
    EXPECT_EQ(scan.markInside, extent.markInside) << label << ": scanData";

    const std::string_view data = std::string_view(bytes).substr(0, end);
    const std::vector<LineSpan> spans = splitLines(data);
    std::vector<std::string> texts;
    for (const LineSpan& span : spans) {
        std::string text(data.substr(span.begin, span.textEnd - span.begin));
        std::erase(text, '\0');   // readLine drops them
        texts.push_back(text);
    }
    EXPECT_EQ(texts, lines) << label << ": splitLines";
    // A removal looks for the first lines of a file as it looks for any other.
    for (std::size_t k = 0; k < spans.size() && k < 64; ++k) {
        const LineSpan& span = spans[k];
        const std::string_view text = data.substr(span.begin, span.textEnd - span.begin);
        const auto place = lineAt(systemFileSystem(), scanned, static_cast<off_t>(span.begin), scan.end, text, "scan");
        EXPECT_TRUE(place && place->begin == span.begin && place->end == span.end) << label << ": lineAt, line " << k + 1;
        const auto same = std::count_if(spans.begin(), spans.end(), [&](const LineSpan& other) {
            return data.substr(other.begin, other.textEnd - other.begin) == text;
        });
        const auto only = onlyLineHolding(systemFileSystem(), scanned, scan.end, text, "scan");
        EXPECT_EQ(only.has_value(), same == 1) << label << ": onlyLineHolding, line " << k + 1;
        if (only && same == 1) {
            EXPECT_EQ(only->begin, span.begin) << label << ": onlyLineHolding, line " << k + 1;
        }
    }
    systemFileSystem().close(scanned);
}

// What a search walk meets: each card it stops at (a match, with where it
// lay and what a removal would be given, or a failure, which ends the walk)
// and at the end the record number and line of the last card read; the
// file's lines as counted at the start.
struct SearchStop {
    std::int64_t position = 0, lastLine = 0, lineBefore = 0;
    std::vector<std::string> fields;
    std::optional<FailureKind> failure;
    bool ownsLine = false;
    std::string shownBytes;
    std::optional<std::uint32_t> shownCrc;
    std::int64_t shownOffset = -1;
    friend bool operator==(const SearchStop&, const SearchStop&) = default;
};

void PrintTo(const SearchStop& s, std::ostream* os) {
    *os << "card " << s.position << " line " << s.lastLine << " after line " << s.lineBefore << " " << ::testing::PrintToString(s.fields) << " failure "
        << (s.failure ? static_cast<int>(*s.failure) : -1) << (s.ownsLine ? " owned " : " ")
        << ::testing::PrintToString(s.shownBytes) << " crc " << s.shownCrc.value_or(0) << " at " << s.shownOffset;
}

// The walk as the search screen makes it: card after card, or with the
// pass before every card read (`options`).
std::vector<SearchStop> searchWalk(SearchedField field, const std::string& folded,
                                   const std::optional<TotalsPassOptions>& options, std::int64_t& lines) {
    std::vector<SearchStop> stops;
    CardFile::Reader file = CardFile::openForReading("CARDS.DAT");
    file.keepTrackOfPlace();
    std::int64_t position = 0, lastLine = 0;
    if (!options) lines = CardFile::openForReading("CARDS.DAT").countLines();
    for (bool first = true;; first = false) {
        if (options) {
            const CardsPassed passed = file.passUnmatchedCards(field, folded, first, [] {}, *options);
            if (first) lines = passed.lines.value_or(-1);
            position += passed.cards;
            if (passed.cards > 0) lastLine = passed.lastCardLine;
        }
        SearchStop stop;
        if (file.atEnd()) {
            stop.position = position;
            stop.lastLine = stop.lineBefore = lastLine;
            stops.push_back(stop);
            return stops;
        }
        stop.position = ++position;
        stop.lineBefore = lastLine;
        try {
            const CardRecord card = file.readCard();
            lastLine = file.lastCardLastLine();
            if (!searchMatches(field == SearchedField::Player ? card.player : card.maker, folded)) continue;
            stop.fields = cardFields(card);
        } catch (const Failure& f) {
            stop.failure = f.kind();
            stops.push_back(stop);
            return stops;
        }
        stop.lastLine = lastLine;
        stop.ownsLine = file.lastCardOwnsLine();
        if (stop.ownsLine) {
            const ShownCard shown = file.lastCardShown();
            stop.shownBytes = shown.bytes;
            stop.shownCrc = shown.before;
            stop.shownOffset = shown.offset;
        }
        stops.push_back(stop);
    }
}

// The search's pass in parts so small that one begins after nearly every
// line end, from every card the walk stops at, against the walk card after
// card: a text that nearly every card holds, some that a few hold, and one
// that none holds.
void expectSameSearches(const std::string& label) {
    const std::vector<std::pair<SearchedField, std::string>> searches = {
        {SearchedField::Player, ""},         {SearchedField::Maker, "M"},
        {SearchedField::Player, "PLAYER 1"}, {SearchedField::Maker, "N"},
        {SearchedField::Player, "NOWHERE"},
    };
    for (const auto& [field, folded] : searches) {
        std::int64_t wantLines = 0;
        const auto want = searchWalk(field, folded, std::nullopt, wantLines);
        for (const std::size_t partBytes : {1, 2, 5, 13, 40, 97, 300}) {
            for (const unsigned threads : {1u, 3u}) {
                // A pass starts threads before every card read: on threads, parts of one byte alone.
                if (threads > 1 && partBytes != 1) continue;
                std::int64_t lines = 0;
                const TotalsPassOptions options{0, threads, partBytes, std::chrono::milliseconds(0)};
                const auto got = searchWalk(field, folded, options, lines);
                const std::string where = label + ": search for \"" + folded + "\" in parts of " +
                                          std::to_string(partBytes) + " bytes, " + std::to_string(threads) + " threads";
                ASSERT_EQ(lines, wantLines) << where;
                ASSERT_EQ(got, want) << where;
            }
        }
    }
}

// Reads `bytes` every way; a difference names the card where it begins.
void expectSameReadings(const std::string& label, const std::string& bytes) {
    testing::TempDir dir;
    dir.write("CARDS.DAT", bytes);
    OneByteReads oneByte;
    expectSameScans(label, bytes, oneByte);
    const auto raw = readAll("CARDS.DAT", oneByte, How::Raw);
    expectSameTotals(label, expected(raw, How::Value));
    expectSameSearches(label);
    for (How how : {How::Raw, How::Card, How::Value}) {
        const auto want = expected(raw, how);
        const char* const name = how == How::Raw ? "readRawCard" : how == How::Card ? "readCard" : "readCardValueUnlessCut";
        for (bool whole : {true, false}) {
            if (how == How::Raw && !whole) continue;   // the reference itself
            const auto got = readAll("CARDS.DAT", whole ? systemFileSystem() : oneByte, how);
            ASSERT_EQ(got.size(), want.size()) << label << ": " << name << (whole ? "" : ", one byte a read");
            for (std::size_t i = 0; i < got.size(); ++i) {
                ASSERT_EQ(got[i], want[i]) << label << ": " << name << (whole ? "" : ", one byte a read")
                                           << ", card " << i + 1;
            }
        }
    }
}

// Lines are followed by enough plain cards that each one is read with a
// full 64 bytes behind it in the buffer, as in a large file.
std::string withTail(const std::string& lines) {
    std::string s = lines;
    for (int i = 0; i < 3; ++i) s += "\"Player " + std::to_string(i) + "\",\"Maker\",1990,12,\"Mint\",1.5\r\n";
    return s;
}

TEST(FastCardReaders, TrickyLinesGiveWhatTheByteByByteReaderGives) {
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
        {"a value ending in LF, then CR LF CR LF", "\"LF\",\"Mk\",1,2,\"c\",4\n\r\n\r\n\"d\",\"e\",1,2,\"f\",5\r\n"},
        {"a number ending in LF, then a text field at a CR", ",,,\n\r\n\r9"},
        {"last line without its end", "\"P\",\"M\",1,2,\"C\",3\r\n\"Q\",\"N\",4,5,\"D\",6"},
        {"card cut short", "\"P\",\"M\",1,2,\"C\",3\r\n\"Q\",\"N\",4"},
        {"CR without LF at the end", "\"P\",\"M\",1,2,\"C\",3\r"},
        {"long line", "\"" + std::string(5000, 'x') + "\",\"M\",1,2,\"C\",3\r\n\"Q\",\"N\",4,5,\"D\",6\r\n"},
        {"lines longer than sixteen bytes, every length",
         [] {
             std::string s;
             for (int i = 0; i < 40; ++i) s += "\"" + std::string(i, 'p') + "\",\"M\",1,2,\"C\",3\r\n";
             return s;
         }()},
        {"lines of every length around 64 bytes",
         [] {
             std::string s;
             for (int i = 0; i < 50; ++i) s += "\"" + std::string(i, 'p') + "\",\"M\",1989,117,\"Mint\",1234.56\r\n";
             return s;
         }()},
    };
    for (const auto& [label, bytes] : files) {
        expectSameReadings(label, bytes);
        expectSameReadings(std::string(label) + ", followed by cards", withTail(bytes));
    }
}

// Each fast line reader on its own: where it accepts a line, it gives the
// fields the byte-by-byte reader gives and takes the line with its CR LF.
TEST(FastCardReaders, EachLineReaderAcceptsOnlyWhatItGivesRight) {
    struct Case {
        std::string line;
        bool formatted, programForm;   // which readers must accept it
    };
    const std::string pad = "\"Player\",\"Maker\",1990,12,\"Mint\",1.5\r\n\"Player\",\"Maker\",1990,12,\"Mint\",1.5\r\n";
    const std::vector<Case> cases = {
        {"\"J. Doe\",\"Acme\",1989,117,\"Mint\",12.5\r\n", true, true},
        {"\"J. Doe\",\"Acme\", 1989, 117,\"Mint\", 12.5\r\n", false, true},
        {"\"P\" , \"M\",1,2,\"C\",3\r\n", false, true},
        {"\"" + std::string(70, 'x') + "\",\"M\",1,2,\"C\",3\r\n", false, true},
        {"\"P\",\"M\",1,2,\"C\",3\r", false, false},
        {"\"P\",\"M\",1,2,\"C\",3\n", false, false},
        {"P,\"M\",1,2,\"C\",3\r\n", false, false},
        {"\"P\",\"M\",1,2,\"C\",3,\"X\"\r\n", false, false},
        {"\"P\0\",\"M\",1,2,\"C\",3\r\n"s, false, false},
    };
    for (const Case& c : cases) {
        const std::string held = c.line + pad;
        testing::TempDir dir;
        dir.write("CARDS.DAT", c.line);
        OneByteReads oneByte;
        CardFile::Reader file = CardFile::openForReading("CARDS.DAT", oneByte);
        const RawCard want = file.readRawCard();
        for (auto reader : {formattedCardLine, programFormCardLine, fastCardLine}) {
            CardLineFields fields;
            const std::size_t taken = reader(held, fields);
            const bool mustAccept = reader == formattedCardLine ? c.formatted
                                    : reader == programFormCardLine ? c.programForm
                                                                    : c.formatted || c.programForm;
#if !defined(__SSE2__)
            if (reader == formattedCardLine) continue;
#endif
            EXPECT_EQ(taken != 0, mustAccept) << ::testing::PrintToString(c.line);
            if (taken == 0) continue;
            EXPECT_EQ(taken, c.line.size());
            EXPECT_EQ((RawCard{std::string(fields.player), std::string(fields.maker), std::string(fields.year),
                               std::string(fields.number), std::string(fields.condition), std::string(fields.value)}),
                      want)
                << ::testing::PrintToString(c.line);
        }
    }
}

TEST(FastCardReaders, FixturesGiveWhatTheByteByByteReaderGives) {
    int seen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(VANTOR_FIXTURES)) {
        if (entry.path().extension() != ".dat") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        expectSameReadings(entry.path().filename().string(), bytes);
        ++seen;
    }
    EXPECT_GE(seen, 3);
}

// Lines put together from pieces of every kind the reader treats apart.
std::string randomFile(std::mt19937& random, int lines) {
    const auto pick = [&](const std::vector<std::string>& choices) {
        return choices[std::uniform_int_distribution<std::size_t>(0, choices.size() - 1)(random)];
    };
    const auto chance = [&](int percent) { return std::uniform_int_distribution<int>(0, 99)(random) < percent; };
    const std::vector<std::string> numbers = {
        "1989", "117", "0", "-3", "+12", "-0", "", "32767", "32768", "-32768", "-32769", "99999", "000001",
        "12345678901", "1988.5", "2.5", "&H7FF", "&HFFFF", "&O777", "&777", "1E3", "1D2", "1E30", "-1E-3",
        ".5", "5.", ".", "1.2.3", "12.5", "1234.56", "99999999", "9999999.9", "12345678.9", "0.00001",
        "123456789012.3456", "1234567890123", "1E300", "19 89", "1\"2", "1\t2", "abc", "-",
    };
    const std::vector<std::string> texts = {"", "Mint", "J. Doe", "Doe, J.", "12,5", " x ", "Near Mint 8.5"};
    const std::vector<std::string> blanks = {"", "", "", " ", "  "};
    const std::vector<std::string> ends = {"\r\n", "\r\n", "\r\n", "\r\n", "\r", "\n", "\n\r", "\r\r\n", ""};
    std::string file;
    for (int i = 0; i < lines; ++i) {
        // Most lines in the program's own form but for their numbers, so
        // that the odd numbers meet the fastest reading.
        const bool own = chance(60);
        const auto blank = [&] { return own ? std::string() : pick(blanks); };
        std::string line;
        const auto text = [&] {
            std::string t = pick(texts) + std::string(std::uniform_int_distribution<int>(0, 24)(random), 'a');
            line += blank() + (own || chance(95) ? "\"" + t + "\"" : t) + blank();
        };
        const auto number = [&] { line += blank() + pick(numbers) + blank(); };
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
        if (chance(3)) line += ",\"X\"";
        if (chance(3)) {
            const std::size_t at = std::uniform_int_distribution<std::size_t>(0, line.size())(random);
            line.insert(at, 1, pick({"\0"s, "\x1a", "\n", "\r", "\"", ","}).front());
        }
        file += line + (own ? "\r\n"s : pick(ends));
    }
    return file;
}

TEST(FastCardReaders, RandomLinesGiveWhatTheByteByByteReaderGives) {
    std::mt19937 random(20240611);
    for (int round = 0; round < 300; ++round) {
        expectSameReadings("random file " + std::to_string(round), randomFile(random, 40));
    }
}

// The value-only reader against the line reader it shortens: at every line
// start of random files and of lines around 64 bytes long, it takes exactly
// the lines formattedCardLine takes whose year and number are one to four
// digits and whose value shortDecimalMoney reads, and gives that value.
TEST(FastCardReaders, ValueReaderTakesTheLinesItCanReadAloneAndGivesTheirValue) {
    std::mt19937 random(1989);
    std::vector<std::string> files;
    for (int round = 0; round < 50; ++round) files.push_back(randomFile(random, 40));
    // Lines of the program's own form from 20 to 70 bytes long, their
    // numbers near the edges of what the reader takes.
    const std::vector<std::string> numbers = {"7", "19", "198", "1989", "19890", "0000", "-1", "+1", "1a", "1.5", ""};
    const std::vector<std::string> values = {"1", "12.5", "1234.56", "99999999", "9999999.9", ".5", "5.", ".",
                                             "1.2.3", "1.23456", ".0001", "12345678.9", "123456789", "1/2", "-1", ""};
    const auto pick = [&](const std::vector<std::string>& choices) {
        return choices[std::uniform_int_distribution<std::size_t>(0, choices.size() - 1)(random)];
    };
    for (int round = 0; round < 150; ++round) {
        std::string file;
        for (int i = 0; i < 40; ++i) {
            const std::string texts(std::uniform_int_distribution<std::size_t>(0, 44)(random), 'p');
            const std::size_t split = std::uniform_int_distribution<std::size_t>(0, texts.size())(random);
            file += "\"" + texts.substr(split) + "\",\"" + texts.substr(0, split / 2) + "\"," + pick(numbers) + "," +
                    pick(numbers) + ",\"" + texts.substr(0, split - split / 2) + "\"," + pick(values) + "\r\n";
        }
        files.push_back(file);
    }
    int taken = 0;
    for (const std::string& file : files) {
        for (std::size_t start = 0; start < file.size();) {
            const std::string_view held = std::string_view(file).substr(start);
            CardLineFields fields;
            const std::size_t whole = formattedCardLine(held, fields);
            std::optional<Money> want;
            if (whole != 0 && fewDigits(fields.year) && fewDigits(fields.number)) {
                want = shortDecimalMoney(fields.value, file.data());
            }
            Money value;
            const std::size_t got = formattedCardValue(held, value);
            const std::size_t next = held.find('\n');
            const std::string line(held.substr(0, next == std::string_view::npos ? held.size() : next + 1));
            ASSERT_EQ(got != 0, want.has_value()) << ::testing::PrintToString(line);
            if (want) {
                ASSERT_EQ(got, whole) << ::testing::PrintToString(line);
                ASSERT_EQ(value.count(), want->count()) << ::testing::PrintToString(line);
                ++taken;
            }
            start += line.size();
        }
    }
#if defined(__SSE2__)
    EXPECT_GT(taken, 200);
#endif
}

// Cards that end and begin on either side of a read of 64 KiB.
TEST(FastCardReaders, LargeFileGivesWhatTheByteByByteReaderGives) {
    std::mt19937 random(7);
    std::string file;
    for (int i = 0; i < 1500; ++i) {
        file += "\"Player " + std::to_string(i) + "\",\"Maker " + std::to_string(i % 37) + "\"," +
                std::to_string(1950 + i % 60) + "," + std::to_string(i % 1000) + ",\"Mint\"," +
                std::to_string(random() % 300000) + "." + std::to_string(random() % 100) + "\r\n";
    }
    file += randomFile(random, 20);
    expectSameReadings("large file", file);
}

// About 3 MB in parts of their real size, on four threads: the last card
// found with the record number and line count card after card gives, and
// the same past a card of five fields and a quote missing its end near the
// top, and past a byte 26 in the middle.
TEST(ParallelSearch, LargeFilesStopWhereTheWalkCardAfterCardStops) {
    const auto cards = [](int from, int to) {
        std::string s;
        for (int i = from; i < to; ++i) {
            s += "\"Player " + std::to_string(i) + "\",\"Maker " + std::to_string(i % 37) + "\",1990," +
                 std::to_string(i % 1000) + ",\"Mint\"," + std::to_string(i % 3000) + ".5\r\n";
        }
        return s;
    };
    constexpr int count = 60000;
    const std::vector<std::pair<const char*, std::string>> files = {
        {"plain", cards(0, count)},
        {"five fields", cards(0, 300) + "\"P\",\"M\",1,2,\"C\"\r\n" + cards(300, count)},
        {"quote missing its end", cards(0, 300) + "\"P,\"M\",1,2,\"C\",3\r\n" + cards(300, count)},
        {"byte 26", cards(0, 31000) + "\x1a" + cards(31000, count)},
    };
    for (const auto& [label, bytes] : files) {
        testing::TempDir dir;
        dir.write("CARDS.DAT", bytes);
        for (const std::string folded : {"PLAYER 59999", "PLAYER 3099", "PLAYER 5999"}) {
            std::int64_t wantLines = 0, lines = 0;
            const auto want = searchWalk(SearchedField::Player, folded, std::nullopt, wantLines);
            const auto got = searchWalk(SearchedField::Player, folded, TotalsPassOptions{0, 4, 0}, lines);
            EXPECT_EQ(lines, wantLines) << label;
            EXPECT_EQ(got, want) << label << ", " << folded;
        }
    }
}

// Ctrl+C while the pass works: what `look` raises ends it, every thread joined.
TEST(ParallelSearch, WhatTheLookRaisesStopsThePass) {
    std::string bytes;
    for (int i = 0; i < 60000; ++i) bytes += "\"Player\",\"Maker\",1990,1,\"Mint\",1.5\r\n";
    testing::TempDir dir;
    dir.write("CARDS.DAT", bytes);
    CardFile::Reader file = CardFile::openForReading("CARDS.DAT");
    struct Break {};
    EXPECT_THROW(file.passUnmatchedCards(SearchedField::Player, "NOWHERE", true, [] { throw Break{}; }, {0, 4, 0}),
                 Break);
}

}  // namespace
}  // namespace vantor
