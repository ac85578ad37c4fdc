// The title screen with its sliding band, and the two instruction pages.
#include "app/title_screen.h"

#include <array>
#include <chrono>
#include <string>
#include <string_view>

#include "common/text.h"

namespace vantor {

namespace {

// The block letters, drawn in a legend that reads in source and is turned into
// code page 437 line characters by `glyphs`:
//   -  196 horizontal stroke     |  186 vertical stroke
//   r  214 upper-left corner     7  183 upper-right corner
//   L  211 lower-left corner     J  189 lower-right corner
//   [  199 bar meets a stem on its left    ]  182 bar meets a stem on its right
//   }  180 bar ending without a stem
//   ^  210 top end of a stem     v  208 bottom end of a stem
using Letter = std::array<std::string_view, 5>;

// Each letter is five rows of six characters, trailing blanks included. bannerRow joins the rows
// as they are, so a row one character short would pull the letters to its right out of line with
// the rows above and below.
constexpr Letter letterA{"r----7", "|    |", "[----]", "|    |", "v    v"};
constexpr Letter letterB{"r---7 ", "|   L7", "[----]", "|    |", "L----J"};
constexpr Letter letterE{"r-----", "|     ", "[---} ", "|     ", "L-----"};
constexpr Letter letterK{"^    ^", "|   rJ", "[---] ", "|   L7", "v    v"};
constexpr Letter letterL{"^     ", "|     ", "|     ", "|     ", "L-----"};
constexpr Letter letterM{"r-7r-7", "| || |", "| LJ |", "|    |", "v    v"};
constexpr Letter letterN{"r-7  ^", "| |  |", "| L7 |", "|  | |", "v  L-J"};
constexpr Letter letterO{"r----7", "|    |", "|    |", "|    |", "L----J"};
constexpr Letter letterP{"r----7", "|    |", "[----J", "|     ", "v     "};
constexpr Letter letterR{"r----7", "|    |", "[--^-J", "|  L-7", "v    v"};
constexpr Letter letterU{"^    ^", "|    |", "|    |", "|    |", "L----J"};

// A blank, or a character outside the legend, comes out as a space, so the width of a row is kept.
char glyph(char legend) {
    switch (legend) {
    case '-': return '\xC4';
    case '|': return '\xBA';
    case 'r': return '\xD6';
    case '7': return '\xB7';
    case 'L': return '\xD3';
    case 'J': return '\xBD';
    case '[': return '\xC7';
    case ']': return '\xB6';
    case '}': return '\xB4';
    case '^': return '\xD2';
    case 'v': return '\xD0';
    default: return ' ';
    }
}

// One row of a banner word: a blank column, the letters three columns apart,
// a blank column.
template <std::size_t N>
std::string bannerRow(const std::array<const Letter*, N>& word, int row) {
    // The width follows from the count of letters: four give 1 + 4 * 6 + 3 * 3 + 1 = 35 columns,
    // seven give 1 + 7 * 6 + 6 * 3 + 1 = 62.
    std::string out = " ";
    for (std::size_t i = 0; i < N; ++i) {
        if (i > 0) out += "   ";
        for (char c : (*word[i])[row]) out += glyph(c);
    }
    out += " ";
    return out;
}

constexpr std::array<const Letter*, 4> firstWord{&letterK, &letterE, &letterP, &letterO};
constexpr std::array<const Letter*, 7> secondWord{&letterL, &letterU, &letterM, &letterB,
                                                   &letterR, &letterA, &letterN};

constexpr std::string_view productLine = " VANTOR  v 1.2 ";
constexpr std::array<std::string_view, 4> titleCredits{
    "  A card collection  ",
    "  keeper for sports  ",
    "   card collectors,  ",
    " in plain data files ",
};
// A full row of 80, so it covers all that stands in its row; the lettering starts at offset 30,
// which is column 31, the column where the product line starts too.
constexpr std::string_view band =
    "                              S O F T W A R E                                   ";

// The band's pause between frames; the fourteen frames take under half a second.
constexpr std::chrono::milliseconds framePause{30};

constexpr std::array<std::string_view, 7> termsLines{
    "You may copy this program and pass it on to other collectors, as long as it",
    "goes whole and unchanged, together with these instructions and any text-file",
    "that came with it. No charge may be made for it beyond the cost of the disk",
    "it travels on. You may use it for as long as you like to keep track of your",
    "own cards, and keep as many data files as you wish. The data files are plain",
    "text and belong to you: any editor can read them, but keep them free of",
    "commas and dittos inside entries, so that this program can read them too.",
};
constexpr std::string_view termsLine9 =
    "Keep a copy of your data files on a separate disk, and make it often.";
constexpr std::string_view termsLine10 =
    "Ideas for a later version are welcome, and will be read with thanks.";
constexpr std::array<std::string_view, 3> pageTwoCredits{
    "   Made by and for   ",
    "   card collectors,  ",
    "  to share freely.   ",
};

// The title credits are printed on a background of their own (15 on 1), so they need one exact
// length: a shorter line would leave a notch in the right edge of the block.
constexpr bool allOfLength(const auto& lines, std::size_t length) {
    for (std::string_view line : lines) {
        if (line.size() != length) return false;
    }
    return true;
}
constexpr bool allAtMost(const auto& lines, std::size_t length) {
    for (std::string_view line : lines) {
        if (line.size() > length) return false;
    }
    return true;
}
static_assert(band.size() == 80 && band.substr(30, 15) == "S O F T W A R E");
static_assert(productLine.size() == 15);
static_assert(allOfLength(titleCredits, 21) && allOfLength(pageTwoCredits, 21));
// Each limit is 81 less the starting column in drawPageTwo: 78 for column 3, 79 for column 2, 80
// for column 1. A longer line would run past column 80.
static_assert(allAtMost(termsLines, 78) && termsLine9.size() <= 79 && termsLine10.size() <= 80);

void drawBanner(Console& con) {
    for (int row = 0; row < 5; ++row) {
        con.setColor(row == 2 ? 15 : 13, 0);
        con.locate(2 + row, 25);
        con.printLine(bannerRow(firstWord, row));
    }
    for (int row = 0; row < 5; ++row) {
        con.setColor(row == 2 ? 9 : 11, 0);
        con.locate(8 + row, 10);
        con.printLine(bannerRow(secondWord, row));
    }
    con.setColor(11, 4);
    con.locate(16, 31);
    con.printLine(productLine);
    con.setColor(15, 1);
    for (int i = 0; i < 4; ++i) {
        con.locate(17 + i, 28);
        con.printLine(titleCredits[i]);
    }
}

void drawPageOne(Console& con) {
    con.setColor(4, 0);
    con.locate(1, 1);
    // The rule fills the whole row first and the heading is then written over its columns 31 to
    // 44; the other way round the rule would wipe it out.
    con.printLine(std::string(80, '\xFE'));
    con.setColor(15, 0);
    con.locate(1, 31);
    con.printLine(" INSTRUCTIONS ");
    con.setColor(14, 0);
    con.locate(2, 31);
    con.printLine(" VANTOR  v1.2");

    con.setColor(7, 0);
    con.locate(4, 4);
    con.printLine("VANTOR is a VERY easy to use, database designed for keeping Sports-");
    con.locate(5, 4);
    con.printLine("Card data at your disposal. The program is SO easy to use, that we felt");
    con.locate(6, 4);
    con.printLine("there was no need for detailed instructions, however there should be a");
    con.locate(7, 4);
    con.printLine("text-file with the program which will have any updated information.");
    con.locate(9, 1);
    con.printLine("Some limitations: 1.) Any data-file must be no larger than 1000 records.");
    // Seventeen blanks from column 2 put the number at column 19, beneath the "1.)" that follows
    // the 18 characters of "Some limitations: " on row 9.
    const std::string indent(17, ' ');
    con.locate(10, 2);
    con.printLine(indent + "2.) Use NO COMMAS OR DITTOS in any entries.");
    con.locate(11, 2);
    con.printLine(indent + "3.) Year data cannot be over 4 characters. ");
    con.locate(12, 2);
    con.printLine(indent + "4.) Card number cannot be over 4 characters.");
    con.locate(13, 2);
    con.printLine(indent + "5.) Player, Maker and Condition cannot be over 50 characters.");
    con.locate(14, 2);
    con.printLine(indent + "6.) DO NOT enter dollar signs, etc. in Value field.");

    con.setColor(28, 0);
    con.locate(19, 24);
    con.printLine("See important info following...");
    con.setColor(14, 0);
    con.locate(23, 1);
    con.printLine("More (Y/n)?");
}

void drawPageTwo(Console& con) {
    con.setColor(4, 0);
    con.locate(1, 1);
    con.printLine(std::string(80, '\xFE'));
    con.setColor(14, 0);
    con.locate(1, 34);
    con.printLine(" IMPORTANT ");

    con.setColor(7, 0);
    for (int i = 0; i < 7; ++i) {
        con.locate(2 + i, 3);
        con.printLine(termsLines[i]);
    }
    con.setColor(15, 0);
    con.locate(9, 2);
    con.printLine(termsLine9);
    con.locate(10, 1);
    con.printLine(termsLine10);

    con.setColor(10, 0);
    for (int i = 0; i < 3; ++i) {
        con.locate(12 + i, 30);
        con.printLine(pageTwoCredits[i]);
    }
    // Shares row 14 with the last credit line: the label takes columns 2 to 14, the credit 30 to
    // 50.
    con.setColor(14, 4);
    con.locate(14, 2);
    con.printLine(" DISCLAIMER: ");
    con.setColor(15, 0);
    for (int row = 16; row <= 21; ++row) {
        con.locate(row, 2);
        con.printLine("");
    }
    con.setColor(14, 0);
    con.locate(23, 1);
    con.printLine("Press Any Key...");
}

}  // namespace

// Page 1 keeps the still picture and page 0 shows the moving one. The banner is drawn once on page
// 1; each frame copies it to page 0 and lays the band over one row. Page 0 is current on return,
// with the band at row 14 and the question below, and the key is handed back without being judged.
std::string TitleScreen(Program& program) {
    Console& con = program.console;
    con.showPage(1);
    con.setColor(7, 0);
    con.clearScreen();
    drawBanner(con);

    for (int row = 1; row <= 14; ++row) {
        // A fresh copy removes the band of the frame before and brings back what it covered: at
        // row 5 the band hides a row of the first word, and the copy made for row 6 restores it.
        con.copyPage(1, 0);
        con.showPage(0);
        con.setColor(14, 4);
        con.locate(row, 1);
        con.printLine(band);
        // Shows this frame and holds it; keys typed meanwhile stay for the question.
        con.delay(framePause);
        con.showPage(1);
    }
    // The loop ends with page 1 selected, so page 0 with its last frame has to be chosen again
    // before the question is printed.
    con.showPage(0);

    con.setColor(12, 0);
    con.locate(23, 2);
    con.printLine(" Instructions (Y/n)? ");
    return upperCased(con.waitKey());
}

void InstructionsScreen(Program& program) {
    Console& con = program.console;
    con.setColor(absent, 0);
    con.clearScreen();
    drawPageOne(con);
    // Only N, in either case, stops here; any other key, Enter included, goes on to the second
    // page.
    if (upperCased(con.waitKey()) == "N") return;

    // drawPageTwo writes only parts of the screen, so without this clear the first page would show
    // through, such as its line on row 11.
    con.clearScreen();
    drawPageTwo(con);
    // Holds the page until a key is typed; which key does not matter.
    con.waitKey();
}

}  // namespace vantor
