// Every path that writes a data file, run through the whole program with each
// call of the file layer failing in turn: once, and from then on, with a full
// disk, a device error and a refused access. Whatever fails, the user reads
// the failure's text, and the folder holds exactly what it held before the
// operation, or after it, or after one of its completed steps: no card lost,
// none half written, none twice, no new file left beside the data file.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "app/main_loop.h"
#include "cardfile/card_file.h"
#include "common/failure.h"
#include "support/delegating_file_system.h"
#include "support/fakes.h"
#include "support/faulty_file_system.h"

namespace vantor {
namespace {

using testing::FaultyFileSystem;
using testing::Harness;
using testing::TempDir;
using Op = FaultyFileSystem::Op;

// The system's file calls without the wait for the disk: these runs check
// what the file holds, not whether it survives a power cut, and thousands of
// them run. fsync is still called, and counted, by the fault layer above.
class UnsyncedFileSystem final : public testing::DelegatingFileSystem {
public:
    int fsync(int) override { return 0; }
};

// Every entry of the folder, hidden ones included, with its bytes.
using Folder = std::map<std::string, std::string>;

Folder snapshot(const std::string& path) {
    Folder folder;
    for (const auto& entry : std::filesystem::directory_iterator(path)) {
        std::ifstream in(entry.path(), std::ios::binary);
        folder[entry.path().filename().string()] =
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return folder;
}

std::string describe(const Folder& folder) {
    std::string out;
    for (const auto& [name, bytes] : folder) out += "[" + name + ": " + std::to_string(bytes.size()) + " bytes] ";
    return out.empty() ? "[empty folder]" : out;
}

const std::string ann = "\"Ann\",\"Acme\",1990,1,\"Mint\",1\r\n";
const std::string bob = "\"Bob\",\"Best\",1991,2,\"Good\",2.5\r\n";
const std::string cy = "\"Cy\",\"Acme\",1992,3,\"Fair\",3\r\n";
const std::string three = ann + bob + cy;

// Keys from the title question to the end of the exit box, around one operation.
std::string session(const std::string& operationKeys) { return "n" + operationKeys + "6\ry "; }

struct Scenario {
    const char* name;
    Folder before;
    std::string keys;
    // What the folder may hold afterwards, in the order the operation gets
    // there; the last is what a run without faults leaves.
    std::vector<Folder> states;
    // Every fault is answered in a pop-up and the menu comes back: a card
    // that could not be written, a rewrite that could not be made, leave the
    // user something to do. Only a start-up without its data file ends.
    bool answered = true;
};

// Before, once the backup is made, and after.
std::vector<Folder> rewriteStates(const std::string& before, const std::string& after) {
    return {{{"VANTOR.DAT", before}}, {{"VANTOR.DAT", before}, {"VANTOR.BAK", before}},
            {{"VANTOR.DAT", after}, {"VANTOR.BAK", before}}};
}

std::vector<Scenario> scenarios() {
    const std::string added1 = "\"Dee\",\"Mako\",1993,4,\"Mint\",4.25\r\n";
    const std::string added2 = "\"Eve\",\"\",0,0,\"\",0\r\n";
    const std::string addKeys = "1\rDee\rMako\r1993\r4\rMint\r4.25\rEve\r\r\r\r\r\r\ry";
    // A DOS file: an end mark within its last 128 bytes and a last line without
    // its line end; the first card cuts the mark off and ends that line.
    const std::string dos = ann + "\"Bob\",\"Best\",1991,2,\"Good\",2.5\x1a\x1a";
    // Padding longer than the card: the card is written over it, and only once
    // it is on the disk is the rest cut off.
    const std::string padded = ann + std::string(100, '\x1a');
    const std::string dosAdded = ann + "\"Bob\",\"Best\",1991,2,\"Good\",2.5\r\n" + added1;
    const std::string editedBob = "\"Zed\",\"Best\", 1991, 2,\"Good\", 2.5\r\n";
    const std::string editedCy = "\"Zed\",\"Acme\", 1992, 3,\"Fair\", 3\r\n";
    return {
        {"adding two cards",
         {{"VANTOR.DAT", three}},
         session(addKeys),
         {{{"VANTOR.DAT", three}}, {{"VANTOR.DAT", three + added1}}, {{"VANTOR.DAT", three + added1 + added2}}}},
        {"adding to a DOS file",
         {{"VANTOR.DAT", dos}},
         session("1\rDee\rMako\r1993\r4\rMint\r4.25\r\ry"),
         {{{"VANTOR.DAT", dos}}, {{"VANTOR.DAT", dosAdded}}}},
        {"adding to a file padded past the card",
         {{"VANTOR.DAT", padded}},
         session("1\rDee\rMako\r1993\r4\rMint\r4.25\r\ry"),
         {{{"VANTOR.DAT", padded}}, {{"VANTOR.DAT", ann + added1}}}},
        // A rewrite keeps the old file as VANTOR.BAK just before the new one
        // takes its name.
        {"removing a card",
         {{"VANTOR.DAT", three}},
         session("3\r1\r\r\rRyQ\r"),
         rewriteStates(three, ann + cy)},
        {"removing the only card",
         {{"VANTOR.DAT", bob}},
         session("3\r1\r\rRy\r"),
         rewriteStates(bob, "")},
        {"editing a card",
         {{"VANTOR.DAT", three}},
         session("3\r1\r\r\rEZed\r\r\r\r\r\ryQ\r"),
         rewriteStates(three, ann + editedBob + cy)},
        {"editing the last card",
         {{"VANTOR.DAT", three}},
         session("3\r1\r\r\r\rEZed\r\r\r\r\r\ry"),
         rewriteStates(three, ann + bob + editedCy)},
        {"removing a card where a backup is",
         {{"VANTOR.DAT", three}, {"VANTOR.BAK", bob}},
         session("3\r1\r\r\rRyQ\r"),
         {{{"VANTOR.DAT", three}, {"VANTOR.BAK", bob}}, {{"VANTOR.DAT", three}, {"VANTOR.BAK", three}},
          {{"VANTOR.DAT", ann + cy}, {"VANTOR.BAK", three}}}},
        {"creating the default file at start-up", {}, session(""), {{}, {{"VANTOR.DAT", ""}}}, false},
        {"creating a new file from the chooser",
         {{"VANTOR.DAT", ann}},
         session("4\rnew.dat\r"),
         {{{"VANTOR.DAT", ann}}, {{"VANTOR.DAT", ann}, {"NEW.DAT", ""}}}},
    };
}

// Answered: the failure was shown in the pop-up and the menu came back (the
// session is stopped there, since the rest of its keys were meant for a run
// without it).
enum class Outcome { Completed, Failed, Stuck, Answered };

struct SessionResult {
    Outcome outcome = Outcome::Completed;
    std::string message;        // the failure's text
    std::string where;          // where it arose
    bool reported = false;      // the fatal report showed it
    bool triggered = false;     // the armed fault fired
    Folder after;
};

// One whole session on a fresh copy of the scenario's folder, with the fault
// `arm` sets up.
template <typename Arm>
SessionResult runSession(const Scenario& scenario, FaultyFileSystem& files, Arm arm) {
    TempDir dir;
    for (const auto& [name, bytes] : scenario.before) dir.write(name, bytes);
    Harness h;
    Program program{.console = h.console, .printer = h.printer, .files = files};
    h.terminal.type(scenario.keys);
    files.reset();
    arm(files);

    SessionResult run;
    h.terminal.stopWhen = [&] { return files.triggered() && h.row(12).find("   Error!  ") != std::string::npos; };
    try {
        if (h.runUntilIdle([&] { runProgram(program); })) run.outcome = Outcome::Stuck;
        const std::string box = h.row(12, 25, 59);
        if (run.outcome == Outcome::Stuck && box.find("   Error!  ") == 0) {
            run.outcome = Outcome::Answered;
            run.message = box.substr(0, box.find_last_not_of(' ') + 1);
        }
    } catch (const Failure& failure) {
        run.outcome = Outcome::Failed;
        run.message = std::string(failure.message());
        run.where = failure.where();
        run.triggered = files.triggered();
        files.clearFaults();
        // What main() does with it: the report, which waits for a key.
        h.terminal.keys.clear();
        h.runUntilIdle([&] { showFatalFailure(program, failure); });
        for (int row = 1; row <= 25; ++row) {
            if (h.row(row).find(run.message + " in module VANTOR") != std::string::npos) run.reported = true;
        }
    }
    if (run.outcome != Outcome::Failed) run.triggered = files.triggered();
    run.after = snapshot(dir.path());
    return run;
}

TEST(IoFaults, ScenariosRunCleanWithoutFaults) {
    UnsyncedFileSystem unsynced;
    FaultyFileSystem files(unsynced);
    for (const Scenario& s : scenarios()) {
        const SessionResult run = runSession(s, files, [](FaultyFileSystem&) {});
        EXPECT_EQ(run.outcome, Outcome::Completed) << s.name << ": " << run.message;
        EXPECT_EQ(run.after, s.states.back()) << s.name << ": " << describe(run.after);
    }
}

// What the user reads for each error the walk makes: in the pop-up, and in
// the report when the failure ends the program.
struct ErrorTexts {
    int error;
    const char* popup;
    const char* report;
};
const ErrorTexts errorTexts[] = {
    {ENOSPC, "   Error!  Disk full.", "Disk full"},
    {EIO, "   Error!  Device I/O error.", "Device I/O error"},
    {EACCES, "   Error!  Path/File access error.", "Path/File access error"},
};

// Each call of each kind fails in turn, for every scenario, error and mode.
// Unlink is left out: only the clean-up after a failed rewrite calls it, which
// one fault at a time never reaches (RewriteDurability walks it behind a
// failed rename).
TEST(IoFaults, EveryFailingCallLeavesAWholeStateAndIsReported) {
    const Op ops[] = {Op::Open,      Op::Read,  Op::Write,  Op::Pread, Op::Lseek, Op::Fstat, Op::Stat,
                      Op::Ftruncate, Op::Fsync, Op::Fchmod, Op::Close, Op::Rename};
    UnsyncedFileSystem unsynced;
    FaultyFileSystem files(unsynced);
    int faultPoints = 0, failures = 0, absorbed = 0, answered = 0;
    std::map<std::string, int> perScenario;
    std::map<Op, int> failedCalls, toldRuns;

    for (const Scenario& s : scenarios()) {
        for (Op op : ops) {
            for (const auto& [error, popup, report] : errorTexts) {
                for (bool fromThenOn : {false, true}) {
                    for (int nth = 1;; ++nth) {
                        ASSERT_LT(nth, 200) << s.name << " " << files.name(op);
                        const SessionResult run = runSession(
                            s, files, [&](FaultyFileSystem& f) { f.failOn(op, nth, error, fromThenOn); });
                        failedCalls[op] += files.failures(op);
                        if (!run.triggered) {
                            // Past the last call of this kind: the run is a clean one.
                            EXPECT_EQ(run.after, s.states.back()) << s.name;
                            break;
                        }
                        ++faultPoints;
                        ++perScenario[s.name];
                        const std::string where = std::string(s.name) + ": " + files.name(op) + " #" +
                                                  std::to_string(nth) + (fromThenOn ? " on" : " once") + " " +
                                                  std::strerror(error);
                        ASSERT_NE(run.outcome, Outcome::Stuck) << where;
                        if (run.outcome != Outcome::Completed) ++toldRuns[op];
                        if (run.outcome == Outcome::Completed) {
                            // A fault the file layer rightly absorbs (a late close, a
                            // leftover it could not remove...) must not cost the result.
                            ++absorbed;
                            if (std::getenv("IO_FAULTS_VERBOSE")) std::printf("absorbed: %s\n", where.c_str());
                            EXPECT_EQ(run.after, s.states.back()) << where << ": " << describe(run.after);
                            continue;
                        }
                        if (run.outcome == Outcome::Answered) {
                            // A file that could not be opened before anything was
                            // written: answered, and the folder whole.
                            ++answered;
                            EXPECT_EQ(run.message, popup) << where;
                            bool asBefore = false;
                            for (const Folder& state : s.states) asBefore = asBefore || run.after == state;
                            EXPECT_TRUE(asBefore) << where << ": " << describe(run.after);
                            continue;
                        }
                        ++failures;
                        // A start-up that cannot make sure of its data file has nothing to go on with.
                        if (run.where != "ensureExists") {
                            EXPECT_FALSE(s.answered) << where << ": ended the program with " << run.message << " at "
                                                     << run.where;
                        }
                        EXPECT_EQ(run.message, report) << where;
                        EXPECT_TRUE(run.reported) << where;
                        bool whole = false;
                        for (const Folder& state : s.states) whole = whole || run.after == state;
                        EXPECT_TRUE(whole) << where << ": " << describe(run.after);
                    }
                }
            }
        }
    }
    std::string breakdown;
    for (const auto& [name, count] : perScenario) breakdown += name + " " + std::to_string(count) + "; ";
    std::printf("fault points tried: %d (%d reported as failures, %d answered in the pop-up, %d absorbed with the "
                "full result)\n  %s\n",
                faultPoints, failures, answered, absorbed, breakdown.c_str());
    // A walk whose faults never fire, or fire and let the call through, passes
    // every check above; each kind of call must have failed, and its failure
    // must somewhere have been what the user was told.
    for (Op op : ops) {
        EXPECT_GT(failedCalls[op], 0) << files.name(op);
        EXPECT_GT(toldRuns[op], 0) << files.name(op);
    }
    RecordProperty("fault_points", faultPoints);
    RecordProperty("fault_failures", failures);
    RecordProperty("fault_absorbed", absorbed);
}

}  // namespace
}  // namespace vantor
