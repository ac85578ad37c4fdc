// The picture tool: its key scripts, its colours, and above all that the
// picture it writes holds exactly the text of the screen the program showed.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "key_script.h"
#include "picture.h"
#include "vterm_screen/vterm_screen.h"

namespace fs = std::filesystem;
using namespace vantor::screenshot;
using vantor::e2e::ScreenCell;
using vantor::e2e::VtermScreen;

namespace {

// The characters of each <text> element, tags dropped and entities resolved:
// what a reader of the picture sees, row by row. Written here, apart from the
// tool, so that a fault in the tool's writing is not matched by the same
// fault in the reading.
std::vector<std::string> svgRows(const std::string& svg) {
    std::vector<std::string> rows;
    std::size_t at = 0;
    while ((at = svg.find("<text", at)) != std::string::npos) {
        const std::size_t open = svg.find('>', at);
        const std::size_t close = svg.find("</text>", open);
        std::string row;
        for (std::size_t i = open + 1; i < close;) {
            if (svg[i] == '<') {
                i = svg.find('>', i) + 1;
            } else if (svg[i] == '&') {
                const std::size_t semi = svg.find(';', i);
                const std::string entity = svg.substr(i + 1, semi - i - 1);
                row += entity == "amp" ? "&" : entity == "lt" ? "<" : entity == "gt" ? ">" : entity == "quot" ? "\"" :
                       entity == "apos" ? "'" : "?";
                i = semi + 1;
            } else {
                row += svg[i++];
            }
        }
        rows.push_back(row);
        at = close;
    }
    return rows;
}

std::vector<std::string> screenRows(const VtermScreen& screen) {
    std::vector<std::string> rows;
    for (int r = 1; r <= screen.rows(); ++r) rows.push_back(screen.text(r));
    return rows;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The fill of the <tspan> in which `text` (as written in the SVG) stands.
std::string fillOf(const std::string& svg, const std::string& text) {
    const std::size_t at = svg.find(text);
    if (at == std::string::npos) return "(not found)";
    const std::size_t fill = svg.rfind(" fill=\"", at);
    if (fill == std::string::npos || fill < svg.rfind("<tspan", at)) return "(no tspan)";
    return svg.substr(fill + 7, 7);
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "screenshot-test-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }
    fs::path write(const std::string& name, const std::string& bytes) const {
        std::ofstream(path_ / name, std::ios::binary) << bytes;
        return path_ / name;
    }

private:
    fs::path path_;
};

struct RunResult {
    int status = -1;
    std::string errors;
};

RunResult runTool(const std::vector<std::string>& args, const fs::path& errorsFile) {
    std::vector<std::string> argvText = {SCREENSHOT_TOOL};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(errorsFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    RunResult result;
    ::waitpid(pid, &result.status, 0);
    result.errors = readFile(errorsFile);
    return result;
}

}  // namespace

// ---------------------------------------------------------------------------
// Key scripts

TEST(KeyScript, KeysSplitIntoCharactersAndNamedKeys) {
    EXPECT_EQ(parseKeys("ab<Enter><ctrl+c><lt>\xC3\xA9<Down><F10><Esc>"),
              (std::vector<std::string>{"a", "b", "\r", "\x03", "<", "\xC3\xA9", "\x1bOB", "\x1b[21~", "\x1b"}));
}

TEST(KeyScript, DataLinesKeepTheirBytesAndEndInCrLf) {
    const KeyScript script = parseScript(
        "# sample\n"
        "file VANTOR.DAT\n"
        "line \"A. Player\",\"Maker\",1989,117,\"Mint\",12.5\n"
        "line \"Trailing\",\"\",0,0,\"\",0   \n"
        "line\n"
        "wait MAIN MENU  \n"
        "keys 1<Enter>\n"
        "capture\n");
    ASSERT_EQ(script.files.size(), 1u);
    EXPECT_EQ(script.files[0].name, "VANTOR.DAT");
    EXPECT_EQ(script.files[0].bytes,
              "\"A. Player\",\"Maker\",1989,117,\"Mint\",12.5\r\n\"Trailing\",\"\",0,0,\"\",0   \r\n\r\n");
    ASSERT_EQ(script.steps.size(), 3u);
    EXPECT_EQ(script.steps[0].text, "MAIN MENU");
    EXPECT_EQ(script.steps[1].keys, (std::vector<std::string>{"1", "\r"}));
    EXPECT_EQ(script.steps[2].kind, Step::Kind::Capture);
}

TEST(KeyScript, MistakesAreReportedWithTheirLine) {
    struct Case {
        const char* script;
        const char* message;
    } cases[] = {
        {"keys <Ctrl+Shift>\ncapture\n", "line 1: unknown key <Ctrl+Shift>"},
        {"keys a<b\ncapture\n", "line 1: a \"<\" without"},
        {"line \"x\"\ncapture\n", "line 1: line before any file"},
        {"wait X\nfile A.DAT\ncapture\n", "line 2: data files come before"},
        {"file ../A.DAT\ncapture\n", "line 1: file needs a plain file name"},
        {"wait\ncapture\n", "line 1: wait needs"},
        {"press 1\ncapture\n", "line 1: unknown step \"press\""},
        {"capture\nkeys 1\n", "line 2: nothing may follow capture"},
        {"wait MAIN MENU\n", "never captures"},
    };
    for (const Case& c : cases) {
        try {
            parseScript(c.script);
            ADD_FAILURE() << "accepted: " << c.script;
        } catch (const ScriptError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

// ---------------------------------------------------------------------------
// Colours and the picture

TEST(Picture, TerminalColoursMapBackToTheAdapterPalette) {
    struct Case {
        int fg, bg;
        bool bold, blink, reverse;
        int shownFg, shownBg;
    } cases[] = {
        {-1, -1, false, false, false, 7, 0},   // the terminal's defaults
        {1, 4, false, false, false, 4, 1},     // ANSI red on ANSI blue: adapter red on blue
        {3, 6, false, false, false, 6, 3},     // ANSI yellow is the adapter's brown, ANSI cyan its cyan
        {9, 0, false, false, false, 12, 0},    // bright red
        {14, 0, false, false, false, 11, 0},   // bright cyan
        {3, 1, true, false, false, 14, 4},     // bold on an 8-colour terminal: the bright form
        {12, 0, true, false, false, 9, 0},     // already bright: bold changes nothing
        {15, 0, false, true, false, 15, 0},    // blinking is shown steady
        {2, 4, false, false, true, 1, 2},      // reverse video swaps the two
        {226, 21, false, false, false, 14, 1}, // 256-colour yellow and blue: the nearest
    };
    for (const Case& c : cases) {
        ScreenCell cell;
        cell.fg = c.fg, cell.bg = c.bg, cell.bold = c.bold, cell.blink = c.blink, cell.reverse = c.reverse;
        const ShownCell shown = shownCell(cell);
        EXPECT_EQ(shown.fg, c.shownFg) << "fg " << c.fg << " bg " << c.bg;
        EXPECT_EQ(shown.bg, c.shownBg) << "fg " << c.fg << " bg " << c.bg;
    }
    EXPECT_STREQ(dosRgb(6), "#AA5500");
    EXPECT_STREQ(dosRgb(9), "#5555FF");
}

TEST(Picture, EveryRowOfTheScreenIsARowOfTextWithItsColours) {
    VtermScreen screen;
    // Row 1: markup characters in bright yellow on blue from column 3; row 2:
    // box glyphs in magenta, a blinking word, and a blank run of red; row 25
    // fills every column, the last one included. The cursor is hidden.
    screen.feed("\x1b[?25l\x1b[1;3H\x1b[0;93;44mA&<b>\"'\x1b[0m"
                "\x1b[2;1H\x1b[0;35m\xE2\x95\x90\xE2\x96\x88\xE2\x94\x80\x1b[0;5;97m Blink\x1b[0;41m   \x1b[0m"
                "\x1b[25;1H\x1b[0;32m" +
                std::string(79, 'x') + "y");
    const Snapshot shot = snapshot(screen);
    const std::string svg = svgPicture(shot, "fixture");

    EXPECT_EQ(svgRows(svg), screenRows(screen));
    EXPECT_EQ(lines(plainText(shot)), screenRows(screen));
    EXPECT_EQ(fillOf(svg, "A&amp;&lt;b&gt;&quot;&apos;"), "#FFFF55");
    EXPECT_EQ(fillOf(svg, "\xE2\x95\x90\xE2\x96\x88"), "#AA00AA");
    EXPECT_EQ(fillOf(svg, "Blink"), "#FFFFFF");
    EXPECT_EQ(fillOf(svg, "xxxy"), "#00AA00");
    // Backgrounds: blue under columns 3 to 9 of row 1, red under three cells of row 2.
    EXPECT_NE(svg.find("<rect x=\"18\" y=\"0\" width=\"63\" height=\"16\" fill=\"#0000AA\"/>"), std::string::npos)
        << svg;
    EXPECT_NE(svg.find("<rect x=\"81\" y=\"16\" width=\"27\" height=\"16\" fill=\"#AA0000\"/>"), std::string::npos)
        << svg;
    EXPECT_NE(svg.find("width=\"720\" height=\"400\""), std::string::npos);
    EXPECT_EQ(svg.find("blink"), std::string::npos) << "blinking is drawn steady";
}

TEST(Picture, TheCursorIsDrawnInTheShapeTheTerminalShows) {
    // The cursor on "W" at row 3, column 5, light grey on blue.
    const std::string cell = "\x1b[0;37;44m\x1b[3;5HW\x1b[3;5H";
    struct Case {
        const char* name;
        std::string shape;
        std::string expected;   // a rectangle the picture must hold, or "" for none
    } cases[] = {
        {"underline", "\x1b[?25h\x1b[3 q", "<rect x=\"36\" y=\"46\" width=\"9\" height=\"2\" fill=\"#AAAAAA\"/>"},
        {"bar", "\x1b[?25h\x1b[5 q", "<rect x=\"36\" y=\"32\" width=\"2\" height=\"16\" fill=\"#AAAAAA\"/>"},
        {"block, in reverse", "\x1b[?25h\x1b[1 q", "<rect x=\"36\" y=\"32\" width=\"9\" height=\"16\" fill=\"#AAAAAA\"/>"},
        {"hidden", "\x1b[?25l", ""},
    };
    for (const Case& c : cases) {
        VtermScreen screen;
        screen.feed(cell + c.shape);
        const std::string svg = svgPicture(snapshot(screen), "cursor");
        if (c.expected.empty()) {
            EXPECT_EQ(svg.find("fill=\"#AAAAAA\"/>"), std::string::npos) << c.name << "\n" << svg;
            EXPECT_EQ(fillOf(svg, "W"), "#AAAAAA") << c.name;
        } else {
            EXPECT_NE(svg.find(c.expected), std::string::npos) << c.name << "\n" << svg;
        }
        EXPECT_EQ(svgRows(svg)[2], screen.text(3)) << c.name;
    }
    VtermScreen block;
    block.feed(cell + "\x1b[?25h\x1b[1 q");
    EXPECT_EQ(fillOf(svgPicture(snapshot(block), "cursor"), "W"), "#0000AA") << "the glyph in the background colour";
}

// ---------------------------------------------------------------------------
// The tool on the real program

class ScreenshotTool : public ::testing::Test {
protected:
    static constexpr const char* data = "\"Mickey Mantle\",\"Topps\",1952,311,\"Near Mint\",9500\r\n"
                                        "\"Hank Aaron\",\"Bowman\",1955,179,\"Excellent\",450.75\r\n";
    TempDir dir;
};

TEST_F(ScreenshotTool, PictureTextIsTheScreenTheProgramShows) {
    const fs::path script = dir.write("statistics.keys",
                                      "file VANTOR.DAT\n"
                                      "line \"Mickey Mantle\",\"Topps\",1952,311,\"Near Mint\",9500\n"
                                      "line \"Hank Aaron\",\"Bowman\",1955,179,\"Excellent\",450.75\n"
                                      "wait Instructions (Y/n)?\n"
                                      "keys n\n"
                                      "wait MAIN MENU\n"
                                      "keys <Esc>\n"
                                      "wait Press [ENTER] to return...\n"
                                      "wait 9,950.75\n"
                                      "capture\n");
    const fs::path svgPath = dir.path() / "statistics.svg", textPath = dir.path() / "statistics.txt";
    const RunResult run = runTool({"--program", VANTOR_BINARY, "--svg", svgPath.string(), "--text",
                                   textPath.string(), script.string()},
                                  dir.path() / "errors");
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.errors;

    const std::string svg = readFile(svgPath);
    const std::vector<std::string> rows = svgRows(svg);
    ASSERT_EQ(rows.size(), 25u);
    EXPECT_EQ(rows, lines(readFile(textPath)));
    EXPECT_NE(rows[1].find(" STATISTICS  "), std::string::npos);
    EXPECT_NE(rows[9].find("Total Entries :" + std::string(10, ' ') + "2"), std::string::npos) << rows[9];
    EXPECT_NE(rows[11].find("Total Value  :$" + std::string(9, ' ') + "9,950.75"), std::string::npos) << rows[11];
    EXPECT_EQ(fillOf(svg, "STATISTICS"), "#FFFF55");
    EXPECT_EQ(fillOf(svg, "Total Entries"), "#55FFFF");

    // The same keys on the program once more, read by the harness alone: its
    // screen comes to hold exactly the picture's text.
    TempDir own;
    own.write("VANTOR.DAT", data);
    vantor::e2e::PtyOptions options;
    options.program = VANTOR_BINARY;
    options.workingDirectory = own.path().string();
    vantor::e2e::PtySession app(options);
    ASSERT_TRUE(app.waitForText("Instructions (Y/n)?")) << app.screen().dump();
    app.send("n");
    ASSERT_TRUE(app.waitForText("MAIN MENU")) << app.screen().dump();
    app.send(vantor::e2e::keys::escape);
    EXPECT_TRUE(app.waitFor([&](const VtermScreen& s) { return screenRows(s) == rows; }))
        << "picture:\n" << readFile(textPath) << "\nprogram:\n" << app.screen().dump();
}

TEST_F(ScreenshotTool, AWaitThatNeverComesFailsAndLeavesNoPicture) {
    // The short deadline holds for every wait: the one that never comes is the
    // first, so no other wait can meet it on a busy machine. What the screen
    // shows by then depends on the machine's speed; that it is shown does not.
    const fs::path script = dir.write("never.keys",
                                      "wait No such text\n"
                                      "keys n\n"
                                      "capture\n");
    const fs::path svgPath = dir.path() / "never.svg";
    const RunResult run = runTool({"--program", VANTOR_BINARY, "--svg", svgPath.string(), "--timeout", "1",
                                   script.string()},
                                  dir.path() / "errors");
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 1) << run.errors;
    EXPECT_NE(run.errors.find("line 1: \"No such text\" did not appear"), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find("\nscreen 25x80"), std::string::npos) << "the screen as it was: " << run.errors;
    EXPECT_FALSE(fs::exists(svgPath));
}
