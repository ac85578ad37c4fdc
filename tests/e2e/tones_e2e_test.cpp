// The built program's tones through ALSA: a configuration of our own routes
// the default device into a file, and the quit pop-up's two tones are measured
// from it. Standard error goes to a file of its own, so that anything ALSA
// might print is caught exactly.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "e2e/vterm_screen.h"
#include "support/fakes.h"
#include "support/tone_analysis.h"

namespace vantor::e2e {
namespace {

using testing::MeasuredTone;
using testing::measureTones;
using testing::readRawSamples;
using testing::TempDir;

constexpr double sampleRate = 48000;
constexpr double tickMillis = 1000 / 18.2;

std::string fixture(const std::string& name) { return std::string(VANTOR_FIXTURES) + "/alsa/" + name; }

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

// Up to the quit pop-up, which sounds its tones, then out through the exit box.
void quitThroughThePopUp(PtySession& app) {
    ASSERT_TRUE(app.waitForText(23, "Instructions (Y/n)?")) << app.screen().dump();
    app.send("n");
    ASSERT_TRUE(app.waitForText(7, "MAIN MENU")) << app.screen().dump();
    app.send("6\r");
    ASSERT_TRUE(app.waitForText(12, "Quit? (Y/n)")) << app.screen().dump();
    app.send("y");
    ASSERT_TRUE(app.waitForText(3, "╔══")) << app.screen().dump();
    app.send(" ");
    const auto status = app.waitForExit();
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << describeStatus(status);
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

    const std::vector<MeasuredTone> tones = measureTones(samples);
    ASSERT_EQ(tones.size(), 2u) << samples.size() << " samples";
    const double wanted[] = {250, 450};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE("tone " + std::to_string(i + 1));
        EXPECT_NEAR(tones[i].hertz, wanted[i], 0.02 * wanted[i]);
        EXPECT_NEAR(tones[i].millis, tickMillis, 2.0);
        RecordProperty("tone" + std::to_string(i + 1),
                       std::to_string(tones[i].hertz) + " Hz " + std::to_string(tones[i].millis) + " ms");
    }
}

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
