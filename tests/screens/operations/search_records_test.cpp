/*
 * Runs SearchRecords from end to end on a real data file with scripted keys, then checks what the
 * user would see and what the file holds. A Session owns the temporary directory and the harness:
 * keys are queued before the search starts, and the search runs until it returns or needs a key
 * that was not queued. That boolean is how a test tells a finished search from one still waiting.
 * The browse is rebuilt afterwards from the recorded terminal frames, since the final screen shows
 * just the last state. The later tests cover removal, editing, file faults and files large enough
 * to skip through.
 */
#include "operations/search_records.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/failure.h"
#include "support/fakes.h"
#include "support/faulty_file_system.h"

namespace vantor {
namespace {

using testing::Harness;
using testing::padded;
using testing::rowColours;
using testing::spanColours;
using testing::TempDir;

// The values 1, 20 and 300 make each running total name the cards that were viewed: 21 is Ann and
// Bob, 301 is Ann and Cy, 321 is all three.
const std::string ann = "\"Ann Abel\",\"Acme\",1981,1,\"Mint\",1\r\n";
const std::string bob = "\"Bob Bell\",\"Bowman\",1982,2,\"Fair\",20\r\n";
const std::string cy = "\"Cy Cole\",\"Acme\",1983,3,\"Poor\",300\r\n";
const std::string doe = "\"J. Doe\",\"Acme\",1989,117,\"Mint\",12.5\r\n";
// Exactly 55 characters, leading blank included. Session::shown takes a frame for a card when row
// 17 starts with this text, so a change of wording on the screen must be made here too.
const std::string keyLine = " [ENTER]=Next record / [R]=Remove / [E]=Edit / [Q]=Quit";

// Strips blanks and nothing else, so a CR LF inside a player's name survives and can be compared.
// Text of blanks alone gives an empty string; without the early return, substr would throw on
// npos.
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// One run of the search on its own data file.
struct Session {
    TempDir dir;
    Harness h;

    // Writes the data file, scripts the keys and runs the search; true when it
    // stopped waiting for a key the test did not script.
    bool run(const std::string& bytes, const std::string& keys) {
        // The file has to exist before the keys are played, because the search reads it within the
        // same call.
        dir.write("VANTOR.DAT", bytes);
        return more(keys);
    }
    // Runs the search on the file as it is.
    bool more(const std::string& keys) {
        // Typing an empty string adds nothing, so a test can queue special keys itself and then
        // call this with "".
        h.terminal.type(keys);
        return h.runUntilIdle([&] { SearchRecords(h.program); });
    }
    std::string data() const { return dir.read("VANTOR.DAT"); }

    // Every card the browse showed with its keys, in order, as "record total
    // player". The frames sent while one card stays on the screen (the
    // "Searching . . ." that follows Enter) count once.
    std::vector<std::string> shown() const {
        // Works from the frames sent to the terminal, so a card that was replaced long before the
        // end is still listed.
        std::vector<std::string> out;
        std::optional<std::string> last;
        for (const Frame& f : h.terminal.frames) {
            if (Harness::rowOf(f.page, 17, 1, int(keyLine.size())) != keyLine) {
                // A frame without the key line ends the card's stay. If the same card then comes
                // back with the same number and total, it is listed again instead of being folded
                // into its earlier showing.
                last.reset();
                continue;
            }
            // Columns 17 to 29 hold the record number, up to the total's label at column 30; the
            // amount starts at column 58.
            std::string card = trimmed(Harness::rowOf(f.page, 8, 17, 29)) + " " +
                               trimmed(Harness::rowOf(f.page, 8, 58, 80));
            const std::string player = trimmed(Harness::rowOf(f.page, 10, 14, 80));
            // A card with an empty player is listed as number and total alone, such as "4 $3.00",
            // with no trailing blank.
            if (!player.empty()) card += " " + player;
            if (last == card) continue;
            last = card;
            out.push_back(card);
        }
        return out;
    }

    // Whether the pop-up ever showed this text.
    bool prompted(const std::string& text) const {
        // The text must include its leading blanks, since the comparison starts at column 25. The
        // 29 characters of the "Save Edited Record" question, for example, are compared with
        // columns 25 to 53.
        for (const Frame& f : h.terminal.frames)
            if (Harness::rowOf(f.page, 12, 25, 24 + static_cast<int>(text.size())) == text) return true;
        return false;
    }

    // The end screen sounds 1500 Hz, so the absence of that tone shows that a search ended without
    // reaching it.
    bool toneOf(int hertz) const {
        for (const auto& tone : h.speaker.tones)
            if (tone.hertz == hertz) return true;
        return false;
    }
};

using Cards = std::vector<std::string>;

TEST(SearchRecords, AsksForTheCategoryUntilItIsOneOrTwo) {
    Session s;
    // Five answers: "3", "12", "a" and an empty line are refused, and " 2 " is accepted with its
    // blanks. The run then stops at the question for the search string.
    ASSERT_TRUE(s.run(ann, "3\r12\ra\r\r 2 \r"));
    const Page& p = s.h.screen();
    EXPECT_EQ(s.h.row(25), padded("Enter search category and content..."));
    EXPECT_TRUE(rowColours(p, 25, 1, 80, 7, 1));

    const std::vector<std::string> rows = {
        "",
        "Select a search category:",
        "",
        "  1) Search by Player",
        "  2) Search by Maker",
        "",
        "Category (1-2):  3",
        "Category (1-2):  12",
        "Category (1-2):  a",
        "Category (1-2):  ",
        "Category (1-2):   2",
        "",
        "[ENTER] alone to search All",
        "Enter string to be searched for:  ",
    };
    // Entry 0 is row 5, so the five category questions stand on rows 11 to 15: a refused answer
    // stays visible and the question is repeated one row below.
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(s.h.row(5 + int(i)), padded(rows[i])) << 5 + i;
    EXPECT_TRUE(spanColours(p, {
        {6, 1, 25, 15, 0},
        {8, 1, 21, 11, 0},
        {9, 1, 20, 11, 0},
        {11, 1, 18, 15, 0},
        {17, 1, 27, 7, 0},
        {18, 1, 34, 14, 0},
    }));
}

TEST(SearchRecords, ShowsEachCardWithItsNumberAndTheRunningTotal) {
    Session s;
    // Category 1 with an empty search string browses the cards, and the run stops at the first
    // one, before Bob is added to the total.
    ASSERT_TRUE(s.run(doe + bob, "1\r\r"));
    const Harness& h = s.h;
    const Page& p = h.screen();
    EXPECT_EQ(h.row(8), "Record Number :  1 " + std::string(10, ' ') + "Total Value viewed records: " +
                            std::string(13, ' ') + "$12.50    ");
    EXPECT_TRUE(spanColours(p, {
        {8, 1, 19, 7, 0},
        {8, 30, 57, 15, 0},
        {8, 58, 76, 11, 0},
    }));
    EXPECT_EQ(h.row(9), std::string(80, '.'));
    EXPECT_TRUE(rowColours(p, 9, 1, 80, 7, 0));
    EXPECT_EQ(h.row(10), padded("Player     : J. Doe"));
    EXPECT_EQ(h.row(11), padded("Maker      : Acme"));
    EXPECT_EQ(h.row(12), padded("Year       : 1989"));
    EXPECT_EQ(h.row(13), padded("Number     : 117"));
    EXPECT_EQ(h.row(14), padded("Condition  : Mint"));
    EXPECT_EQ(h.row(15), padded("Value :$" + std::string(10, ' ') + "12.50"));
    for (int r = 10; r <= 15; ++r) {
        // The label's colour ends one column earlier for the year and the number, because those
        // print with a blank on either side in the value's colour: " 1989 " fills columns 13 to
        // 18, while a player's name starts at column 14.
        const int labelEnd = (r == 12 || r == 13) ? 12 : (r == 15 ? 9 : 13);
        EXPECT_TRUE(rowColours(p, r, 1, labelEnd, 14, 0)) << r;
    }
    EXPECT_TRUE(spanColours(p, {
        {10, 14, 19, 15, 0},
        {12, 13, 18, 15, 0},
        {15, 10, 23, 15, 0},
    }));
    EXPECT_EQ(h.row(16), std::string(80, '.'));
    EXPECT_TRUE(rowColours(p, 16, 1, 80, 7, 0));
    EXPECT_EQ(h.row(17), padded(keyLine));
    EXPECT_TRUE(rowColours(p, 17, 1, 55, 12, 0));
    EXPECT_EQ(h.row(18), padded(""));
    EXPECT_EQ(h.row(25), std::string(80, '\xDB'));
    EXPECT_TRUE(rowColours(p, 25, 1, 80, 1, 0));

    EXPECT_EQ(s.shown(), (Cards{"1 $12.50 J. Doe"}));
}

TEST(SearchRecords, KeysOtherThanEnterERAndQAreDropped) {
    Session s;
    s.dir.write("VANTOR.DAT", doe + bob);
    // The first two Enters answer the category and the search string; "x" and the blank are the
    // first keys that reach the card.
    s.h.terminal.type("1\r\rx ");
    s.h.terminal.pressExtended(scan::Down);
    // Ins and PgDn send 0 and the codes of R and Q.
    s.h.terminal.pressExtended(scan::Ins);
    s.h.terminal.pressExtended(scan::PgDn);
    // Escape is dropped as well, and the Enter after it moves on. Bob's card appearing second
    // proves that none of the earlier keys removed, edited or quit.
    s.h.terminal.type("\x1B\r");
    ASSERT_TRUE(s.more(""));
    EXPECT_EQ(s.shown(), (Cards{"1 $12.50 J. Doe", "2 $32.50 Bob Bell"}));
    EXPECT_EQ(s.data(), doe + bob);
}

TEST(SearchRecords, MatchesTheChosenFieldFoldingOnlyAToZ) {
    // The second card has no maker and the fourth no player, so an empty search string leaves out
    // a different card in each category.
    const std::string file = "\"SMITH\",\"Acme\",1,1,\"M\",1\r\n"
                             "\"Blacksmith\",\"\",2,2,\"M\",1\r\n"
                             "\"M\x9Aller\",\"Smithson\",3,3,\"M\",1\r\n"
                             "\"\",\"Bowman\",4,4,\"M\",1\r\n";
    struct Case {
        std::string category, text;
        Cards shown;
    };
    // The record number counts the cards in the file, while the total adds the viewed ones:
    // searching makers for "SMITH" passes two cards and shows "3 $1.00". The byte 0x9A matches
    // itself, but 0x81 does not match it, although code page 437 has them as the two cases of one
    // letter.
    const std::vector<Case> cases = {
        {"1", "smith", {"1 $1.00 SMITH", "2 $2.00 Blacksmith"}},
        {"1", "", {"1 $1.00 SMITH", "2 $2.00 Blacksmith", "3 $3.00 M\x9Aller"}},
        {"1", "m\x81ller", {}},
        {"1", "m\x9A", {"3 $1.00 M\x9Aller"}},
        {"2", "", {"1 $1.00 SMITH", "3 $2.00 M\x9Aller", "4 $3.00"}},
        {"2", "SMITH", {"3 $1.00 M\x9Aller"}},
    };
    for (const Case& c : cases) {
        Session s;
        // Eight more Enters are enough to pass the cards and the end prompt in each case, so the
        // search must have returned.
        EXPECT_FALSE(s.run(file, c.category + "\r" + c.text + "\r" + std::string(8, '\r')));
        EXPECT_EQ(s.shown(), c.shown) << c.category << " " << c.text;
    }
}

TEST(SearchRecords, EndScreenShowsNoMoreMatchesOnlyAfterTheFileSLastLine) {
    struct Case {
        const char* name;
        std::string keys;
        bool noMoreMatches;
    };
    // The keys follow the category and the empty search string, so the first one acts on Ann's
    // card. In the edit case six Enters keep the six fields and "n" declines the save.
    const std::vector<Case> cases = {
        {"Enter on the last card", "\r\r\r", true},
        {"Q on the last card", "\r\rq", true},
        {"Q on an earlier card", "\rQ", false},
        {"declined removal of the last card", "\r\rRn", true},
        {"declined edit of the last card", "\r\rE\r\r\r\r\r\rn", true},
    };
    for (const Case& c : cases) {
        Session s;
        ASSERT_TRUE(s.run(ann + bob + cy, "1\r\r" + c.keys)) << c.name;
        const Harness& x = s.h;
        const Page& p = x.screen();
        if (c.noMoreMatches) {
            EXPECT_EQ(x.row(17), padded("** No More Matches **")) << c.name;
            EXPECT_TRUE(rowColours(p, 17, 1, 21, 12, 0, true)) << c.name;
            EXPECT_EQ(x.row(18), padded("")) << c.name;
        } else {
            EXPECT_EQ(x.row(17), padded("")) << c.name;
            // Quitting early leaves the card on the screen and clears just the key line, which is
            // how the user sees that the file was not read to its end.
            EXPECT_EQ(x.row(10), padded("Player     : Bob Bell")) << c.name;
        }
        EXPECT_EQ(x.row(19), padded("")) << c.name;
        EXPECT_EQ(x.row(25), padded("Press Enter to return to main menu...")) << c.name;
        EXPECT_TRUE(rowColours(p, 25, 1, 80, 7, 1)) << c.name;
        ASSERT_FALSE(x.speaker.tones.empty());
        EXPECT_EQ(x.speaker.tones.back().hertz, 1500) << c.name;
        EXPECT_NEAR(x.speaker.tones.back().seconds, 1 / 18.2, 1e-9);
        // The end screen opens the viewport to the full 25 rows, unlike the return after a saved
        // edit of the last card, which leaves it at 5 to 23.
        EXPECT_EQ(x.console.viewportFirst(), 1);
        EXPECT_EQ(x.console.viewportLast(), 25);
        EXPECT_EQ(s.data(), ann + bob + cy) << c.name;
    }
}

TEST(SearchRecords, ReturnsAfterTheEndPrompt) {
    Session s;
    // The third Enter leaves the only card. The end prompt then takes a whole line, so "ignored"
    // has no effect until its Enter.
    EXPECT_FALSE(s.run(ann, "1\r\r\rignored\r"));
    EXPECT_EQ(s.data(), ann);
}

TEST(SearchRecords, ReportsNothingFound) {
    // An empty file and a file without a match give the same message.
    for (const std::string& file : {std::string(), bob}) {
        Session s;
        ASSERT_TRUE(s.run(file, "1\rAbel\r"));
        const Harness& x = s.h;
        EXPECT_EQ(x.row(5), padded(" Abel"));
        EXPECT_TRUE(rowColours(x.screen(), 5, 1, 5, 10, 0));
        EXPECT_EQ(x.row(6), padded(" not found in VANTOR.DAT database"));
        EXPECT_TRUE(rowColours(x.screen(), 6, 1, 33, 12, 0));
        for (int r = 7; r <= 23; ++r) EXPECT_EQ(x.row(r), padded("")) << r;
        EXPECT_EQ(x.row(25), padded("Press Enter to return to main menu..."));
        EXPECT_EQ(x.speaker.tones.back().hertz, 1500);
    }
}

// Typed glyphs whose bytes are control codes' (♀ 12, • 7, ○ 9, ♂ 11) are
// text: the "not found" line draws them and does not clear, ring or move.
TEST(SearchRecords, TheSearchTextIsEchoedAsItsGlyphs) {
    for (const std::uint8_t glyph : {12, 7, 9, 11}) {
        Session s;
        s.dir.write("VANTOR.DAT", ann);
        s.h.terminal.type("1\rx");
        // Pressed as a typed glyph, so that the byte arrives as text and not as a control key.
        s.h.terminal.press(Key::typed(glyph));
        s.h.terminal.type("y\r");
        ASSERT_TRUE(s.h.runUntilIdle([&] { SearchRecords(s.h.program); }));
        const std::string text = std::string(" x") + static_cast<char>(glyph) + "y";
        EXPECT_EQ(s.h.row(5), padded(text)) << int(glyph);
        EXPECT_TRUE(rowColours(s.h.screen(), 5, 1, 4, 10, 0)) << int(glyph);
        EXPECT_EQ(s.h.row(6), padded(" not found in VANTOR.DAT database")) << int(glyph);
        // Byte 7 would ring the bell if it were sent to the terminal as a control code instead of
        // being drawn.
        EXPECT_EQ(s.h.terminal.bells, 0) << int(glyph);
    }
}

TEST(SearchRecords, RemovingACardRewritesTheFileWithoutItAndStartsAgain) {
    struct Case {
        const char* name;
        std::string keys;
        std::string file;
        Cards shown;
    };
    // After a removal the browse starts again at the first card with the total at zero. In the
    // first case Bob is therefore "1 $20.00", not "2 $21.00". The last case answers the question
    // with Enter alone, which counts as yes.
    const std::vector<Case> cases = {
        {"first", "Ry\r\r\r", bob + cy, {"1 $1.00 Ann Abel", "1 $20.00 Bob Bell", "2 $320.00 Cy Cole"}},
        {"middle", "\rRY\r\r\r", ann + cy,
         {"1 $1.00 Ann Abel", "2 $21.00 Bob Bell", "1 $1.00 Ann Abel", "2 $301.00 Cy Cole"}},
        {"last, Enter answering", "\r\rR\r\r\r\r", ann + bob,
         {"1 $1.00 Ann Abel", "2 $21.00 Bob Bell", "3 $321.00 Cy Cole", "1 $1.00 Ann Abel",
          "2 $21.00 Bob Bell"}},
    };
    for (const Case& c : cases) {
        Session s;
        EXPECT_FALSE(s.run(ann + bob + cy, "1\r\r" + c.keys)) << c.name;
        EXPECT_EQ(s.data(), c.file) << c.name;
        EXPECT_EQ(s.shown(), c.shown) << c.name;
        EXPECT_TRUE(s.prompted("      Remove Entry? (Y/n)")) << c.name;
    }
}

TEST(SearchRecords, RemovingTheOnlyCardLeavesAnEmptyFile) {
    Session s;
    ASSERT_TRUE(s.run(ann, "1\r\rRy"));
    EXPECT_EQ(s.data(), "");
    EXPECT_EQ(s.h.row(10), padded("Saving Changes . . ."));
    EXPECT_TRUE(rowColours(s.h.screen(), 10, 1, 20, 15, 0, true));
    // The restart finds an empty file, yet the screen ends as after a browse: rows 5 and 6 stay
    // blank instead of carrying the "not found" message.
    EXPECT_EQ(s.h.row(17), padded("** No More Matches **"));
    EXPECT_EQ(s.h.row(5), padded(""));
    EXPECT_EQ(s.h.row(6), padded(""));
}

TEST(SearchRecords, DecliningTheRemovalGoesOnToTheNextCard) {
    Session s;
    ASSERT_TRUE(s.run(ann + bob, "1\r\rRn"));
    // Declining does not restart the browse, so the number and the total carry on: 1 plus 20 is
    // 21.
    EXPECT_EQ(s.shown(), (Cards{"1 $1.00 Ann Abel", "2 $21.00 Bob Bell"}));
    EXPECT_EQ(s.data(), ann + bob);
}

TEST(SearchRecords, UnchangedEditOfTheLastCardSavesTheEditedLineAndReturnsAtOnce) {
    Session s;
    // Six Enters keep the six fields and "y" saves. The search returns without asking for another
    // key, so there is no end prompt to answer.
    EXPECT_FALSE(s.run(doe, "1\r\rE\r\r\r\r\r\ry"));
    // Saving writes the line anew even when no field changed: the numbers come back with a leading
    // blank, so the file differs from the one read.
    EXPECT_EQ(s.data(), "\"J. Doe\",\"Acme\", 1989, 117,\"Mint\", 12.5\r\n");
    EXPECT_EQ(s.h.row(5), padded("Saving . . ."));
    EXPECT_TRUE(rowColours(s.h.screen(), 5, 1, 12, 15, 0, true));
    EXPECT_FALSE(s.toneOf(1500));
    EXPECT_EQ(s.h.console.viewportFirst(), 5);
    EXPECT_EQ(s.h.console.viewportLast(), 23);
    EXPECT_EQ(s.h.row(25), std::string(80, '\xDB'));
    EXPECT_TRUE(s.prompted("     Save Edited Record (Y/n)"));
}

TEST(SearchRecords, SavedEditChangesOnlyThatLineAndStartsAgain) {
    // The second line is in a form this program never writes: it must come back
    // byte for byte.
    const std::string odd = "\"Bob Bell\",  \"Bowman\",1982 ,2,\"Fair\",20.50\r\n";
    Session s;
    // The six answers are Bob, keep, -5, keep, Fine and 1234.56. An empty answer keeps the old
    // field.
    ASSERT_TRUE(s.run(doe + odd, "1\r\rEBob\r\r-5\r\rFine\r1234.56\ry"));
    // A negative number has its minus sign where a positive one has a blank. The typed 1234.56 is
    // stored as 1234.5601, which is its nearest single-precision number, 1234.56005859375, to four
    // decimals.
    EXPECT_EQ(s.data(), "\"Bob\",\"Acme\",-5, 117,\"Fine\", 1234.5601\r\n" + odd);
    // The total begins again with the edited value; the 12.50 seen before the edit is not part of
    // it.
    EXPECT_EQ(s.shown(), (Cards{"1 $12.50 J. Doe", "1 $1,234.56 Bob"}));
}

TEST(SearchRecords, DeclinedEditChangesNothing) {
    Session s;
    // The new name is typed in full before the save is declined, so this shows that the change is
    // dropped and not merely that nothing was entered.
    ASSERT_TRUE(s.run(doe + bob, "1\r\rEZed\r\r\r\r\r\rn"));
    EXPECT_EQ(s.data(), doe + bob);
    EXPECT_EQ(s.shown(), (Cards{"1 $12.50 J. Doe", "2 $32.50 Bob Bell"}));
}

// Lines and cards that do not line up: a blank line whose card takes its
// fields from the next line, and a quoted field running over a line end. The
// record number counts cards; a change goes to the card's own line.
TEST(SearchRecords, ChangesGoToTheCardSOwnLine) {
    const std::string blank = "\r\n\"Xavier\",1990,5,\"Good\",3\r\n";
    const std::string split = "\"Jo\r\nhn\",\"Xavier\",1,2,\"M\",3\r\n";
    struct Case {
        const char* name;
        std::string file, keys, after;
        Cards shown;
    };
    const std::vector<Case> cases = {
        {"remove after a blank line", ann + blank + cy, "\r\rRy\r\r\r", ann + blank,
         {"1 $1.00 Ann Abel", "2 $4.00", "3 $304.00 Cy Cole", "1 $1.00 Ann Abel", "2 $4.00"}},
        {"edit after a blank line", ann + blank + cy, "\r\rE\r\r\r\r\r\ry",
         ann + blank + "\"Cy Cole\",\"Acme\", 1983, 3,\"Poor\", 300\r\n",
         {"1 $1.00 Ann Abel", "2 $4.00", "3 $304.00 Cy Cole"}},
        // The line end inside the player's quotes shows as its two glyphs.
        {"remove after a split field", ann + split + cy, "\r\rRy\r\r\r", ann + split,
         {"1 $1.00 Ann Abel", "2 $4.00 Jo\r\nhn", "3 $304.00 Cy Cole", "1 $1.00 Ann Abel", "2 $4.00 Jo\r\nhn"}},
        {"remove before a split field", ann + split + cy, "Ry\r\r\r", split + cy,
         {"1 $1.00 Ann Abel", "1 $3.00 Jo\r\nhn", "2 $303.00 Cy Cole"}},
    };
    for (const Case& c : cases) {
        Session s;
        // Category 2 is needed here: the card that begins on the blank line has a maker but no
        // player, and a search by player would pass over it.
        EXPECT_FALSE(s.run(c.file, "2\r\r" + c.keys)) << c.name;
        EXPECT_EQ(s.data(), c.after) << c.name;
        EXPECT_EQ(s.shown(), c.shown) << c.name;
    }
}

TEST(SearchRecords, ACardWithoutALineOfItsOwnIsNotChanged) {
    // The middle card takes its empty player from the blank line and the rest from the line below
    // it, so there is no single line to remove or replace.
    const std::string file = ann + "\r\n\"Xavier\",1990,5,\"Good\",3\r\n" + cy;
    for (const std::string keys : {"\rRy", "\rEZed\r\r\r\r\r\ry"}) {
        Session s;
        ASSERT_TRUE(s.run(file, "2\r\r" + keys)) << keys;
        // The first run has no key left for the pop-up, so the message is still on the screen to
        // be read.
        EXPECT_EQ(s.h.row(12, 25, 50), "   Error!  File corrupted.") << keys;

        // The pop-up's key ends the operation: no end screen, no tone.
        Session again;
        EXPECT_FALSE(again.run(file, "2\r\r" + keys + "x")) << keys;
        EXPECT_EQ(again.data(), file) << keys;
        // The key that closes the pop-up is left in the program's answer in upper case.
        EXPECT_EQ(again.h.program.answer, "X");
        EXPECT_FALSE(again.toneOf(1500)) << keys;
    }
}

TEST(SearchRecords, FileFaultsEndTheSearchWithAMessage) {
    struct Case {
        const char* name;
        std::string file, currentFile, keys, message;
    };
    const std::string corrupted = "   Error!  File corrupted.";
    // The first three cases put a good card before the bad one, so the fault is met on the Enter
    // that looks for the next card. The refused name fails as soon as the search string is
    // entered, before a card is shown.
    const std::vector<Case> cases = {
        {"a card cut short", ann + "\"Bob\",\"Acme\"\r\n", "VANTOR.DAT", "1\r\r\r", corrupted},
        {"a year out of range", ann + "\"Bob\",\"Acme\",40000,1,\"M\",1\r\n", "VANTOR.DAT", "1\r\r\r",
         corrupted},
        {"a value out of range", ann + "\"Bob\",\"Acme\",1,1,\"M\",99999999999999999\r\n", "VANTOR.DAT",
         "1\r\r\r", corrupted},
        {"a refused file name", ann, "BAD*.DAT", "1\r\r", "   Error!  Bad file mode."},
    };
    for (const Case& c : cases) {
        Session s;
        // Set before the run, because the search takes the file's name from the program. The run
        // still writes VANTOR.DAT, which must come out unchanged even when another name is
        // refused.
        s.h.program.currentFile = c.currentFile;
        ASSERT_TRUE(s.run(c.file, c.keys)) << c.name;
        EXPECT_EQ(s.h.console.shownPage(), 1) << c.name;
        EXPECT_EQ(s.h.row(12, 25, 24 + int(c.message.size())), c.message) << c.name;
        if (c.currentFile == "VANTOR.DAT") {
            // Enter on the good card wrote "Searching . . ." below the key line.
            EXPECT_EQ(s.h.row(18, 1, 15), "Searching . . .") << c.name;
            EXPECT_TRUE(rowColours(s.h.screen(), 18, 1, 15, 15, 0, true)) << c.name;
        }

        Session again;
        again.h.program.currentFile = c.currentFile;
        // One more key answers the pop-up and the search returns at once, with no end prompt.
        EXPECT_FALSE(again.run(c.file, c.keys + "k")) << c.name;
        EXPECT_EQ(again.h.program.answer, "K");
        EXPECT_FALSE(again.toneOf(1500)) << c.name;
        EXPECT_EQ(again.data(), c.file) << c.name;
    }
}

TEST(SearchRecords, AFileOfAnyLengthIsBrowsedAndRewrittenWhole) {
    std::string file;
    for (int i = 1; i <= 1500; ++i) {
        // Just one name contains "zed", so the search has to pass 1099 cards to reach it.
        const std::string player = i == 1100 ? "Zed" : "P" + std::to_string(i);
        file += "\"" + player + "\",\"Acme\",1990," + std::to_string(i) + ",\"Mint\",1\r\n";
    }
    const std::string zed = "\"Zed\",\"Acme\",1990,1100,\"Mint\",1\r\n";
    std::string without = file;
    without.erase(without.find(zed), zed.size());

    Session s;
    EXPECT_FALSE(s.run(file, "1\rzed\rRy\r"));
    EXPECT_EQ(s.data(), without);
    // Number 1100 with a total of $1.00: passed cards count towards the number but not the total.
    // After the removal nothing matches, so no second card is listed.
    EXPECT_EQ(s.shown(), (Cards{"1100 $1.00 Zed"}));
}

// Whatever step of a removal's rewrite fails, the file holds either every old
// card or the new contents, and no scrap of the new file is left beside it.
TEST(SearchRecords, ARewriteThatFailsPartWayLeavesTheOldFileWhole) {
    using Op = testing::FaultyFileSystem::Op;
    const std::string before = ann + bob + cy, after = ann + cy;
    // Set when a failure was reported and the old file was still in place. Without it the test
    // could pass although no injected fault had ever stopped a rewrite.
    bool keptTheOldFile = false;
    for (Op op : {Op::Open, Op::Write, Op::Fsync, Op::Fchmod, Op::Close, Op::Rename}) {
        // Fails the first call of the operation, then the second, and so on, each in a fresh
        // directory, so that every call the run makes gets its turn.
        for (int nth = 1;; ++nth) {
            // Stops the loop should the fault keep triggering.
            ASSERT_LT(nth, 50) << testing::FaultyFileSystem::name(op);
            TempDir dir;
            dir.write("VANTOR.DAT", before);
            Harness h;
            testing::FaultyFileSystem files;
            // Built by hand so that the search uses the faulty file system while its screen and
            // keys stay those of the harness.
            Program program{.console = h.console, .printer = h.printer, .files = files};
            files.failOn(op, nth, op == Op::Write ? ENOSPC : EIO);
            // All cards, Enter on Ann, then remove Bob, which makes the new contents Ann and Cy.
            h.terminal.type("1\r\r\rRy");
            // A failure is answered in the pop-up, which waits for its key.
            h.runUntilIdle([&] { SearchRecords(program); });
            const bool failed = h.row(12, 25, 59).starts_with("   Error!  ");
            const std::string now = dir.read("VANTOR.DAT");
            EXPECT_TRUE(now == before || now == after) << files.name(op) << " " << nth;
            if (failed && now == before) keptTheOldFile = true;
            // Nothing left behind but the backup, which is always the old file.
            for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
                const std::string name = entry.path().filename().string();
                if (name == "VANTOR.DAT") continue;
                EXPECT_EQ(name, "VANTOR.BAK") << files.name(op) << " " << nth;
                EXPECT_EQ(dir.read(name), before) << files.name(op) << " " << nth;
            }
            // The run finished without making an nth call of this kind, so larger numbers would
            // test nothing new.
            if (!files.triggered()) break;
        }
    }
    EXPECT_TRUE(keptTheOldFile);
}

// A file large enough that the cards between matches are passed over on
// every processor: the record numbers, the running total, the end screen
// after the file's last line and the walk after a removal are those of
// reading card after card.
TEST(SearchRecords, ALargeFileShowsWhatReadingCardAfterCardShows) {
    constexpr int count = 70000;
    std::string file;
    // Players count from 0 and records from 1, so player 69999 is record 70000. Each card is worth
    // 1, which makes the total the number of cards viewed.
    for (int i = 0; i < count; ++i) file += "\"Player " + std::to_string(i) + "\",\"Maker\",1990,1,\"Mint\",1\r\n";
    // The file is about 2.8 MB, at 40 bytes for a card with a five-digit player. This check fails
    // if the cards are ever made too short for the test's purpose.
    ASSERT_GT(file.size(), 2u * 1024 * 1024);
    const auto record = [](int position, int total, int player) {
        return std::to_string(position) + " $" + std::to_string(total) + ".00 Player " + std::to_string(player);
    };
    {
        Session s;
        ASSERT_TRUE(s.run(file, "1\rPLAYER 69999\r\r"));
        EXPECT_EQ(s.shown(), std::vector{record(70000, 1, 69999)});
        EXPECT_EQ(s.h.row(17), padded("** No More Matches **"));
    }
    {
        // Matches far apart after Enter, the last far from the end, then
        // Enter on it: the end screen says the file's last line was read.
        Session s;
        // The text is found inside longer numbers too: player 1000 and players 10000 to 10009 make
        // eleven matches, and eleven Enters leave the last of them.
        ASSERT_TRUE(s.run(file, "1\rPLAYER 1000\r" + std::string(11, '\r')));
        std::vector<std::string> want = {record(1001, 1, 1000)};
        for (int k = 0; k < 10; ++k) want.push_back(record(10001 + k, 2 + k, 10000 + k));
        EXPECT_EQ(s.shown(), want);
        EXPECT_EQ(s.h.row(17), padded("** No More Matches **"));
    }
    {
        Session s;
        // A five-digit number can match no other player here, so the restart after the removal has
        // nothing to show.
        ASSERT_TRUE(s.run(file, "1\rPLAYER 30000\rRy"));
        EXPECT_EQ(s.shown(), std::vector{record(30001, 1, 30000)});
        const std::string removed = "\"Player 30000\",\"Maker\",1990,1,\"Mint\",1\r\n";
        std::string want = file;
        want.erase(want.find(removed), removed.size());
        EXPECT_EQ(s.data(), want);
        // Nothing matches after the restart, whose last card read is on the file's last line.
        EXPECT_EQ(s.h.row(17), padded("** No More Matches **"));
    }
}

}  // namespace
}  // namespace vantor
