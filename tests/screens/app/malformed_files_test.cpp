// Every operation that reads the data file, run on a good file cut at every
// length and on a few hundred seeded corruptions of it. Whatever the file
// holds, an operation answers with its message (or, for a failure it does not
// handle, the program's failure report) or reads what it can; it never
// crashes, never waits for a key nobody will give, never leaves the file open
// and never writes the file it only reads.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "cardfile/file_system.h"
#include "common/failure.h"
#include "operations/add_entries.h"
#include "operations/search_records.h"
#include "operations/totals_screen.h"
#include "report/print_listing.h"
#include "support/delegating_file_system.h"
#include "support/fakes.h"

namespace vantor {
namespace {

using testing::Harness;
using testing::ScriptExhausted;
using testing::TempDir;
using namespace std::string_literals;

// Quotes around commas, an edited line, bytes beyond ASCII, negative numbers,
// and the Ctrl-Z a DOS editor leaves at the end.
const std::string goodFile =
    "\"J. Doe\",\"Acme\",1989,117,\"Mint\",12.5\r\n"
    "\"Smith, John\",\"Fleer\",1987,52,\"Good, corner wear\",9999\r\n"
    "\"Ren\x82 L\x82vesque\",\"Topps\", 1991, 7,\"Near Mint\", .75\r\n"
    "\"A. Lee\",\"\",-1,0,\"\",-3\r\n"
    "\"Zed\",\"Score\",2000,9999,\"Poor\",0\r\n"
    "\x1a";

const std::string fileName = "CARDS.DAT";

// The real file system, noting every call that could change a file and every
// descriptor left open.
class WatchedFiles final : public testing::DelegatingFileSystem {
public:
    int open(const char* path, int flags, mode_t mode) override {
        if (flags & (O_CREAT | O_TRUNC)) changes.push_back(std::string("open to create ") + path);
        const int fd = real().open(path, flags, mode);
        if (fd >= 0) ++openNow;
        return fd;
    }
    ssize_t write(int fd, const void* buffer, std::size_t size) override {
        changes.push_back("write");
        return real().write(fd, buffer, size);
    }
    int ftruncate(int fd, off_t length) override {
        changes.push_back("ftruncate");
        return real().ftruncate(fd, length);
    }
    int fchmod(int fd, mode_t mode) override {
        changes.push_back("fchmod");
        return real().fchmod(fd, mode);
    }
    int close(int fd) override {
        --openNow;
        return real().close(fd);
    }
    int rename(const char* from, const char* to) override {
        changes.push_back(std::string("rename ") + from + " " + to);
        return real().rename(from, to);
    }
    int unlink(const char* path) override {
        changes.push_back(std::string("unlink ") + path);
        return real().unlink(path);
    }

    std::vector<std::string> changes;
    int openNow = 0;
};

enum class Operation { Count, Totals, Search, Print };

const char* nameOf(Operation op) {
    switch (op) {
    case Operation::Count: return "AddEntries";
    case Operation::Totals: return "TotalsScreen";
    case Operation::Search: return "SearchRecords";
    case Operation::Print: return "PrintListing";
    }
    return "?";
}

void runOperation(Operation op, Program& program) {
    switch (op) {
    case Operation::Count: AddEntries(program); break;
    case Operation::Totals: TotalsScreen(program); break;
    case Operation::Search: SearchRecords(program); break;
    case Operation::Print: PrintListing(program); break;
    }
}

// What one run of an operation did, beyond what every run is checked for.
struct Outcome {
    bool ended = false;                  // returned, or ended the program with a failure report
    std::optional<FailureKind> escaped;  // the failure that reached the failure report
    int shownCount = -1;                 // AddEntries: the count of cards it showed
    int totalEntries = -1;               // TotalsScreen: the entries shown when it finished
    std::vector<std::string> printed;    // PrintListing: the lines sent to the printer
    std::string message;                 // the text of the last pop-up, if one was shown

    // How the run ended, for the tally of outcomes.
    std::string kind(Operation op) const;
};

std::string Outcome::kind(Operation op) const {
    std::string text = nameOf(op);
    if (!ended) return text + ": stuck";
    if (escaped) return text + ": failure report \"" + std::string(failureText(*escaped)) + "\"";
    if (!message.empty()) return text + ": \"" + message + "\"";
    return text + ": read to the end";
}

std::string trimmedRow(const std::string& row) {
    const auto first = row.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : row.substr(first, row.find_last_not_of(' ') - first + 1);
}

int numberIn(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    return first == std::string::npos ? 0 : std::stoi(text.substr(first));
}

// Runs one operation on the bytes, with enough keys for every prompt it can
// reach on a file of that size, and checks what holds whatever the file is.
Outcome runOn(Operation op, const std::string& bytes, const TempDir& dir, const std::string& label) {
    dir.write(fileName, bytes);
    WatchedFiles files;
    Harness h;
    Program program{
        .console = h.console, .printer = h.printer, .currentFile = fileName, .files = files};
    h.console.resetViewport();

    Outcome run;
    switch (op) {
    case Operation::Count: h.terminal.type("\rY"); break;    // an empty player, then quit
    case Operation::Totals: h.terminal.type("\r\r"); break;  // the closing prompt or a message
    case Operation::Search:
        // Player or maker by the file's size, everything, Enter on every card shown.
        h.terminal.type(bytes.size() % 2 ? "1\r\r" : "2\r\r");
        h.terminal.type(std::string(bytes.size() + 2, '\r'));
        break;
    case Operation::Print: h.terminal.type("P\r"); break;
    }

    const std::string where = std::string(nameOf(op)) + " on " + label;
    try {
        runOperation(op, program);
        run.ended = true;
    } catch (const ScriptExhausted&) {
        ADD_FAILURE() << where << ": waits for a key after its prompts were answered";
    } catch (const Failure& failure) {
        // The program's failure report: acceptable only for what a file can
        // hold, a card cut short or a number out of range.
        run.ended = true;
        run.escaped = failure.kind();
        EXPECT_TRUE(failure.kind() == FailureKind::Overflow || failure.kind() == FailureKind::InputPastEndOfFile)
            << where << ": ends the program with \"" << failure.message() << "\" (" << failure.where() << ")";
    } catch (const std::exception& e) {
        ADD_FAILURE() << where << ": throws " << e.what();
    } catch (...) {
        ADD_FAILURE() << where << ": throws something that is not a failure";
    }

    EXPECT_EQ(dir.read(fileName), bytes) << where << ": the file changed";
    EXPECT_TRUE(files.changes.empty()) << where << ": " << files.changes.front();
    EXPECT_EQ(files.openNow, 0) << where << ": the file was left open";
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 1) << where << ": left a file beside the data file";

    if (op == Operation::Count && run.ended && !run.escaped) {
        // The quit question's box is drawn on a copy of the add screen.
        run.shownCount = numberIn(Harness::rowOf(h.console.page(1), 5, 1, 10));
    }
    if (op == Operation::Totals && Harness::rowOf(h.console.page(1), 8).find(" Contains...") != std::string::npos) {
        run.totalEntries = numberIn(Harness::rowOf(h.console.page(1), 10, 16, 26));
    }
    run.printed = h.printer.lines;
    const bool prompted = std::any_of(h.speaker.tones.begin(), h.speaker.tones.end(),
                                      [](const testing::Tone& t) { return t.hertz == 250; });
    if (prompted) {
        // The pop-up's text stands on row 12 of the spare page.
        const std::string row = Harness::rowOf(h.console.page(1), 12, 21, 59);
        const auto first = row.find_first_not_of(' ');
        if (first != std::string::npos) run.message = row.substr(first, row.find_last_not_of(' ') - first + 1);
        if (op == Operation::Count && run.message == "Quit Adding? (Y/n)") run.message.clear();
    }
    return run;
}

// The lines of the bytes, as the card file counts them, and how many of them
// were there whole, line end included.
struct LineCounts {
    int lines = 0, whole = 0;
};

LineCounts countLines(const std::string& bytes) {
    const std::string data = bytes.substr(0, bytes.find('\x1a'));
    LineCounts counts;
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (data[i] == '\r') {
            ++counts.whole;
            if (i + 1 < data.size() && data[i + 1] == '\n') ++i;
        }
    }
    const auto lastEnd = data.find_last_of("\r\n");
    counts.lines = counts.whole + (lastEnd == std::string::npos ? !data.empty() : lastEnd + 1 < data.size());
    return counts;
}

constexpr Operation everyOperation[] = {Operation::Count, Operation::Totals, Operation::Search, Operation::Print};

TEST(MalformedFiles, TheGoodFileReadsWholeEverywhere) {
    TempDir dir;
    EXPECT_EQ(runOn(Operation::Count, goodFile, dir, "the good file").shownCount, 5);
    EXPECT_EQ(runOn(Operation::Totals, goodFile, dir, "the good file").totalEntries, 5);
    EXPECT_EQ(runOn(Operation::Print, goodFile, dir, "the good file").printed.size(), 7u + 5 * 7 + 4);
    EXPECT_FALSE(runOn(Operation::Search, goodFile, dir, "the good file").escaped);
}

// Cut at every length, each operation reads the whole cards before the cut
// and at most one more.
TEST(MalformedFiles, ACutFileReadsItsWholeCards) {
    TempDir dir;
    const Outcome full = runOn(Operation::Print, goodFile, dir, "the good file");
    std::map<std::string, int> outcomes;

    for (std::size_t length = 0; length <= goodFile.size(); ++length) {
        const std::string bytes = goodFile.substr(0, length);
        const std::string label = "the good file cut to " + std::to_string(length) + " bytes";
        const LineCounts counts = countLines(bytes);

        for (Operation op : everyOperation) {
            const Outcome run = runOn(op, bytes, dir, label);
            outcomes[run.kind(op)]++;
            switch (op) {
            case Operation::Count:
                EXPECT_EQ(run.shownCount, counts.lines) << label;
                break;
            case Operation::Totals:
                if (run.totalEntries >= 0) {
                    EXPECT_GE(run.totalEntries, counts.whole) << label;
                    EXPECT_LE(run.totalEntries, counts.whole + 1) << label;
                }
                break;
            case Operation::Print: {
                // The header and the blocks of the whole cards, as the good file prints them.
                const std::size_t kept = 7 + 7 * static_cast<std::size_t>(counts.whole);
                ASSERT_GE(run.printed.size(), kept) << label;
                EXPECT_TRUE(std::equal(run.printed.begin(), run.printed.begin() + static_cast<long>(kept),
                                       full.printed.begin()))
                    << label;
                break;
            }
            case Operation::Search: break;
            }
        }
    }
    for (const auto& [what, n] : outcomes) RecordProperty(what, n);
}

std::string repeated(const std::string& line, int times) {
    std::string bytes;
    for (int i = 0; i < times; ++i) bytes += line;
    return bytes;
}

// Files no corruption of a small file reaches: the ends of the grammar, numbers
// beyond every range, and more lines than any operation keeps.
TEST(MalformedFiles, StrangeFilesAreAnsweredOrRead) {
    const std::string card = "\"a\",\"b\",1,2,\"c\",3\r\n";
    const struct {
        const char* name;
        std::string bytes;
    } files[] = {
        {"a lone Ctrl-Z", "\x1a"},
        {"a quote never closed", "\"" + std::string(300, 'x')},
        {"blank lines", "\r\n\r\n\r\n"},
        {"line feeds only", "\n\n\n\n"},
        {"bytes 0", std::string(40, '\0')},
        {"a value beyond Money", "\"a\",\"b\",1,2,\"c\",1E300\r\n"},
        {"totals beyond Money", repeated("\"a\",\"b\",1,2,\"c\",922337203685477\r\n", 3)},
        {"a year beyond 16 bits", "\"a\",\"b\",40000,2,\"c\",3\r\n"},
        {"a number beyond a double", "\"a\",\"b\",1,1E999,\"c\",3\r\n"},
        {"seven fields a line", repeated("\"a\",\"b\",1,2,\"c\",3,4\r\n", 4)},
        {"1000 lines", repeated(card, 1000)},
        {"1006 lines", repeated(card, 1006)},
    };
    TempDir dir;
    std::map<std::string, int> outcomes;
    for (const auto& file : files) {
        for (Operation op : everyOperation) outcomes[runOn(op, file.bytes, dir, file.name).kind(op)]++;
    }
    for (const auto& [what, n] : outcomes) RecordProperty(what, n);
}

// Seeded corruptions: one to three bytes each flipped in a bit or replaced by
// a byte the reader treats specially.
TEST(MalformedFiles, ACorruptedFileIsAnsweredOrRead) {
    TempDir dir;
    std::mt19937 random(20241220);
    const std::string special = "\",\r\n\x1a\0 .-E9&H"s;
    std::map<std::string, int> outcomes;

    for (int variant = 0; variant < 300; ++variant) {
        std::string bytes = goodFile;
        std::string label = "the good file with";
        const int flips = 1 + static_cast<int>(random() % 3);
        for (int f = 0; f < flips; ++f) {
            const std::size_t at = random() % bytes.size();
            const char was = bytes[at];
            if (random() % 2) bytes[at] = static_cast<char>(bytes[at] ^ (1 << (random() % 8)));
            else bytes[at] = special[random() % special.size()];
            label += " byte " + std::to_string(at) + " " + std::to_string(static_cast<unsigned char>(was)) + "->" +
                     std::to_string(static_cast<unsigned char>(bytes[at]));
        }
        for (Operation op : everyOperation) {
            const Outcome run = runOn(op, bytes, dir, label);
            outcomes[run.kind(op)]++;
        }
    }
    for (const auto& [what, n] : outcomes) RecordProperty(what, n);
}

}  // namespace
}  // namespace vantor

namespace vantor {
namespace {

// A data file that is no file: every operation answers with its pop-up at
// once, none waits on a FIFO nobody writes to or reads a device without end.
TEST(OddDataFiles, EveryOperationAnswersBadFileModeWithoutWaiting) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("FOLDER"));
    ASSERT_EQ(::mkfifo(dir.file("FIFO").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", dir.file("ZERO"));
    for (const char* name : {"FOLDER", "FIFO", "ZERO"}) {
        for (Operation op : {Operation::Count, Operation::Totals, Operation::Search, Operation::Print}) {
            Harness h;
            Program program{.console = h.console, .printer = h.printer, .currentFile = name};
            h.console.resetViewport();
            h.terminal.type(op == Operation::Search ? "1\r\r " : op == Operation::Print ? "P " : " ");
            const std::string where = std::string(nameOf(op)) + " on " + name;
            try {
                runOperation(op, program);
            } catch (const std::exception& e) {
                ADD_FAILURE() << where << ": " << e.what();
            }
            EXPECT_EQ(trimmedRow(Harness::rowOf(h.console.page(1), 12, 21, 59)), "Error!  Bad file mode.") << where;
            EXPECT_TRUE(h.printer.lines.empty()) << where;
        }
    }
    EXPECT_TRUE(std::filesystem::is_fifo(dir.file("FIFO")));
}

}  // namespace
}  // namespace vantor
