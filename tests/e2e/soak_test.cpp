// A seeded random walk of keys over every screen of the built program, on a
// file of 1000 cards, in a pseudo-terminal: no crash, no hang, and the data
// files change only by the cards the walk added, removed and edited.
//
// Pace and hang: each key is sent once the program has read everything sent
// before and waits for the user again (the tty's input queue is empty, the
// process is blocked polling for a key or waiting for the shell, and its
// output has all arrived and gone quiet), so a key is never typed into a
// screen that has not asked for it yet, however busy the machine. A program that leaves a key unread, or does not come back
// to waiting for one, within ten seconds hangs; whatever legitimately holds a
// screen (the title's drawing, the tones, the fatal report's pause) is far
// shorter.
//
// Card counts: after every key, every data file that changed is read and the
// change classified: one card appended, one line removed, one line replaced,
// or a new empty file. Each kind must come from its own screen: an append
// while the mode field says ADD and the value prompt was on screen before the
// key; a removal after the "Remove Entry?" question; a replacement after the
// "Save Edited Record" question; a new file from the chooser. Anything else
// fails the walk. So the final count of the 1000-card file equals 1000 plus the
// appends minus the removals the walk made, and every line always reads as one
// whole card.
//
// The shell (menu choice 5) is left at once with "exit"; the printer is a CUPS
// server that does not exist, so printing ends at "Printer not Ready". A quit
// or a fatal report (which no typed name reaches any more: the chooser answers
// them all in its pop-up) starts the program again and the walk goes on.
//
// VANTOR_SOAK_KEYS sets the number of keys (scripts/soak.sh runs 20,000 and
// more), VANTOR_SOAK_SEED the seed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cardfile/card_file.h"
#include "support/temp_dir.h"
#include "vterm_screen/vterm_screen.h"

namespace vantor::e2e {
namespace {

using testing::TempDir;
using Clock = std::chrono::steady_clock;

long envNumber(const char* name, long fallback) {
    const char* text = std::getenv(name);
    return text && *text ? std::strtol(text, nullptr, 10) : fallback;
}

std::string readText(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Whether the program is blocked waiting for the user: for a key (in poll,
// on its terminal and its wake-up pipe: two descriptors) or for the shell it
// started. A sleep (a tone's wait, a fixed pause) is not such a wait, nor is
// running, nor a poll for room to write its screen (one descriptor), which a
// large frame meets on a busy machine while the walk has not read the last
// one yet. The system call it is blocked in and its arguments, x86-64
// numbers; where they cannot be read, the kernel's name for the wait.
bool waitingForUser(pid_t pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    std::istringstream call(readText(proc + "/syscall"));
    std::string number, first, second;
    if (call >> number >> first >> second && number != "running") {
        if (number == "61" || number == "247") return true;   // wait4, waitid
        const bool polling = number == "7" || number == "271";   // poll, ppoll
        return polling && std::strtol(second.c_str(), nullptr, 16) == 2;
    }
    if (number == "running") return false;
    const std::string wchan = readText(proc + "/wchan");
    return wchan.find("poll") != std::string::npos || wchan.find("do_wait") != std::string::npos;
}

// A data file as the walk last saw it.
struct Seen {
    ino_t inode = 0;
    off_t size = -1;
    std::int64_t mtime = 0;
    std::vector<std::string> lines;
};

struct Tally {
    long keys = 0;
    int starts = 0, quits = 0, fatal = 0, shells = 0;
    int appends = 0, removals = 0, edits = 0, created = 0;
    int neighbourRemovals = 0, neighbourMisses = 0;   // the second program's changes of VANTOR.DAT
    std::map<std::string, long> screens;   // keys sent on each screen
    std::map<std::string, int> fatalTexts;
    std::map<std::string, int> appendsTo, removalsFrom;   // per data file
};

class Walk {
public:
    Walk(TempDir& dir, unsigned seed) : dir_(dir), rng_(seed) {
        std::string bytes;
        for (int i = 1; i <= 1000; ++i) {
            CardRecord card{"Player " + std::to_string(i), i % 3 ? "Acme" : "Best", 1990,
                            static_cast<std::int16_t>(i), "Mint", Money::fromCount(10000L * (i % 50))};
            bytes += formatCardLine(card) + "\r\n";
        }
        dir_.write("VANTOR.DAT", bytes);
        look();
    }

    ~Walk() {
        if (tty_ >= 0) ::close(tty_);
    }

    // A second copy of the program on the same folder, between two keys of the
    // walk: it searches VANTOR.DAT for a player and removes the first match.
    // The walk's program may be showing that very card, or one after it; its
    // own removals and edits then work on the file as the neighbour left it.
    void neighbourRemoves() {
        if (!neighbour_) {
            PtyOptions o = programOptions();
            neighbour_.emplace(o);
            ASSERT_TRUE(neighbour_->waitForText(23, "Instructions (Y/n)?")) << neighbour_->screen().dump();
            neighbour_->send("n");
            ASSERT_TRUE(neighbour_->waitForText(7, "MAIN MENU")) << neighbour_->screen().dump();
        }
        PtySession& n = *neighbour_;
        n.send("3\r");
        ASSERT_TRUE(n.waitForText("Category (1-2):")) << n.screen().dump();
        n.send("1\r");
        ASSERT_TRUE(n.waitForText("Enter string to be searched for:")) << n.screen().dump();
        n.send("Player " + std::to_string(std::uniform_int_distribution<int>(1, 999)(rng_)) + "\r");
        const auto browsing = [](const VtermScreen& s) { return s.rowContains(17, "[R]=Remove"); };
        const auto ended = [](const VtermScreen& s) {
            return s.rowContains(25, "Press Enter to return to main menu");
        };
        ASSERT_TRUE(n.waitFor([&](const VtermScreen& s) { return browsing(s) || ended(s); })) << n.screen().dump();
        if (browsing(n.screen())) {
            n.send("R");
            ASSERT_TRUE(n.waitForText("Remove Entry? (Y/n)")) << n.screen().dump();
            n.send("y");
            ASSERT_TRUE(n.waitFor([&](const VtermScreen& s) { return browsing(s) || ended(s); })) << n.screen().dump();
            if (browsing(n.screen())) n.send("Q");
            ASSERT_TRUE(n.waitFor(ended)) << n.screen().dump();
        }
        n.send("\r");
        ASSERT_TRUE(n.waitForText(7, "MAIN MENU")) << n.screen().dump();

        // One card fewer, all else as it was, or nothing changed.
        const std::vector<std::string> was = seen_.at("VANTOR.DAT").lines, is = linesOf("VANTOR.DAT");
        ASSERT_TRUE(wholeCards("VANTOR.DAT", is.size()));
        std::size_t first = 0;
        while (first < was.size() && first < is.size() && was[first] == is[first]) ++first;
        if (is == was) {
            ++tally_.neighbourMisses;
        } else {
            ASSERT_TRUE(is.size() + 1 == was.size() && std::equal(was.begin() + first + 1, was.end(), is.begin() + first))
                << "the neighbour's removal changed more than its card";
            ++tally_.neighbourRemovals;
        }
        struct stat info {};
        ASSERT_EQ(::stat("VANTOR.DAT", &info), 0);
        seen_["VANTOR.DAT"] = Seen{info.st_ino, info.st_size,
                                   info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec, is};
    }

    void neighbourQuits() {
        if (!neighbour_) return;
        neighbour_->send("6\ry ");
        const auto status = neighbour_->waitForExit();
        EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << describeStatus(status);
        neighbour_.reset();
    }

    const Tally& tally() const { return tally_; }
    std::size_t cardsIn(const std::string& name) const { return seen_.at(name).lines.size(); }

    // One key of the walk (or the answer a screen needs); fatal failures of
    // the test on a crash, a hang or a change of the files nobody asked for.
    void step() {
        if (!app_) start();
        if (::testing::Test::HasFatalFailure()) return;
        const VtermScreen& s = app_->screen();
        const std::string screen = screenName(s);
        sameScreen_ = screen == lastScreen_ ? sameScreen_ + 1 : 0;
        lastScreen_ = screen;
        std::string key;
        if (screen == "shell") {
            key = "exit\r";
            ++tally_.shells;
        } else if (screen == "QUIT" && chance(0.75)) {
            key = "n";   // mostly go on walking
        } else if (atPrompt(s, "Category (1-2):") && chance(0.3)) {
            key = chance(0.7) ? "1\r" : "2\r";
        } else if (atPrompt(s, "Enter string to be searched for:") && chance(0.5)) {
            key = "\r";   // often all cards, so the browse is walked too
        } else if (atPrompt(s, "Filename:") && chance(0.4)) {
            key = "\r";   // often back to the 1000-card file
        } else if (screen != "SELECT" && sameScreen_ > 100 && chance(0.2)) {
            key = leavingKey(s);   // a screen that holds the walk long is left at last
        } else {
            key = randomKey();
        }
        // Typed text goes key by key, each one waited for, so every change
        // of a file is seen with the screen that made it.
        std::vector<std::string> sequence;
        if (key.size() > 1 && key[0] != '\x1b' && screen != "shell") {
            for (char c : key) sequence.emplace_back(1, c);
        } else {
            sequence.push_back(key);
        }
        for (const std::string& one : sequence) {
            ++tally_.screens[detailedName(app_->screen())];
            before_ = app_->screen().dump();
            send(one);
            ++tally_.keys;
            settle(one == keys::escape ? 60ms : 3ms);
            if (::testing::Test::HasFatalFailure()) return;
            look();
            if (::testing::Test::HasFatalFailure()) return;
            if (!app_->running()) {
                app_.reset();
                return;
            }
        }
    }

    // Ends the walk: leaves whatever screen is up and quits the ordinary way.
    void finish() {
        for (int i = 0; i < 200 && app_ && app_->running(); ++i) {
            before_ = app_->screen().dump();
            send(leavingKey(app_->screen()));
            settle(3ms);
            if (::testing::Test::HasFatalFailure()) return;
            look();
            if (::testing::Test::HasFatalFailure()) return;
        }
        if (app_) {
            ASSERT_FALSE(app_->running()) << "the walk could not quit\n" << app_->screen().dump();
        }
    }

private:
    // The program as both the walk and its neighbour run it: in the walk's
    // folder, with a plain shell and no print server.
    PtyOptions programOptions() const {
        PtyOptions o;
        o.program = VANTOR_BINARY;
        o.workingDirectory = dir_.path();
        o.env.push_back("SHELL=/bin/sh");
        o.env.push_back("CUPS_SERVER=" + dir_.file("no-such-cups.sock"));
        return o;
    }

    void start() {
        if (tty_ >= 0) ::close(tty_);
        tty_ = -1;
        PtyOptions o = programOptions();
        app_.emplace(o);
        ++tally_.starts;
        ASSERT_TRUE(app_->waitForText(23, "Instructions (Y/n)?")) << app_->screen().dump();
        char link[256];
        const std::string fd0 = "/proc/" + std::to_string(app_->pid()) + "/fd/0";
        const ssize_t n = ::readlink(fd0.c_str(), link, sizeof link - 1);
        ASSERT_GT(n, 0);
        link[n] = '\0';
        tty_ = ::open(link, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(tty_, 0) << link;
    }

    // The key that takes each screen one step nearer the end of the program.
    static std::string leavingKey(const VtermScreen& s) {
        const std::string screen = screenName(s);
        if (screen == "shell") return "exit\r";
        if (screen == "SELECT") return "6\r";
        if (screen == "instructions or exit" || screen == "title") return " ";
        if (s.rowContains(15, "(Press A Key)")) return "y";
        const std::string line = s.text(s.cursorRow());
        if (line.find("Category (1-2):") != std::string::npos) return "1\r";
        if (s.rowContains(17, "[R]=Remove")) return "Q";
        return "\r";
    }

    static bool atPrompt(const VtermScreen& s, std::string_view prompt) {
        return s.text(s.cursorRow()).find(prompt) != std::string::npos;
    }

    // The screen, and for the search the part of it, that a key goes to.
    static std::string detailedName(const VtermScreen& s) {
        std::string name = screenName(s);
        if (s.rowContains(15, "(Press A Key)")) return name + " pop-up";
        if (name != "SEARCH") return name;
        if (s.rowContains(17, "[R]=Remove")) return "SEARCH browse";
        if (s.rowContains(17, "Enter new data")) return "SEARCH edit form";
        if (atPrompt(s, "Category (1-2):")) return "SEARCH category";
        if (s.rowContains(25, "Press Enter to return to main menu")) return "SEARCH end";
        return name;
    }

    static std::string screenName(const VtermScreen& s) {
        if (s.rowContains(1, "Type 'EXIT' to return to Program")) return "shell";
        if (s.rowContains(2, "STATISTICS")) return "totals";
        if (s.rowContains(23, "Instructions (Y/n)?")) return "title";
        // The mode field is written at row 3 by every round of the menu. The
        // header above it need not be there: a typed line refused on row 25
        // (the search's last prompt) scrolls the whole screen, as it always
        // did, and the header comes back only when the frame is drawn again.
        std::string mode = s.text(3, 47, 52);
        while (!mode.empty() && mode.back() == ' ') mode.pop_back();
        static const std::set<std::string> modes = {"SELECT", "ADD", "PRINT", "SEARCH", "LOAD", "QUIT"};
        if (modes.count(mode)) return mode;
        if (!s.rowContains(1, "V A N T O R   D A T A")) return "instructions or exit";
        return mode;
    }

    bool chance(double p) { return std::uniform_real_distribution<>(0, 1)(rng_) < p; }

    std::string randomKey() {
        static const std::vector<std::pair<int, std::vector<std::string>>> weighted = {
            {22, {"1", "2", "3", "4", "5", "6"}},
            {10, {std::string(keys::up), std::string(keys::down), std::string(keys::left), std::string(keys::right)}},
            {22, {"\r"}},
            {6, {std::string(keys::escape)}},
            {12, {"E", "Q", "R", "e", "q", "r", "a", "x", "Z"}},
            {10, {"y", "n", "Y", "N"}},
            {4, {std::string(keys::backspace), std::string(keys::tab), std::string(keys::home), std::string(keys::end),
                 std::string(keys::del), std::string(keys::insert), std::string(keys::pageUp),
                 std::string(keys::pageDown), std::string(keys::f1)}},
        };
        int total = 10;   // and a word of printable text
        for (const auto& [w, _] : weighted) total += w;
        int pick = std::uniform_int_distribution<>(0, total - 1)(rng_);
        for (const auto& [w, choices] : weighted) {
            if (pick < w) return choices[std::uniform_int_distribution<std::size_t>(0, choices.size() - 1)(rng_)];
            pick -= w;
        }
        static const std::string printable =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789     ..,-'\"$";
        std::string word;
        const int length = std::uniform_int_distribution<>(1, 9)(rng_);
        for (int i = 0; i < length; ++i)
            word += printable[std::uniform_int_distribution<std::size_t>(0, printable.size() - 1)(rng_)];
        return word;
    }

    // What the program's main thread has read so far, in bytes (its keys and
    // its files). The main thread's alone: the speaker's thread reads the
    // sound configuration while the program waits for a key (at every tone
    // while no device opens), and counting that would take a key still on its
    // way through the pty for one read.
    long bytesRead() const {
        const std::string pid = std::to_string(app_->pid());
        const std::string io = readText("/proc/" + pid + "/task/" + pid + "/io");
        const auto at = io.find("rchar: ");
        return at == std::string::npos ? -1 : std::strtol(io.c_str() + at + 7, nullptr, 10);
    }

    void send(const std::string& key) {
        recent_.push_back(key);
        if (recent_.size() > 40) recent_.pop_front();
        // Keys for the shell are read by the shell, not by the program.
        expectRead_ = screenName(app_->screen()) == "shell" ? -1 : bytesRead() + static_cast<long>(key.size());
        app_->send(key);
    }

    std::string recentKeys() const {
        std::string out;
        for (const auto& k : recent_) {
            for (unsigned char c : k) {
                if (c < 32 || c == 127) {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "\\x%02x", c);
                    out += hex;
                } else {
                    out += static_cast<char>(c);
                }
            }
            out += " | ";
        }
        return out;
    }

    // Until the program has read every key and sleeps, quietly, or has ended.
    // A key written to the pty reaches the tty's input queue a little later,
    // so an empty queue alone does not mean it was read: the program's own
    // count of bytes read must have grown by the key first. And the screen is
    // complete only when a look at the pty made after the program was seen
    // waiting brings nothing new: what the program wrote before it waited is
    // all there by then (reading the pty hands on what it holds), while the
    // walk's own clock says nothing on a busy machine, where the walk itself
    // may sleep through the program's last frame and take the screen before
    // it for the one the next key goes to.
    void settle(std::chrono::milliseconds quiet) {
        const auto deadline = Clock::now() + 10s;
        if (screenName(app_->screen()) == "shell") {
            // The shell reads "exit"; the program comes back when it ends.
            app_->waitFor([](const VtermScreen& s) { return screenName(s) != "shell"; }, 10s);
        }
        auto quietSince = Clock::now();
        std::size_t output = app_->output().size();
        for (;;) {
            app_->waitFor([](const VtermScreen&) { return false; }, 1ms);
            if (!app_->running()) return ended();
            int unread = 0;
            ::ioctl(tty_, FIONREAD, &unread);
            const bool waiting = waitingForUser(app_->pid());
            const auto now = Clock::now();
            const bool read = expectRead_ < 0 || bytesRead() >= expectRead_;
            const std::size_t seen = app_->output().size();
            app_->pump();
            const bool drawn = app_->output().size() == seen;
            if (app_->output().size() != output || unread != 0 || !waiting || !read || !drawn) {
                output = app_->output().size();
                quietSince = now;
            } else if (now - quietSince >= quiet) {
                return;
            }
            ASSERT_LT(now, deadline) << "hang: " << unread << " bytes unread, the key " << (read ? "" : "not ")
                                     << "read, "
                                     << (waiting ? "waiting" : "not waiting") << " for the user"
                                     << "\nlast keys: " << recentKeys() << "\n"
                                     << app_->screen().dump();
        }
    }

    void ended() {
        const auto status = app_->waitForExit(10s);
        const VtermScreen& s = app_->screen();
        ASSERT_TRUE(status && WIFEXITED(*status)) << "crash: " << describeStatus(status) << "\nlast keys: "
                                                   << recentKeys() << "\n" << s.dump();
        const int code = WEXITSTATUS(*status);
        ASSERT_TRUE(sameModes(app_->initialModes(), app_->modes())) << "terminal not given back";
        if (code == 0) {
            ++tally_.quits;
        } else {
            // Only the fatal report may end the program otherwise.
            const auto [row, column] = s.whereIs(" in module VANTOR");
            ASSERT_TRUE(code == 1 && row > 0) << "exit status " << code << "\nlast keys: " << recentKeys() << "\n"
                                              << s.dump();
            ++tally_.fatal;
            ++tally_.fatalTexts[s.text(row, 1, column - 1)];
        }
    }

    static bool wholeCards(const std::string& name, std::size_t lines) {
        CardFile::Reader file = CardFile::openForReading(name);
        std::size_t line = 0;
        while (!file.atEnd()) {
            ++line;
            file.readCard();
            if (!file.lastCardOwnsLine() || file.lastCardFirstLine() != static_cast<std::int64_t>(line)) return false;
        }
        return line == lines;
    }

    static std::vector<std::string> linesOf(const std::string& name) {
        std::vector<std::string> lines;
        CardFile::Reader file = CardFile::openForReading(name);
        while (!file.atEnd()) lines.push_back(file.readLine());
        return lines;
    }

    // Every data file that changed since the last look, checked against the
    // screen that changed it.
    void look() {
        std::set<std::string> present;
        for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with(".") || !entry.is_regular_file()) continue;   // a rewrite's new file, not yet in place
            present.insert(name);
            struct stat info {};
            if (::stat(name.c_str(), &info) != 0) continue;
            const std::int64_t mtime = info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec;
            auto known = seen_.find(name);
            if (known != seen_.end() && known->second.inode == info.st_ino && known->second.size == info.st_size &&
                known->second.mtime == mtime)
                continue;
            Seen now{info.st_ino, info.st_size, mtime, linesOf(name)};
            ASSERT_TRUE(wholeCards(name, now.lines.size())) << name << " has a line that is not one whole card";
            // A backup is what its file was one rewrite ago: it changes with every rewrite.
            if (name.ends_with(".BAK")) {
                seen_[name] = std::move(now);
                continue;
            }
            if (known == seen_.end()) {
                // A backup appears with the cards its file had before a rewrite.
                if (app_ && !name.ends_with(".BAK")) {   // not the walk's own fixture, made before the program ran
                    ASSERT_TRUE(now.lines.empty()) << name << " appeared with cards";
                    ++tally_.created;
                }
            } else {
                classify(name, known->second.lines, now.lines);
            }
            seen_[name] = std::move(now);
        }
        for (const auto& [name, _] : seen_) ASSERT_TRUE(present.count(name)) << name << " disappeared";
    }

    void classify(const std::string& name, const std::vector<std::string>& was, const std::vector<std::string>& is) {
        if (was == is) return;
        const std::string mode = screenName(app_->screen());
        const std::string detail = name + " changed " + std::to_string(was.size()) + " -> " +
                                   std::to_string(is.size()) + " lines on screen " + mode + "\nlast keys: " +
                                   recentKeys() + "\nbefore the key:\n" + before_;
        if (is.size() == was.size() + 1 && std::equal(was.begin(), was.end(), is.begin())) {
            ASSERT_EQ(mode, "ADD") << detail;
            ASSERT_NE(before_.find("Card Value     : $"), std::string::npos) << detail;
            ++tally_.appends;
            ++tally_.appendsTo[name];
            return;
        }
        std::size_t first = 0;
        while (first < was.size() && first < is.size() && was[first] == is[first]) ++first;
        if (is.size() + 1 == was.size() && std::equal(was.begin() + first + 1, was.end(), is.begin() + first)) {
            ASSERT_EQ(mode, "SEARCH") << detail;
            ASSERT_NE(before_.find("Remove Entry? (Y/n)"), std::string::npos) << detail;
            ++tally_.removals;
            ++tally_.removalsFrom[name];
            return;
        }
        if (is.size() == was.size() && std::equal(was.begin() + first + 1, was.end(), is.begin() + first + 1)) {
            ASSERT_TRUE(mode == "SEARCH" || mode == "SELECT") << detail;
            ASSERT_NE(before_.find("Save Edited Record (Y/n)"), std::string::npos) << detail;
            ++tally_.edits;
            return;
        }
        FAIL() << "a change no screen asked for: " << detail;
    }

    TempDir& dir_;
    std::mt19937 rng_;
    std::optional<PtySession> app_;
    std::optional<PtySession> neighbour_;
    int tty_ = -1;
    std::map<std::string, Seen> seen_;
    std::string before_;
    std::deque<std::string> recent_;
    std::string lastScreen_;
    int sameScreen_ = 0;   // steps in a row on the same screen
    long expectRead_ = -1;  // what bytesRead() reaches once the last key was read
    Tally tally_;
};

TEST(Soak, RandomKeysOverEveryScreenKeepTheProgramAndItsFilesWhole) {
    const long keyCount = envNumber("VANTOR_SOAK_KEYS", 2000);
    const unsigned seed = static_cast<unsigned>(envNumber("VANTOR_SOAK_SEED", 1));
    TempDir dir;
    Walk walk(dir, seed);
    const auto started = Clock::now();
    // Every so many keys the second program removes a card between two of them.
    constexpr long neighbourEvery = 150;
    long neighbourAt = neighbourEvery;
    while (walk.tally().keys < keyCount) {
        walk.step();
        if (!::testing::Test::HasFatalFailure() && walk.tally().keys >= neighbourAt) {
            neighbourAt += neighbourEvery;
            walk.neighbourRemoves();
        }
        if (::testing::Test::HasFatalFailure()) {
            ADD_FAILURE() << "after " << walk.tally().keys << " keys, seed " << seed;
            return;
        }
    }
    walk.neighbourQuits();
    walk.finish();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());

    const Tally& t = walk.tally();
    // The 1000-card file: only the walk's own appends and removals and the
    // second program's removals changed its count (each change was checked
    // against its screen, or the neighbour's search, as it happened).
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << "left behind: " << entry.path();
    const auto of = [](const std::map<std::string, int>& counts) {
        const auto found = counts.find("VANTOR.DAT");
        return found == counts.end() ? 0 : found->second;
    };
    const int appended = of(t.appendsTo), removed = of(t.removalsFrom);
    EXPECT_EQ(static_cast<int>(walk.cardsIn("VANTOR.DAT")), 1000 + appended - removed - t.neighbourRemovals);
    // A walk of a few thousand keys reaches every screen; a short one need not.
    if (keyCount >= 2000) {
        for (const char* screen : {"SELECT", "ADD", "PRINT pop-up", "SEARCH", "SEARCH browse", "SEARCH edit form",
                                   "LOAD", "QUIT pop-up", "totals", "title", "shell"})
            EXPECT_GT(t.screens.count(screen), 0u) << "the walk never reached " << screen;
    }

    std::string screens, fatal;
    for (const auto& [name, n] : t.screens) screens += name + " " + std::to_string(n) + ", ";
    for (const auto& [text, n] : t.fatalTexts) fatal += "\"" + text + "\" " + std::to_string(n) + ", ";
    const auto seconds = std::chrono::duration<double>(Clock::now() - started).count();
    std::printf("soak: %ld keys (seed %u) in %.0f s; %d starts, %d quits, %d fatal reports (%s), %d shells; "
                "%d cards appended, %d removed, %d edited, %d files created; a second program removed %d (%d searches "
                "found nothing); VANTOR.DAT: 1000 + %d - %d - %d = %zu cards\n"
                "  keys per screen: %s\n",
                t.keys, seed, seconds, t.starts, t.quits, t.fatal, fatal.c_str(), t.shells, t.appends, t.removals,
                t.edits, t.created, t.neighbourRemovals, t.neighbourMisses, appended, removed, t.neighbourRemovals,
                walk.cardsIn("VANTOR.DAT"), screens.c_str());
    RecordProperty("soak_keys", static_cast<int>(t.keys));
}

}  // namespace
}  // namespace vantor::e2e
