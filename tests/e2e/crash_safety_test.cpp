// The built program killed with SIGKILL at random moments while it appends,
// removes and edits cards: afterwards the data file always holds exactly the
// state before the change or the state after it, every line a whole card, and
// whatever the killed run left beside the file does not trouble the next run.
// In a third of the trials a second copy of the program adds a card to the
// same file at the same moment and is not killed: its card is then in the
// file once, whichever state the killed one left.
//
// The kill moment is random by design: after the key that starts the write,
// the test waits a random time, drawn on a log scale from microseconds to tens
// of milliseconds, and kills. That wait is the trial itself, not a wait for
// the program. VANTOR_CRASH_TRIALS sets the number of trials (scripts/
// crash_trials.sh runs a thousand and more), VANTOR_CRASH_SEED the seed.
//
// Where random moments land depends on the machine's load; so further
// trials kill a removal or edit the moment its new file appears in the
// folder, until some kills have been seen to land inside a save: with the new
// file left behind and the data file still the state before.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cardfile/card_file.h"
#include "support/temp_dir.h"
#include "vterm_screen/vterm_screen.h"

namespace vantor::e2e {
namespace {

using testing::TempDir;

long envNumber(const char* name, long fallback) {
    const char* text = std::getenv(name);
    return text && *text ? std::strtol(text, nullptr, 10) : fallback;
}

PtyOptions options(const TempDir& dir) {
    PtyOptions o;
    o.program = VANTOR_BINARY;
    o.workingDirectory = dir.path();
    o.env.push_back("SHELL=/bin/sh");
    return o;
}

CardRecord cardNamed(const std::string& player, int id) {
    return CardRecord{player, "Mk", 1990, static_cast<std::int16_t>(id % 1000), "Good", Money::fromCount(125000)};
}

std::string nameOf(char prefix, int id) {
    char text[16];
    std::snprintf(text, sizeof text, "%c%05dX", prefix, id);
    return text;
}

// The file as this test expects it: its cards, each on a line of its own.
struct Model {
    std::vector<CardRecord> cards;
    std::vector<std::string> lines;

    void add(const CardRecord& card, bool edited = false) {
        cards.push_back(card);
        lines.push_back(edited ? formatEditedLine(card) : formatCardLine(card));
    }
    std::string bytes() const {
        std::string out;
        for (const auto& line : lines) out += line + "\r\n";
        return out;
    }
};

// Every line of the file read as one whole card of its own.
::testing::AssertionResult wellFormed(const std::string& path) {
    CardFile::Reader file = CardFile::openForReading(path);
    int line = 0;
    while (!file.atEnd()) {
        ++line;
        file.readCard();
        if (!file.lastCardOwnsLine() || file.lastCardFirstLine() != line)
            return ::testing::AssertionFailure() << "line " << line << " is not one whole card";
    }
    return ::testing::AssertionSuccess();
}

// What a killed run may have left: files beside the data file.
std::vector<std::string> leftovers(const TempDir& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        // The backup is the file as one rewrite left it: kept, never left over.
        if (name != "VANTOR.DAT" && name != "VANTOR.BAK") names.push_back(name);
    }
    return names;
}

enum class Action { Append, Remove, Edit };
const char* actionName(Action a) { return a == Action::Append ? "append" : a == Action::Remove ? "remove" : "edit"; }

// When the program is killed: a random time after the key that starts the
// write, or as soon as the rewrite's new file is in the folder.
enum class Kill { AtRandom, OnceTheNewFileIsMade };

struct Tally {
    int trials = 0;
    std::map<std::string, int> outcomes;   // "append before", "edit after", ...
    int leftoverRuns = 0;                  // trials that left a new file beside the data file
    int together = 0;                      // trials with a second program adding at the same moment
    int killedOnceMade = 0;                // trials killed when the new file appeared
    int midSaveOnceMade = 0;               // of those, the ones that left it: killed inside the save
};

// Tells when a rewrite's new file (a name with ".tmp+") is made in a folder.
class NewFileWatch {
public:
    explicit NewFileWatch(const std::string& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ >= 0 && ::inotify_add_watch(fd_, folder.c_str(), IN_CREATE) < 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~NewFileWatch() {
        if (fd_ >= 0) ::close(fd_);
    }
    NewFileWatch(const NewFileWatch&) = delete;
    NewFileWatch& operator=(const NewFileWatch&) = delete;
    bool ready() const { return fd_ >= 0; }

    // Waits up to `slice` for the next events; true once the file was made.
    bool made(std::chrono::milliseconds slice) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(slice.count())) <= 0) return false;
        alignas(inotify_event) char buffer[4096];
        bool seen = false;
        for (ssize_t got; (got = ::read(fd_, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && std::string(event->name).find(".tmp+") != std::string::npos) seen = true;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return seen;
    }

private:
    int fd_;
};

int rowsWith(const VtermScreen& s, const std::string& text) {
    int n = 0;
    for (int row = 1; row <= 25; ++row) n += s.rowContains(row, text) ? 1 : 0;
    return n;
}

class CrashTrials {
public:
    CrashTrials(TempDir& dir, unsigned seed) : dir_(dir), rng_(seed) {
        for (nextId_ = 1; nextId_ <= 40; ++nextId_) model_.add(cardNamed(nameOf('C', nextId_), nextId_));
        dir_.write("VANTOR.DAT", model_.bytes());
    }

    // One run of the program, killed while it saves one change.
    void trial(Kill kill = Kill::AtRandom) {
        PtySession app(options(dir_));
        ASSERT_TRUE(app.waitForText(23, "Instructions (Y/n)?")) << app.screen().dump();
        app.send("n");
        ASSERT_TRUE(app.waitForText(7, "MAIN MENU")) << app.screen().dump();

        // The second program, its card typed but for the last Enter.
        std::optional<PtySession> other;
        std::optional<CardRecord> otherCard;
        if (kill == Kill::AtRandom && std::uniform_int_distribution<>(0, 2)(rng_) == 0) {
            const int id = nextId_++;
            otherCard = cardNamed(nameOf('B', id), id);
            other.emplace(options(dir_));
            ASSERT_TRUE(other->waitForText(23, "Instructions (Y/n)?")) << other->screen().dump();
            other->send("n");
            ASSERT_TRUE(other->waitForText(7, "MAIN MENU")) << other->screen().dump();
            other->send("1\r");
            ASSERT_TRUE(other->waitForText("Card Player")) << other->screen().dump();
            other->send(otherCard->player + "\rMk\r1990\r" + std::to_string(otherCard->number) + "\rGood\r12.5");
            ASSERT_TRUE(other->waitForText("Card Value     : $12.5")) << other->screen().dump();
        }

        const std::size_t count = model_.lines.size();
        const std::size_t leftBefore = leftovers(dir_).size();
        Action action = count < 10 ? Action::Append : count > 200 ? Action::Remove
                                                   : static_cast<Action>(std::uniform_int_distribution<>(0, 2)(rng_));
        if (kill == Kill::OnceTheNewFileIsMade && action == Action::Append) action = Action::Edit;   // no new file
        Model after = model_;
        const std::size_t target = std::uniform_int_distribution<std::size_t>(0, count - 1)(rng_);

        switch (action) {
        case Action::Append: {
            const int id = nextId_++;
            const CardRecord card = cardNamed(nameOf('C', id), id);
            after.add(card);
            app.send("1\r");
            ASSERT_TRUE(app.waitForText("Card Player")) << app.screen().dump();
            app.send(card.player + "\rMk\r1990\r" + std::to_string(card.number) + "\rGood\r12.5");
            ASSERT_TRUE(app.waitForText("Card Value     : $12.5")) << app.screen().dump();
            break;
        }
        case Action::Remove:
            after.cards.erase(after.cards.begin() + static_cast<std::ptrdiff_t>(target));
            after.lines.erase(after.lines.begin() + static_cast<std::ptrdiff_t>(target));
            findCard(app, model_.cards[target].player);
            if (::testing::Test::HasFatalFailure()) return;
            app.send("R");
            ASSERT_TRUE(app.waitForText("Remove Entry? (Y/n)")) << app.screen().dump();
            break;
        case Action::Edit: {
            CardRecord card = model_.cards[target];
            card.player = nameOf('E', nextId_++);
            after.cards[target] = card;
            after.lines[target] = formatEditedLine(card);
            findCard(app, model_.cards[target].player);
            if (::testing::Test::HasFatalFailure()) return;
            app.send("E");
            ASSERT_TRUE(app.waitForText("Enter new data")) << app.screen().dump();
            app.send(card.player + "\r\r\r\r\r\r");
            ASSERT_TRUE(app.waitForText("Save Edited Record (Y/n)")) << app.screen().dump();
            break;
        }
        }

        // The key that starts the write, then the kill at a random moment.
        const double delayUs =
            kill == Kill::AtRandom
                ? std::exp(std::uniform_real_distribution<double>(std::log(5.0), std::log(20000.0))(rng_))
                : 0.0;
        const int asked = other ? rowsWith(other->screen(), "Card Player") : 0;
        std::optional<NewFileWatch> watch;
        if (kill == Kill::OnceTheNewFileIsMade) {
            watch.emplace(dir_.path());
            ASSERT_TRUE(watch->ready());
        }
        app.send(action == Action::Append ? "\r" : "y");
        if (other) other->send("\r");
        if (kill == Kill::AtRandom) {
            std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long>(delayUs)));
        } else {
            // Its output is read meanwhile, so that it never waits on the terminal.
            const auto deadline = std::chrono::steady_clock::now() + defaultDeadline;
            while (!watch->made(1ms)) {
                ASSERT_LT(std::chrono::steady_clock::now(), deadline)
                    << actionName(action) << ": no new file was made\n" << app.screen().dump();
                app.pump();
            }
        }
        app.kill(SIGKILL);
        const auto status = app.waitForExit();
        ASSERT_TRUE(status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL) << describeStatus(status);

        // The states the file may be in: the killed program's change made or
        // not, and the other's card after it or, for two appends, before it.
        std::vector<std::pair<Model, bool>> states = {{model_, false}, {after, true}};
        if (other) {
            ASSERT_TRUE(other->waitFor([&](const VtermScreen& s) { return rowsWith(s, "Card Player") > asked; }))
                << other->screen().dump();
            states = {};
            for (Model m : {model_, after}) {
                m.add(*otherCard);
                states.emplace_back(m, states.size() == 1);
            }
            if (action == Action::Append) {
                Model m = model_;
                m.add(*otherCard);
                m.add(after.cards.back());
                states.emplace_back(m, true);
            }
            ++tally_.together;
        }
        const std::string now = dir_.read("VANTOR.DAT");
        const std::pair<Model, bool>* state = nullptr;
        for (const auto& s : states) {
            if (now == s.first.bytes()) state = &s;
        }
        ASSERT_TRUE(state) << actionName(action) << (other ? " beside another program's append" : "")
                           << (kill == Kill::AtRandom ? " killed after " + std::to_string(delayUs) + " us"
                                                      : std::string(" killed once its new file was made"))
                           << " left a file that is no whole state:\n"
                           << now;
        const bool done = state->second;
        ASSERT_TRUE(wellFormed(dir_.file("VANTOR.DAT")));
        ++tally_.trials;
        ++tally_.outcomes[std::string(actionName(action)) + (done ? " after" : " before")];
        model_ = state->first;
        if (other) {
            other->send("\r");
            ASSERT_TRUE(other->waitForText("Quit Adding? (Y/n)")) << other->screen().dump();
            other->send("y");
            ASSERT_TRUE(other->waitForText(7, "MAIN MENU")) << other->screen().dump();
            other->send("6\ry ");
            const auto otherStatus = other->waitForExit();
            ASSERT_TRUE(otherStatus && WIFEXITED(*otherStatus) && WEXITSTATUS(*otherStatus) == 0)
                << describeStatus(otherStatus);
        }
        const auto left = leftovers(dir_);
        if (left.size() > leftBefore) ++tally_.leftoverRuns;
        if (kill == Kill::OnceTheNewFileIsMade) {
            ++tally_.killedOnceMade;
            if (left.size() > leftBefore) {
                // Inside the save: the new file was there, the rename not yet made.
                EXPECT_FALSE(done) << actionName(action) << " left its new file and was done as well";
                ++tally_.midSaveOnceMade;
            }
        }
        for (const auto& name : left) {
            // A leftover is a hidden file whose name no data file may have.
            ASSERT_EQ(name[0], '.') << name;
            ASSERT_THROW(CardFile::openForReading(name), Failure) << name;
        }
    }

    // A later run, with whatever the killed ones left: it counts exactly the
    // cards of the file, lists none of the leftovers, and saves a change.
    void laterRun() {
        PtySession app(options(dir_));
        ASSERT_TRUE(app.waitForText(23, "Instructions (Y/n)?")) << app.screen().dump();
        app.send("n");
        ASSERT_TRUE(app.waitForText(7, "MAIN MENU")) << app.screen().dump();
        char count[16];
        std::snprintf(count, sizeof count, "%11zu", model_.lines.size());
        app.send(keys::escape);
        ASSERT_EQ(app.waitUntil([&](const VtermScreen& s) -> std::string {
            if (!s.rowContains(22, "Press [ENTER] to return...")) return "no totals";
            return s.text(10, 16, 26) == count ? "" : "a count other than " + std::string(count);
        }), "");
        app.send("\r");
        ASSERT_TRUE(app.waitForText(7, "MAIN MENU")) << app.screen().dump();

        app.send("4\r");
        // The listing holds the data file, its backup once a rewrite made one,
        // "." and ".." and nothing else.
        const int names = dir_.exists("VANTOR.BAK") ? 4 : 3;
        ASSERT_EQ(app.waitUntil([names](const VtermScreen& s) -> std::string {
            if (!s.contains("Filename:") || !s.contains("Bytes free")) return "no listing";
            int cells = 0;
            for (int cell = 0; cell < 4; ++cell) {
                if (s.text(11, 1 + 18 * cell, 18 + 18 * cell).find_first_not_of(' ') != std::string::npos) ++cells;
            }
            return cells == names ? "" : std::to_string(cells) + " names listed";
        }), "");
        app.send("\r");
        ASSERT_TRUE(app.waitForText(7, "MAIN MENU")) << app.screen().dump();

        findCard(app, model_.cards.front().player);
        if (::testing::Test::HasFatalFailure()) return;
        app.send("R");
        ASSERT_TRUE(app.waitForText("Remove Entry? (Y/n)")) << app.screen().dump();
        app.send("y");
        ASSERT_TRUE(app.waitForText("Press Enter to return to main menu")) << app.screen().dump();
        model_.cards.erase(model_.cards.begin());
        model_.lines.erase(model_.lines.begin());
        EXPECT_EQ(dir_.read("VANTOR.DAT"), model_.bytes());
        app.send("\r6\ry ");
        const auto status = app.waitForExit();
        EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << describeStatus(status);
    }

    const Tally& tally() const { return tally_; }

private:
    // Search by player for the one card of that name, and wait for it on screen.
    static void findCard(PtySession& app, const std::string& player) {
        app.send("3\r");
        ASSERT_TRUE(app.waitForText("Category (1-2):")) << app.screen().dump();
        app.send("1\r");
        ASSERT_TRUE(app.waitForText("Enter string to be searched for:")) << app.screen().dump();
        app.send(player + "\r");
        ASSERT_TRUE(app.waitFor([&](const VtermScreen& s) {
            return s.rowContains(10, player) && s.rowContains(17, "[R]=Remove");
        })) << app.screen().dump();
    }

    TempDir& dir_;
    std::mt19937 rng_;
    Model model_;
    int nextId_ = 1;
    Tally tally_;
};

TEST(CrashSafety, KilledWhileSavingTheFileIsAlwaysAWholeStateBeforeOrAfter) {
    const long trials = envNumber("VANTOR_CRASH_TRIALS", 40);
    const unsigned seed = static_cast<unsigned>(envNumber("VANTOR_CRASH_SEED", 7));
    TempDir dir;
    CrashTrials run(dir, seed);
    for (long i = 0; i < trials; ++i) {
        run.trial();
        if (::testing::Test::HasFatalFailure()) {
            ADD_FAILURE() << "trial " << i + 1 << " of " << trials << ", seed " << seed;
            return;
        }
    }
    // Kills that land inside a save, however the load moves the random
    // moments: a few are needed, and each kill is likely to be one.
    constexpr int midSaveKills = 3;
    for (int i = 0; i < 100 && run.tally().midSaveOnceMade < midSaveKills; ++i) {
        run.trial(Kill::OnceTheNewFileIsMade);
        if (::testing::Test::HasFatalFailure()) {
            ADD_FAILURE() << "trial " << i + 1 << " killed once the new file was made, seed " << seed;
            return;
        }
    }
    EXPECT_EQ(run.tally().midSaveOnceMade, midSaveKills)
        << "of " << run.tally().killedOnceMade << " kills once the new file was made";
    run.laterRun();

    const Tally& t = run.tally();
    std::string outcomes;
    for (const auto& [name, n] : t.outcomes) outcomes += name + " " + std::to_string(n) + "; ";
    std::printf("crash trials: %d (seed %u, %d beside a second program adding, %d killed once the new file was "
                "made, %d of them inside the save): %s%d left a temporary file beside the data file (%zu there at "
                "the end, none read as data)\n",
                t.trials, seed, t.together, t.killedOnceMade, t.midSaveOnceMade, outcomes.c_str(), t.leftoverRuns,
                leftovers(dir).size());
    RecordProperty("crash_trials", t.trials);
    RecordProperty("crash_leftover_runs", t.leftoverRuns);
    RecordProperty("crash_trials_together", t.together);
}

}  // namespace
}  // namespace vantor::e2e
