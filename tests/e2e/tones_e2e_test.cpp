// The built program's tones through ALSA: a configuration of our own routes
// the default device into a file, and the tones of the quit pop-up, of the end
// of a search and of the statistics screen are measured from it. Standard error
// goes to a file of its own, so that anything ALSA might print is caught exactly.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/tone_analysis.h"
#include "vterm_screen/vterm_screen.h"

namespace vantor::e2e {
namespace {

using testing::MeasuredTone;
using testing::measureTones;
using testing::readRawSamples;
using testing::TempDir;

constexpr double sampleRate = testing::captureSampleRate;
constexpr double tickMillis = 1000 / 18.2;

std::string fixture(const std::string& name) { return testing::alsaFixture(name); }

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The program in a pty, with ALSA on the given configuration and its standard
// error in the file stderr.txt of the folder.
PtyOptions withAlsa(const TempDir& dir, const std::string& config) {
    PtyOptions o;
    o.program = "/bin/sh";
    o.args = {"-c", "exec \"$0\" 2>\"$1\"", VANTOR_BINARY, dir.file("stderr.txt")};
    o.workingDirectory = dir.path();
    o.env.push_back("ALSA_CONFIG_PATH=" + config);
    o.env.push_back("VANTOR_ALSA_CAPTURE=" + dir.file("capture.raw"));
    return o;
}

void answerTheTitle(PtySession& app) {
    ASSERT_TRUE(app.waitForText(23, "Instructions (Y/n)?")) << app.screen().dump();
    app.send("n");
    ASSERT_TRUE(app.waitForText(7, "MAIN MENU")) << app.screen().dump();
}

// From the menu to the quit pop-up, which sounds its tones, then out through
// the exit box. The box is left to end by itself: a key would end the program
// at once, and the end drops what is left of a tone, which on a busy machine
// can be the whole of the pop-up's second tone, not yet begun by the speaker.
void quitFromTheMenu(PtySession& app) {
    app.send("6\r");
    ASSERT_TRUE(app.waitForText(12, "Quit? (Y/n)")) << app.screen().dump();
    app.send("y");
    ASSERT_TRUE(app.waitForText(3, "╔══")) << app.screen().dump();
    const auto status = app.waitForExit();
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << describeStatus(status);
}

void quitThroughThePopUp(PtySession& app) {
    answerTheTitle(app);
    if (::testing::Test::HasFatalFailure()) return;
    quitFromTheMenu(app);
}

// Every tone in the capture, in the order played. Between tones the device runs
// dry and gets a short lead of silence when it starts again, so only the tones
// themselves are compared.
std::vector<MeasuredTone> capturedTones(const TempDir& dir) {
    return measureTones(readRawSamples(dir.file("capture.raw")));
}

void expectTones(const std::vector<MeasuredTone>& tones, const std::vector<double>& wantedHertz) {
    std::string measured;
    for (const MeasuredTone& t : tones) measured += " " + std::to_string(t.hertz) + " Hz/" + std::to_string(t.millis) + " ms";
    ASSERT_EQ(tones.size(), wantedHertz.size()) << "measured:" << measured;
    for (std::size_t i = 0; i < tones.size(); ++i) {
        SCOPED_TRACE("tone " + std::to_string(i + 1));
        EXPECT_NEAR(tones[i].hertz, wantedHertz[i], 0.02 * wantedHertz[i]);
        EXPECT_NEAR(tones[i].millis, tickMillis, 2.0);
        ::testing::Test::RecordProperty("tone" + std::to_string(i + 1), std::to_string(tones[i].hertz) + " Hz " +
                                                                          std::to_string(tones[i].millis) + " ms");
    }
}

TEST(TonesE2E, QuitPopUpSoundsTwoTicksAt250And450Hertz) {
    TempDir dir;
    {
        PtySession app(withAlsa(dir, fixture("capture.conf")));
        quitThroughThePopUp(app);
        if (HasFatalFailure()) return;
    }
    EXPECT_EQ(readFile(dir.file("stderr.txt")), "");

    std::vector<std::int16_t> samples = readRawSamples(dir.file("capture.raw"));
    // The device may be given a short lead of silence when it starts.
    const auto lead = std::find_if(samples.begin(), samples.end(), [](std::int16_t s) { return s != 0; });
    EXPECT_LE(lead - samples.begin(), 0.05 * sampleRate);
    samples.erase(samples.begin(), lead);
    EXPECT_EQ(std::count(samples.begin(), samples.end(), 0), 0) << "silence between or after the tones";

    expectTones(measureTones(samples), {250, 450});
}

std::string cardsOf(const std::vector<std::string>& players) {
    std::string cards;
    for (std::size_t i = 0; i < players.size(); ++i)
        cards += "\"" + players[i] + "\",\"Acme\",1990," + std::to_string(i + 1) + ",\"Mint\",12.5\r\n";
    return cards;
}

const std::vector<std::string> searchedPlayers = {"Ann Alder", "Ben Birch", "Cy Cedar"};

// Every card matches an empty search text; Enter walks to the end of the file,
// whose end screen sounds the tick.
void searchToTheEnd(PtySession& app) {
    app.send("3\r");
    ASSERT_TRUE(app.waitForText("Category (1-2):")) << app.screen().dump();
    app.send("1\r");
    ASSERT_TRUE(app.waitForText("Enter string to be searched for:")) << app.screen().dump();
    app.send("\r");
    for (const std::string& player : searchedPlayers) {
        ASSERT_TRUE(app.waitFor([&](const VtermScreen& s) {
            return s.rowContains(10, player) && s.rowContains(17, "[R]=Remove");
        })) << app.screen().dump();
        app.send("\r");
    }
    ASSERT_TRUE(app.waitFor([](const VtermScreen& s) {
        return s.rowContains(17, "** No More Matches **") &&
               s.rowContains(25, "Press Enter to return to main menu...");
    })) << app.screen().dump();
    app.send("\r");
}

void statistics(PtySession& app) {
    app.send(keys::escape);
    ASSERT_TRUE(app.waitForText(2, "STATISTICS")) << app.screen().dump();
    ASSERT_TRUE(app.waitForText(22, "Press [ENTER] to return...")) << app.screen().dump();
    app.send("\r");
}

// A screen that sounds one tick at 1500 Hz, reached from the menu and left
// back to it; the quit pop-up's two tones follow.
struct OneTickScreen {
    const char* name;
    std::string cards;
    void (*visit)(PtySession&);
};

void PrintTo(const OneTickScreen& screen, std::ostream* out) { *out << screen.name; }

class TonesOfOneTickScreens : public ::testing::TestWithParam<OneTickScreen> {};

TEST_P(TonesOfOneTickScreens, SoundOneTickAt1500HertzBeforeTheQuitPopUp) {
    TempDir dir;
    dir.write("VANTOR.DAT", GetParam().cards);
    {
        PtySession app(withAlsa(dir, fixture("capture.conf")));
        answerTheTitle(app);
        if (HasFatalFailure()) return;
        GetParam().visit(app);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(app.waitForText(7, "MAIN MENU")) << app.screen().dump();
        quitFromTheMenu(app);
        if (HasFatalFailure()) return;
    }
    EXPECT_EQ(readFile(dir.file("stderr.txt")), "");
    expectTones(capturedTones(dir), {1500, 250, 450});
}

INSTANTIATE_TEST_SUITE_P(TonesE2E, TonesOfOneTickScreens,
                         ::testing::Values(OneTickScreen{"SearchToTheEnd", cardsOf(searchedPlayers),
                                                         searchToTheEnd},
                                           OneTickScreen{"Statistics", cardsOf({"Ann Alder"}),
                                                         statistics}),
                         [](const auto& info) { return std::string(info.param.name); });

class TonesWithoutDevice : public ::testing::TestWithParam<const char*> {};

TEST_P(TonesWithoutDevice, ProgramRunsSilentlyAndPrintsNothing) {
    TempDir dir;
    std::string screenOutput;
    {
        PtySession app(withAlsa(dir, fixture(GetParam())));
        quitThroughThePopUp(app);
        screenOutput = app.output();
        if (HasFatalFailure()) return;
    }
    EXPECT_EQ(readFile(dir.file("stderr.txt")), "");
    EXPECT_EQ(screenOutput.find("ALSA"), std::string::npos);
    EXPECT_FALSE(dir.exists("capture.raw"));
}

INSTANTIATE_TEST_SUITE_P(Configurations, TonesWithoutDevice,
                         ::testing::Values("unknown-type.conf", "broken.conf", "missing-card.conf"),
                         [](const auto& info) {
                             std::string name = info.param;
                             name = name.substr(0, name.find('.'));
                             std::erase(name, '-');
                             return name;
                         });

}  // namespace
}  // namespace vantor::e2e
