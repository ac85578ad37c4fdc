// The collector's command line without a terminal: --export read back by
// python3's own CSV and JSON readers, --import's refusals and what it writes,
// the lock it waits for, and the usage errors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cardfile/card_file.h"
#include "cardfile/money.h"
#include "support/run_without_terminal.h"
#include "support/temp_dir.h"

// Runs the built program in a scratch folder and compares its exit status, both output streams and
// the bytes left in the data file with what each test expects. Export output goes through a
// python3 script that turns each card into a line of hexadecimal, which must equal what hexLine()
// makes of the expected fields. Import tests feed a CSV on standard input and build the expected
// file with card() and lines(). The two lock tests hold a flock on the data file while an import
// started in the background waits, and that start passes `environ` on to the child.
extern char** environ;

namespace vantor::e2e {
namespace {

using testing::TempDir;

using testing::Ran;

// Standard input from `input` (a file in the folder) or /dev/null.
Ran run(const TempDir& dir, const std::string& arguments, const std::string& input = "") {
    // The empty third argument is the environment setting, which no test here needs; `input` is
    // the fourth.
    return testing::runWithoutTerminal(dir, arguments, "", input);
}

// Reads an export with python3's csv or json module and writes each card as
// its six fields in hexadecimal UTF-8 ("-" for an empty one), so that what a
// real reader makes of the bytes is compared, not the bytes. The JSON numbers
// come back as the text they were written as, and must be numbers.
constexpr const char* readBack = R"PY(
import csv, io, json, sys
data = open(sys.argv[2], 'rb').read().decode('utf-8')
if sys.argv[1] == 'csv':
    rows = list(csv.reader(io.StringIO(data, newline=''), strict=True))
    assert rows[0] == ['Player', 'Maker', 'Year', 'Number', 'Condition', 'Value'], rows[0]
    rows = rows[1:]
else:
    number = lambda text: ('number', text)
    rows = []
    for card in json.loads(data, parse_int=number, parse_float=number):
        assert list(card) == ['player', 'maker', 'year', 'number', 'condition', 'value'], list(card)
        for key in ('year', 'number', 'value'):
            assert isinstance(card[key], tuple), key
        for key in ('player', 'maker', 'condition'):
            assert isinstance(card[key], str), key
        rows.append([card['player'], card['maker'], card['year'][1], card['number'][1], card['condition'],
                     card['value'][1]])
for row in rows:
    assert len(row) == 6, row
    print(' '.join(field.encode('utf-8').hex() or '-' for field in row))
)PY";

// Must give the very line that readBack prints for a card: {"A", "", "-12"} becomes "41 - 2d3132".
// A field holding just a minus sign becomes "2d", so it cannot be mistaken for an empty one.
std::string hexLine(const std::vector<std::string>& fields) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string line;
    for (const std::string& field : fields) {
        // Each field adds at least one character, the "-" for an empty one included, so the line
        // is empty at the first field alone and no separator is lost.
        if (!line.empty()) line += ' ';
        if (field.empty()) line += '-';
        for (char c : field) {
            // Where char is signed, a byte from 0x80 up is negative and would index before the
            // table. Taken as unsigned, 0xC3 gives 12 and 3, so "c3".
            line += digits[static_cast<unsigned char>(c) >> 4];
            line += digits[static_cast<unsigned char>(c) & 15];
        }
    }
    // The line end matches the one python's print() adds. A file without cards gives no lines at
    // all on either side.
    return line + "\n";
}

// One data file and what an export of it must give. A case with status 1 still lists cards: those
// before the faulty one come out, and `err` names the one that stopped the export.
struct ExportCase {
    const char* label;
    std::string bytes;
    std::vector<std::vector<std::string>> cards;   // as the screen shows them, in UTF-8
    int status = 0;
    std::string err;
};

// googletest finds this by argument lookup, so it has to stay in the namespace of ExportCase.
// Without it a case would be shown as a dump of the object's bytes in place of its label.
void PrintTo(const ExportCase& c, std::ostream* os) { *os << c.label; }

class Export : public ::testing::TestWithParam<ExportCase> {};

// Runs once for each ExportCase, and within it once for each format. Both formats are held against
// the same `expected` text, so CSV and JSON must carry the same fields, down to how the numbers
// are written.
TEST_P(Export, ReadsBackWithARealReaderAsTheCardsTheScreenShows) {
    const ExportCase& c = GetParam();
    TempDir dir;
    dir.write("VANTOR.DAT", c.bytes);
    dir.write("read_back.py", readBack);
    std::string expected;
    for (const auto& card : c.cards) expected += hexLine(card);

    for (const char* format : {"csv", "json"}) {
        SCOPED_TRACE(format);
        const Ran ran = run(dir, std::string("--export=") + format);
        // A nonzero status does not end the check: the output of a failed export goes through the
        // reader below as well, so its JSON must still be a complete array and its CSV whole
        // lines.
        EXPECT_EQ(ran.status, c.status);
        EXPECT_EQ(ran.err, c.err);
        if (std::string_view(format) == "csv") {
            // Every line ends with CR LF, the header's too.
            for (std::size_t at = ran.out.find('\n'); at != std::string::npos; at = ran.out.find('\n', at + 1)) {
                // `at > 0` keeps `at - 1` from wrapping around when the output starts with an LF.
                // A line end inside a text does not upset this loop, since the export gives it as
                // the glyphs ♪◙ and not as CR LF.
                ASSERT_TRUE(at > 0 && ran.out[at - 1] == '\r') << ran.out;
            }
            // The loop above passes when there is no LF at all or when the last line has none.
            // This catches both; an empty data file still has to give the header line.
            EXPECT_TRUE(ran.out.ends_with("\r\n"));
        }
        dir.write("export.out", ran.out);
        const std::string command = "cd '" + dir.path() + "' && python3 read_back.py " + format +
                                    " export.out >parsed.txt 2>parsed.err";
        // The script's own asserts end python with a nonzero status, so a wrong header, a JSON
        // number written as a string or a row without six fields stops here, with the traceback
        // from parsed.err. Going on would compare a parsed.txt that does not hold all the cards.
        ASSERT_EQ(std::system(command.c_str()), 0) << dir.read("parsed.err") << "\n" << ran.out;
        EXPECT_EQ(dir.read("parsed.txt"), expected) << ran.out;
    }
    EXPECT_EQ(dir.read("VANTOR.DAT"), c.bytes);   // only read
}

// Each case pairs raw file bytes with the fields a reader must get. Byte 0x82 is é in code page
// 437, and " 1989" loses its blank. Values come out as plain decimals with at most four places:
// 1E3 as 1000, .5 as 0.5 and .00005 rounded to 0.0001. Data after byte 26 is left out without an
// error, whereas a year of 40000, above 32767, ends the export with status 1 after the two cards
// before it.
INSTANTIATE_TEST_SUITE_P(Files, Export, ::testing::Values(
    ExportCase{"code page 437 letters and the glyphs of bytes below 32",
               "\"Jos\x82 \x01\",\"T\x84pps \x15\",1989,117,\"\xE1\xAB\xFF\",12.5\r\n",
               {{"José ☺", "Täpps §", "1989", "117", "ß½\u00A0", "12.5"}}, 0, ""},
    ExportCase{"commas, quotes and line ends inside texts",
               "\"Smith, John\",\"A,B\",1990,1,\"x\",1\r\n"
               "Joe \"Shoeless\" Jackson,Acme,1919,2,Good,5\r\n"
               "\"two\r\nlines\",\"m\",1,2,\"c\",3\r\n",
               {{"Smith, John", "A,B", "1990", "1", "x", "1"},
                {"Joe \"Shoeless\" Jackson", "Acme", "1919", "2", "Good", "5"},
                {"two♪◙lines", "m", "1", "2", "c", "3"}}, 0, ""},
    ExportCase{"negative years and numbers, the edited form, empty texts",
               "\"A\",\"\",-12,-32768,\"\",-3\r\n\"B\",\"M\", 1989, 32767,\"C\", 12.5\r\n",
               {{"A", "", "-12", "-32768", "", "-3"}, {"B", "M", "1989", "32767", "C", "12.5"}}, 0, ""},
    ExportCase{"every value form",
               "\"a\",\"m\",1,1,\"c\",12.5\r\n\"a\",\"m\",1,1,\"c\",9999\r\n\"a\",\"m\",1,1,\"c\",.5\r\n"
               "\"a\",\"m\",1,1,\"c\",1.2346\r\n\"a\",\"m\",1,1,\"c\",100\r\n\"a\",\"m\",1,1,\"c\",.0001\r\n"
               "\"a\",\"m\",1,1,\"c\",-3\r\n\"a\",\"m\",1,1,\"c\",-.25\r\n\"a\",\"m\",1,1,\"c\",0\r\n"
               "\"a\",\"m\",1,1,\"c\",1E3\r\n\"a\",\"m\",1,1,\"c\",.00005\r\n\"a\",\"m\",1,1,\"c\",1234.5601\r\n",
               {{"a", "m", "1", "1", "c", "12.5"}, {"a", "m", "1", "1", "c", "9999"},
                {"a", "m", "1", "1", "c", "0.5"}, {"a", "m", "1", "1", "c", "1.2346"},
                {"a", "m", "1", "1", "c", "100"}, {"a", "m", "1", "1", "c", "0.0001"},
                {"a", "m", "1", "1", "c", "-3"}, {"a", "m", "1", "1", "c", "-0.25"},
                {"a", "m", "1", "1", "c", "0"}, {"a", "m", "1", "1", "c", "1000"},
                {"a", "m", "1", "1", "c", "0.0001"}, {"a", "m", "1", "1", "c", "1234.5601"}}, 0, ""},
    ExportCase{"an end mark ends the data", "\"A\",\"B\",1,2,\"C\",3\r\n\x1A\"X\",\"Y\",4,5,\"Z\",6\r\n",
               {{"A", "B", "1", "2", "C", "3"}}, 0, ""},
    ExportCase{"an empty file", "", {}, 0, ""},
    ExportCase{"a card cut short", "\"A\",\"B\",1,2,\"C\",3\r\n\"D\",\"E\",4\r\n",
               {{"A", "B", "1", "2", "C", "3"}}, 1, "vantor: VANTOR.DAT: card 2: cut short\n"},
    ExportCase{"a year out of range", "\"A\",\"B\",1,2,\"C\",3\r\n\"A\",\"B\",3,4,\"C\",5\r\n\"D\",\"E\",40000,1,\"F\",1\r\n",
               {{"A", "B", "1", "2", "C", "3"}, {"A", "B", "3", "4", "C", "5"}}, 1,
               "vantor: VANTOR.DAT: card 3: out of range\n"}));

// The file named follows the command line's rules, and the messages name it
// as it was typed.
TEST(ExportNamed, TakesTheFileOfTheCommandLineAndNamesItAsTyped) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("sub"));
    // On disk the name is in capitals and below it is typed in small letters, which tells the file
    // opened from the name shown. The second card has one of its six fields, so it counts as cut
    // short while the first is still exported.
    dir.write("sub/ROOKIES.DAT", "\"A\",\"B\",1,2,\"C\",3\r\n\"D\"");
    const Ran ran = run(dir, "--export=csv sub/rookies.dat");
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.out, "Player,Maker,Year,Number,Condition,Value\r\nA,B,1,2,C,3\r\n");
    EXPECT_EQ(ran.err, "vantor: sub/rookies.dat: card 2: cut short\n");

    const Ran missing = run(dir, "--export=json NONE.DAT");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    // rfind from position 0 is a test for a prefix: the first line is fixed, and further text
    // after it would be accepted.
    EXPECT_EQ(missing.err.rfind("vantor: NONE.DAT: File not found\n", 0), 0u) << missing.err;
    // An export leaves a missing file missing; an import makes it, as
    // AFileTheAddScreenRefusesIsRefusedAndAMissingOneIsMade shows.
    EXPECT_FALSE(dir.exists("NONE.DAT"));
}

// ---------------------------------------------------------------- --import

CardRecord card(std::string player, std::string maker, std::int16_t year, std::int16_t number,
                std::string condition, std::int64_t tenThousandths) {
    // The texts are given as code page 437 bytes, as the data file holds them, not in UTF-8. The
    // value is a count of ten-thousandths: 12.5 is 125000 and 3 is 30000.
    return CardRecord{std::move(player), std::move(maker), year, number, std::move(condition),
                      Money::fromCount(tenThousandths)};
}

// Formats through formatCardLine, so the import tests ask for the same bytes that function gives,
// and a change of the card format needs no edit here. The CR LF is added here because the
// function's result is joined to one for each card.
std::string lines(const std::vector<CardRecord>& cards) {
    std::string bytes;
    for (const CardRecord& c : cards) bytes += formatCardLine(c) + "\r\n";
    return bytes;
}

TEST(Import, AddsEveryRowAsTheAddScreenWritesItAfterTheCardsThere) {
    TempDir dir;
    // A last line without its line end is ended first.
    const std::string before = "\"Old\",\"Card\",1950,1,\"Fair\",2";
    dir.write("VANTOR.DAT", before);
    // Columns in another order and case, a byte order mark, LF and CR LF.
    dir.write("new.csv",
              "\xEF\xBB\xBFvalue,PLAYER,Maker,year,Number,condition\r\n"
              "12.50,\"Smith, John\",Täpps,1989,117,Mint\n"
              "\n"
              "0.5,☺ Ünal,,-32768,32767,\"\"\r\n"
              "-1234.5601,A,B,+7,007,C\n"
              "9999,x,y,0,-0,z");
    const Ran ran = run(dir, "--import=csv", "new.csv");
    EXPECT_EQ(ran.err, "");
    EXPECT_EQ(ran.status, 0);
    // The blank line after the first row is no card and is not counted, while the last row counts
    // although no line end follows it.
    EXPECT_EQ(ran.out, "4 cards added to VANTOR.DAT\n");
    // The old bytes stay as they were and only gain their line end. In the new cards 12.50 becomes
    // 125000, -1234.5601 becomes -12345601, +7 and 007 both become 7, and -0 becomes 0. ☺ is
    // stored as byte 1 and Ü as 0x9A.
    EXPECT_EQ(dir.read("VANTOR.DAT"), before + "\r\n" +
                                          lines({card("Smith, John", "T\x84pps", 1989, 117, "Mint", 125000),
                                                 card("\x01 \x9Anal", "", -32768, 32767, "", 5000),
                                                 card("A", "B", 7, 7, "C", -12345601),
                                                 card("x", "y", 0, 0, "z", 99990000)}));
    // What was added exports as it was given.
    const Ran back = run(dir, "--export=csv");
    EXPECT_EQ(back.status, 0);
    // The leading CR LF ties the match to the start of a line. The text with a comma keeps its
    // quotes, the empty texts come back as nothing between commas, and 12.50 comes back as 12.5.
    EXPECT_NE(back.out.find("\r\n\"Smith, John\",Täpps,1989,117,Mint,12.5\r\n☺ Ünal,,-32768,32767,,0.5\r\n"),
              std::string::npos)
        << back.out;
}

// Every row that breaks a rule is named with its line and reason; then
// nothing at all is written.
TEST(Import, NamesEveryRefusedRowAndWritesNothing) {
    // An empty `reason` marks a row that is fine by itself. It gets no message, yet it is not
    // added either, because other rows of the same input are refused.
    struct Row {
        std::string csv, reason;
    };
    // Used on both sides of the limit: 50 characters pass and 51 do not. The round brackets
    // matter, since with braces this would be a string of two characters.
    const std::string fifty(50, 'x');
    // Limits are tried from both sides where a row can do it: 9999.0001 is refused but -9999.9999
    // is accepted. A row with two faults gives one message with the reasons joined by "; ", in
    // column order, and counts as one refused row.
    const Row rows[] = {
        {"Good,M,1,2,C,3", ""},
        {"\"\",M,1,2,C,3", "player: empty (every card has a player)"},
        {"\"   \",M,1,2,C,3", "player: empty (every card has a player)"},
        {fifty + "y,M,1,2,C,3", "player: 51 characters, at most 50"},
        {fifty + ",M,1,2,C,3", ""},
        {"\"Joe \"\"Shoeless\"\" Jackson\",M,1,2,C,3", "player: a double quote cannot be stored"},
        {"\"two\nlines\",M,1,2,C,3", "player: a line break cannot be stored"},
        {"P,\"tab\there\",1,2,C,3", "maker: the control character U+0009 cannot be stored"},
        {"P,M,1,2,Mint €,3", "condition: the character U+20AC is not in code page 437"},
        {"P,M,1,2,◙,3", "condition: the character U+25D9 cannot be stored (byte 10 ends the card's line)"},
        {"P,M,1,2,→,3", "condition: the character U+2192 cannot be stored (byte 26 ends the data)"},
        {"P,M,1,2,\xC3,3", "condition: not UTF-8 text"},
        {"P,M,19.5,2,C,3", "year: '19.5' is not a whole number"},
        {"P,M,,2,C,3", "year: empty"},
        {"P,M,1,32768,C,3", "number: '32768' is not from -32768 to 32767"},
        {"P,M,-32769,x,C,3",
         "year: '-32769' is not from -32768 to 32767; number: 'x' is not a whole number"},
        {"P,M,1,2,C,$5", "value: '$5' is not a plain decimal number (no $, no separators)"},
        {"P,M,1,2,C,\"1,234\"", "value: '1,234' is not a plain decimal number (no $, no separators)"},
        {"P,M,1,2,C,1E3", "value: '1E3' is not a plain decimal number (no $, no separators)"},
        {"P,M,1,2,C,1.23456", "value: '1.23456' has more than 4 decimals"},
        {"P,M,1,2,C,9999.0001", "value: '9999.0001' is above 9999"},
        {"P,M,1,2,C,", "value: empty"},
        {"P,M,1,2,C", "5 fields, not the header's 6"},
        {"P,M,1,2,C,3,extra", "7 fields, not the header's 6"},
        {"\"P\"x,M,1,2,C,3", "text follows a field's closing double quote"},
        {"P,M,1,2,C,-9999.9999", ""},
    };
    TempDir dir;
    const std::string data = "\"Old\",\"Card\",1950,1,\"Fair\",2\r\n";
    dir.write("VANTOR.DAT", data);
    std::string csv = "Player,Maker,Year,Number,Condition,Value\r\n";
    std::string err;
    int line = 1, refused = 0;
    for (const Row& row : rows) {
        csv += row.csv + "\r\n";
        ++line;
        if (!row.reason.empty()) {
            err += "vantor: line " + std::to_string(line) + ": " + row.reason + "\n";
            ++refused;
        }
        line += static_cast<int>(std::count(row.csv.begin(), row.csv.end(), '\n'));
    }
    // A quote that is never closed takes the rest of the input with it.
    csv += "Last,\"M,1,2,C,3\r\nP,M,1,2,C,3\r\n";
    err += "vantor: line " + std::to_string(line + 1) + ": a field's opening double quote is never closed\n";
    ++refused;
    err += "vantor: " + std::to_string(refused) + " rows refused; nothing was added to VANTOR.DAT\n";
    dir.write("bad.csv", csv);

    const Ran ran = run(dir, "--import=csv", "bad.csv");
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.out, "");
    // The whole text is compared, so the messages must come in the order of the input with the
    // summary last, and a good row must not be mentioned.
    EXPECT_EQ(ran.err, err);
    EXPECT_EQ(dir.read("VANTOR.DAT"), data);
    std::vector<std::string> left = dir.namesBesides("VANTOR.DAT");
    std::sort(left.begin(), left.end());
    // The sort is needed because a folder lists its names in no fixed order. err.txt and out.txt
    // hold the run's captured output; a working file left behind by the refused import would show
    // up as a further name.
    EXPECT_EQ(left, (std::vector<std::string>{"bad.csv", "err.txt", "out.txt"}));
}

TEST(Import, AHeaderThatDoesNotNameTheSixColumnsIsRefused) {
    struct Case {
        std::string csv, err;
    };
    const std::string tail = "; nothing was added\n";
    // Column names match in any case, which makes "player" a repeat of "Player", and the message
    // shows it as written the second time. An unknown name is reported ahead of a wrong count, as
    // with the seventh column Notes, and so is bad quoting in a header of two columns.
    const Case cases[] = {
        {"", "vantor: the CSV holds no header row (Player,Maker,Year,Number,Condition,Value); nothing was added\n"},
        {"Player,Maker,Year,Number,Condition\r\nA,B,1,2,C\r\n",
         "vantor: line 1: the header row must name the six columns Player,Maker,Year,Number,Condition,Value, in any "
         "order" + tail},
        {"Player,Maker,Year,Number,Condition,Price\r\n", "vantor: line 1: unknown column 'Price'" + tail},
        {"Player,Maker,Year,Number,Condition,Value,Notes\r\n", "vantor: line 1: unknown column 'Notes'" + tail},
        {"Player,player,Year,Number,Condition,Value\r\n", "vantor: line 1: the column 'player' is named twice" + tail},
        {"\"Player\"x,Maker\r\n", "vantor: line 1: text follows a field's closing double quote" + tail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.csv);
        TempDir dir;
        dir.write("VANTOR.DAT", "");
        dir.write("in.csv", c.csv);
        const Ran ran = run(dir, "--import=csv", "in.csv");
        EXPECT_EQ(ran.status, 1);
        EXPECT_EQ(ran.out, "");
        EXPECT_EQ(ran.err, c.err);
        EXPECT_EQ(dir.read("VANTOR.DAT"), "");
    }
}

// An input that breaks off is no whole CSV: nothing of it is added.
TEST(Import, AnInputThatCannotBeReadAddsNothing) {
    TempDir dir;
    dir.write("VANTOR.DAT", "");
    std::filesystem::create_directory(dir.file("folder"));
    // Opening a folder for reading succeeds and only read() fails, so this reaches the error while
    // reading and not a failure to open the input.
    const Ran ran = run(dir, "--import=csv", "folder");
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err, "vantor: cannot read the standard input: Is a directory; nothing was added\n");
    EXPECT_EQ(dir.read("VANTOR.DAT"), "");
}

// The 1000 lines a file may hold, counted with the new rows, as adding
// counts them: every line, a blank one too.
TEST(Import, TheLineLimitCountsTheNewRows) {
    TempDir dir;
    std::string nearlyFull;
    for (int i = 0; i < 996; ++i) nearlyFull += "\"P\",\"M\",1,2,\"C\",3\r\n";
    // The blank line holds no card but counts towards the limit, and the message calls it one of
    // 997 cards. Four more would make 1001 and are refused; three more make exactly 1000 and are
    // taken.
    nearlyFull += "\r\n";   // 997 lines
    dir.write("VANTOR.DAT", nearlyFull);
    dir.write("four.csv", "Player,Maker,Year,Number,Condition,Value\nA,B,1,2,C,3\nA,B,1,2,C,3\nA,B,1,2,C,3\nA,B,1,2,C,3\n");
    const Ran refused = run(dir, "--import=csv", "four.csv");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              "vantor: VANTOR.DAT holds 997 cards; 4 more would pass its limit of 1000 cards; nothing was added\n");
    EXPECT_EQ(dir.read("VANTOR.DAT"), nearlyFull);

    dir.write("three.csv", "Player,Maker,Year,Number,Condition,Value\nA,B,1,2,C,3\nA,B,1,2,C,3\nA,B,1,2,C,3\n");
    const Ran added = run(dir, "--import=csv", "three.csv");
    EXPECT_EQ(added.status, 0) << added.err;
    EXPECT_EQ(added.out, "3 cards added to VANTOR.DAT\n");
    const std::string full = dir.read("VANTOR.DAT");
    EXPECT_EQ(full, nearlyFull + lines({card("A", "B", 1, 2, "C", 30000), card("A", "B", 1, 2, "C", 30000),
                                        card("A", "B", 1, 2, "C", 30000)}));
}

// A byte 26 inside the data would lose the cards after it: refused, as the
// add screen refuses it, and a missing file is made as `vantor FILE` makes it.
TEST(Import, AFileTheAddScreenRefusesIsRefusedAndAMissingOneIsMade) {
    TempDir dir;
    dir.write("one.csv", "player,maker,year,number,condition,value\nA,B,1,2,C,3\n");
    // An export reads such a file up to byte 26 and reports success; the import refuses it, and
    // the file must keep its bytes, those after the mark included.
    const std::string corrupted = "\"A\",\"B\",1,2,\"C\",3\r\n\x1A\"X\",\"Y\",4,5,\"Z\",6\r\n" + std::string(200, 'x');
    dir.write("BAD.DAT", corrupted);
    const Ran refused = run(dir, "--import=csv BAD.DAT", "one.csv");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "vantor: BAD.DAT: File corrupted; nothing was added\n");
    EXPECT_EQ(dir.read("BAD.DAT"), corrupted);

    const Ran made = run(dir, "--import=csv new.dat", "one.csv");
    EXPECT_EQ(made.status, 0) << made.err;
    // The message repeats the name as typed, while the file itself is made in capitals. The
    // wording has no singular, so one row also gives "1 cards".
    EXPECT_EQ(made.out, "1 cards added to new.dat\n");
    EXPECT_EQ(dir.read("NEW.DAT"), lines({card("A", "B", 1, 2, "C", 30000)}));
}

// Starts `vantor --import=csv <one.csv` in `dir` in the background and
// returns once it has written to standard error (what it says when it
// waits for the lock), or after 20 s.
void startImportOfOneCsv(const TempDir& dir, pid_t& pid) {
    // `exec` puts the program in the shell's place, so `pid` is the program itself and waitpid()
    // reports its own status. The caller must have written one.csv before this, or the shell fails
    // on the redirection.
    const std::string command = std::string("cd '") + dir.path() + "' && exec '" + VANTOR_BINARY +
                                "' --import=csv <one.csv >out.txt 2>err.txt";
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    // A fatal assertion needs a function returning void, hence the `pid` parameter, and it leaves
    // this function alone. The callers wrap the call in ASSERT_NO_FATAL_FAILURE so as not to wait
    // on a process that was never started.
    ASSERT_EQ(::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Running out of time is no failure here. The caller's comparison of err.txt then fails on the
    // empty text.
    while (dir.read("err.txt").empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Another program's lock is waited for, and the wait is said once on
// standard error after half a second; the cards go in once it is let go.
TEST(Import, WaitsForAnotherProgramsLockAndSaysSo) {
    TempDir dir;
    dir.write("VANTOR.DAT", "");
    dir.write("one.csv", "player,maker,year,number,condition,value\nA,B,1,2,C,3\n");
    const int held = ::open(dir.file("VANTOR.DAT").c_str(), O_RDWR);
    ASSERT_GE(held, 0);
    // The lock must be held before the import starts, or it could finish without ever waiting.
    // flock ties the lock to this open of the file, so it also stands against a later open by
    // another process.
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    pid_t pid = 0;
    ASSERT_NO_FATAL_FAILURE(startImportOfOneCsv(dir, pid));

    EXPECT_EQ(dir.read("err.txt"), "vantor: waiting for another program to finish with VANTOR.DAT\n");
    EXPECT_EQ(dir.read("VANTOR.DAT"), "");
    int status = 0;
    // With WNOHANG a result of 0 means that the child exists and has not ended. If it had ended,
    // this call would reap it and the blocking waitpid() below would fail.
    EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0);   // still waiting

    // Closing would not be enough: `held` is opened without O_CLOEXEC, so the child has a copy of
    // it, and a flock lasts until each copy is closed. The explicit unlock frees it for all copies
    // at once.
    ASSERT_EQ(::flock(held, LOCK_UN), 0);
    ::close(held);
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(dir.read("out.txt"), "1 cards added to VANTOR.DAT\n");
    EXPECT_EQ(dir.read("VANTOR.DAT"), lines({card("A", "B", 1, 2, "C", 30000)}));
}

// Cards another program adds while the import waits for its lock count too:
// the limit is counted again under the lock.
TEST(Import, TheLimitIsCountedAgainUnderTheLock) {
    TempDir dir;
    std::string lines999;
    // With 999 lines, one more card still fits, so the import gets past its first count and goes
    // on to wait for the lock. With 1000 lines it could be refused before it ever waited.
    for (int i = 0; i < 999; ++i) lines999 += "\"P\",\"M\",1,2,\"C\",3\r\n";
    dir.write("VANTOR.DAT", lines999);
    dir.write("one.csv", "player,maker,year,number,condition,value\nA,B,1,2,C,3\n");
    // Without O_APPEND the write below would start at offset 0 and overwrite the first card
    // instead of adding a line.
    const int held = ::open(dir.file("VANTOR.DAT").c_str(), O_RDWR | O_APPEND);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    pid_t pid = 0;
    ASSERT_NO_FATAL_FAILURE(startImportOfOneCsv(dir, pid));
    // The wait message shows that the import has already made its first count. Only then may the
    // other card be written, and the assertion is fatal because the rest proves nothing without
    // this order.
    ASSERT_EQ(dir.read("err.txt"), "vantor: waiting for another program to finish with VANTOR.DAT\n");
    // The other program's card, the file's 1000th line.
    const std::string theirs = "\"Their\",\"Card\",1,2,\"C\",3\r\n";
    // Written before the unlock, so the import finds 1000 lines once it gets the lock, and its one
    // card would make 1001.
    ASSERT_EQ(::write(held, theirs.data(), theirs.size()), static_cast<ssize_t>(theirs.size()));
    ASSERT_EQ(::flock(held, LOCK_UN), 0);
    ::close(held);

    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(dir.read("out.txt"), "");
    EXPECT_EQ(dir.read("err.txt"),
              "vantor: waiting for another program to finish with VANTOR.DAT\n"
              "vantor: VANTOR.DAT holds 1000 cards; 1 more would pass its limit of 1000 cards; nothing was added\n");
    EXPECT_EQ(dir.read("VANTOR.DAT"), lines999 + theirs);
}

// ---------------------------------------------------------------- usage

TEST(ToolOptions, UsageErrorsAreStatusTwoAndTouchNothing) {
    TempDir dir;
    struct Case {
        std::string arguments, err;
    };
    // A format counts only after "=", so in "--export csv" the option is still without one.
    // Shortened options such as --lis are accepted, and messages name them as typed. The last two
    // cases show that the rules for file names apply along with these options too, with the same
    // status 2.
    const Case cases[] = {
        {"--export", "vantor: option '--export' needs a format: --export=csv or --export=json (vantor --help)\n"},
        {"--export csv", "vantor: option '--export' needs a format: --export=csv or --export=json (vantor --help)\n"},
        {"--import", "vantor: option '--import' needs a format: --import=csv (vantor --help)\n"},
        {"--export=xml", "vantor: option '--export' takes csv or json, not 'xml' (vantor --help)\n"},
        {"--import=json", "vantor: option '--import' takes csv, not 'json' (vantor --help)\n"},
        {"--totals=1", "vantor: option '--totals' takes no argument (vantor --help)\n"},
        {"--listing=x", "vantor: option '--listing' takes no argument (vantor --help)\n"},
        {"--totals --listing", "vantor: options '--totals' and '--listing' cannot be used together (vantor --help)\n"},
        {"--export=csv --export=json", "vantor: option '--export' is given two formats (vantor --help)\n"},
        {"--export=csv --import=csv", "vantor: options '--export' and '--import' cannot be used together (vantor --help)\n"},
        {"--totals A.DAT B.DAT", "vantor: one data file at most (vantor --help)\n"},
        // The refused option is named, not the one before it.
        {"--totals A.DAT --bogus=1", "vantor: unknown option '--bogus' (vantor --help lists them)\n"},
        {"--listing -x", "vantor: unknown option '-x' (vantor --help lists them)\n"},
        {"--lis --tot=1", "vantor: option '--tot' takes no argument (vantor --help)\n"},
        {"--totals A.B.C", "vantor: A.B.C: Only one '.' allowed in filenames\n"},
        {"--import=csv .", "vantor: .: a folder, not a data file; name one in it, as in vantor ./NAME.DAT\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const Ran ran = run(dir, c.arguments);
        EXPECT_EQ(ran.status, 2);
        EXPECT_EQ(ran.out, "");
        EXPECT_EQ(ran.err, c.err);
    }
    // Checked after all the cases, several of which name no file and would therefore fall back on
    // the default one.
    EXPECT_FALSE(dir.exists("VANTOR.DAT"));
}

TEST(ToolOptions, OutputThatCannotBeWrittenFails) {
    if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    TempDir dir;
    dir.write("VANTOR.DAT", "\"A\",\"B\",1,2,\"C\",3\r\n");
    for (const char* option : {"--export=csv", "--export=json", "--totals", "--listing"}) {
        SCOPED_TRACE(option);
        // Built here because run() captures standard output, which has to go to /dev/full instead.
        // Writes to that device fail for want of space, and output this short can sit in a buffer
        // until the end, so the error may first appear when it is flushed.
        const std::string command = std::string("cd '") + dir.path() + "' && '" + VANTOR_BINARY + "' " + option +
                                    " </dev/null >/dev/full 2>err.txt";
        const int raw = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(raw));
        EXPECT_EQ(WEXITSTATUS(raw), 1);
        EXPECT_EQ(dir.read("err.txt"), "vantor: cannot write the standard output: No space left on device\n");
    }
}

// The listing's bytes are the data file's, control bytes and all: a terminal
// as standard output is refused before the file is read.
TEST(ToolOptions, TheListingIsNeverWrittenToATerminal) {
    TempDir dir;
    dir.write("VANTOR.DAT", "\"\x1b]0;PWNED\a\",\"B\",1,2,\"C\",3\r\n");
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
    // grantpt() and unlockpt() have to follow before the other end can be opened by name.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    // ptsname() returns a static buffer that a later call may overwrite, so the name is copied at
    // once.
    const std::string slave = ::ptsname(master);
    const std::string command = std::string("cd '") + dir.path() + "' && '" + VANTOR_BINARY + "' --listing </dev/null >'" +
                                slave + "' 2>err.txt";
    const int raw = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 2);
    EXPECT_EQ(dir.read("err.txt"),
              "vantor: --listing writes the printer's bytes, which are not for a terminal: send them to a file or a "
              "pipe (vantor --listing | lp -o raw)\n");
    // Nothing is expected on this end, and a blocking read could hang the test. Without blocking,
    // the read gives -1 or 0 when there is no data, and both pass the check below.
    ASSERT_EQ(::fcntl(master, F_SETFL, O_NONBLOCK), 0);
    char got[256];
    EXPECT_LE(::read(master, got, sizeof got), 0);   // nothing reached the terminal
    ::close(master);
}

// The help names every option with an example.
TEST(ToolOptions, TheHelpShowsEachOptionWithAnExample) {
    TempDir dir;
    const Ran help = run(dir, "--help");
    EXPECT_EQ(help.status, 0);
    for (const char* example : {"vantor --export=csv ROOKIES.DAT > rookies.csv", "vantor --export=json > cards.json",
                                "vantor --totals ~/cards/ROOKIES.DAT", "vantor --listing | lp -o raw",
                                "vantor --import=csv ROOKIES.DAT < new.csv"}) {
        EXPECT_NE(help.out.find(example), std::string::npos) << example;
    }
}

// What bash completes, with or without the bash-completion package: the
// options, the formats after "=", and data files in any case with folders.
TEST(ToolOptions, BashCompletesTheOptionsTheFormatsAndDataFiles) {
    if (std::system("command -v bash >/dev/null") != 0) GTEST_SKIP() << "no bash";
    TempDir dir;
    std::filesystem::create_directory(dir.file("sub"));
    dir.write("A.DAT", "");
    dir.write("b.dat", "");
    dir.write("notes.txt", "");
    // t() plays the part of bash: its arguments become COMP_WORDS, the last one is the word being
    // completed, and each answer is printed with a "|" after it. "=" is passed as a word of its
    // own because bash splits the line there, so "--export=j" arrives as three words.
    dir.write("complete.sh", std::string("source '") + VANTOR_FIXTURES + "/../../data/completions/vantor.bash'\n" +
                                 R"SH(t() { COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMPREPLY=()
    _vantor; printf '%s|' "${COMPREPLY[@]}"; echo; }
t vantor --ex; t vantor --export = ""; t vantor --export = j; t vantor --import = ""; t vantor --t
t vantor ""; t vantor --totals b; t vantor -- -
)SH");
    const std::string command = "cd '" + dir.path() + "' && bash --norc complete.sh >completed.txt 2>&1";
    // Standard error goes into the same file, so a complaint from the script appears as an extra
    // line in `got` and fails the comparison.
    ASSERT_EQ(std::system(command.c_str()), 0) << dir.read("completed.txt");
    std::vector<std::string> got;
    std::istringstream lines(dir.read("completed.txt"));
    for (std::string line; std::getline(lines, line);) {
        // Files come in the order of the folder's listing.
        std::vector<std::string> words;
        std::istringstream fields(line);
        for (std::string word; std::getline(fields, word, '|');) words.push_back(word);
        // Sorted by byte value, so capitals come before small letters: A.DAT, b.dat, sub. The bars
        // are then put back to keep one string for each call of t().
        std::sort(words.begin(), words.end());
        std::string sorted;
        for (const std::string& word : words) sorted += word + "|";
        got.push_back(sorted);
    }
    // One entry for each of the eight calls, in their order. notes.txt is never offered. The last
    // entry is a lone "|" because printf runs its format once even without arguments: after "--"
    // no option is offered, and no file here begins with "-".
    EXPECT_EQ(got, (std::vector<std::string>{"--export=|", "csv|json|", "json|", "csv|", "--totals|",
                                             "A.DAT|b.dat|sub|", "b.dat|", "|"}));
}

}  // namespace
}  // namespace vantor::e2e
