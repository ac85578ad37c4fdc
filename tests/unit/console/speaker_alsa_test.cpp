// The ALSA speaker, through ALSA itself: a configuration of our own routes the
// default device into a file, and the samples are measured. Each case runs in
// a child process, since ALSA keeps its configuration and its error handler per
// process, and so that the child's standard error can be watched.
#include "console/speaker_alsa.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/tone_analysis.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace vantor {
namespace {

using testing::MeasuredTone;
using testing::measureTones;
using testing::readRawSamples;
using testing::TempDir;

constexpr double sampleRate = testing::captureSampleRate;
// Seconds per tick, about 0.0549; the lengths in Played are counted in these.
constexpr double tick = 1 / 18.2;

std::string fixture(const std::string& name) { return testing::alsaFixture(name); }

struct ChildResult {
    int exitCode = -1;   // -1: did not exit normally
    std::string output;  // standard output and standard error together
};

// Runs body in a child process with ALSA pointed at the given configuration.
ChildResult inChild(const std::string& config, const std::string& capture,
                    const std::function<void()>& body) {
    // Text still buffered at the fork would be copied into the child, whose own fflush would then
    // send it down the pipe and spoil the checks for empty output.
    std::fflush(nullptr);
    int pipeFds[2];
    // The default result has exit code -1, so a caller expecting 0 fails.
    if (pipe(pipeFds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipeFds[0]);
        dup2(pipeFds[1], STDOUT_FILENO);
        dup2(pipeFds[1], STDERR_FILENO);
        close(pipeFds[1]);
        setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
        setenv("VANTOR_ALSA_CAPTURE", capture.c_str(), 1);
        body();
#if defined(__SANITIZE_ADDRESS__)
        // The check is called by hand because _exit skips the exit handlers where it would
        // normally run.
        __lsan_do_leak_check();  // a leak report lands in the output
#endif
        std::fflush(nullptr);
        _exit(0);
    }
    // The parent must drop its copy of the write end, or read would never report the end of the
    // output.
    close(pipeFds[1]);
    ChildResult result;
    char buffer[4096];
    // The pipe is drained before waitpid; a child writing more than the pipe holds would otherwise
    // block while the parent waited for it.
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        result.output.append(buffer, static_cast<std::size_t>(n));
    }
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    return result;
}


struct Played {
    int hertz;
    double ticks;
};

// The pop-up's pair, the end of a search, a second pop-up tone, and the edit
// form's short tone on an empty field.
const std::vector<Played> sequence = {{250, 1}, {450, 1}, {1500, 1}, {250, 1}, {1400, 0.25}};

// The two paces exercise different states of the speaker: tones piling up in its queue, and a tone
// arriving after everything before it has been written.
enum class Pace { allAtOnce, eachAfterTheLastIsWritten };
void PrintTo(Pace pace, std::ostream* out) {
    *out << (pace == Pace::allAtOnce ? "all at once" : "each after the last is written");
}

class AlsaCapture : public ::testing::TestWithParam<Pace> {};

TEST_P(AlsaCapture, TonesComeOutBackToBackAtTheirFrequenciesAndLengths) {
    TempDir dir;
    const std::string capture = dir.file("capture.raw");
    const Pace pace = GetParam();
    const ChildResult child = inChild(fixture("capture.conf"), capture, [pace] {
        AlsaSpeaker speaker;
        for (const Played& tone : sequence) {
            if (pace == Pace::eachAfterTheLastIsWritten) speaker.waitUntilWritten();
            speaker.startTone(tone.hertz, tone.ticks * tick);
        }
        speaker.waitUntilWritten();
    });
    ASSERT_EQ(child.exitCode, 0);
    EXPECT_EQ(child.output, "");

    std::vector<std::int16_t> samples = readRawSamples(capture);
    // A device starting from empty may be given a short lead of silence.
    const auto lead = std::find_if(samples.begin(), samples.end(), [](std::int16_t s) { return s != 0; });
    // Allows up to 50 ms of leading silence, which is then removed so that the length and gap
    // checks see only the tones.
    EXPECT_LE(lead - samples.begin(), 0.05 * sampleRate);
    samples.erase(samples.begin(), lead);
    // The lengths add up to 4.25 ticks, about 233.5 ms. The total may be off by one frame only, so
    // rounding must not pile up from tone to tone.
    double wantedFrames = 0;
    for (const Played& tone : sequence) wantedFrames += tone.ticks * tick * sampleRate;
    // Nothing between the tones, and no drift over the run of them.
    EXPECT_NEAR(static_cast<double>(samples.size()), wantedFrames, 1.0);
    // A square wave jumps between its high and low level without passing through zero, so a single
    // zero sample would mean a gap.
    EXPECT_EQ(std::count(samples.begin(), samples.end(), 0), 0);
    const auto [low, high] = std::minmax_element(samples.begin(), samples.end());
    ASSERT_FALSE(samples.empty());
    EXPECT_GE(*high, 2000) << "too quiet to hear";
    EXPECT_LE(*high, 12000) << "harsh";
    EXPECT_EQ(*low, -*high) << "a square wave around zero";

    const std::vector<MeasuredTone> tones = measureTones(samples);
    ASSERT_EQ(tones.size(), sequence.size());
    for (std::size_t i = 0; i < tones.size(); ++i) {
        SCOPED_TRACE("tone " + std::to_string(i + 1) + ": " + std::to_string(sequence[i].hertz) + " Hz");
        // The tolerance is relative: 5 Hz at 250 Hz, 30 Hz at 1500 Hz. The length below has a
        // fixed 2 ms, against about 13.7 ms for the shortest tone.
        EXPECT_NEAR(tones[i].hertz, sequence[i].hertz, 0.02 * sequence[i].hertz);
        EXPECT_NEAR(tones[i].millis, sequence[i].ticks * tick * 1000, 2.0);
        RecordProperty("tone" + std::to_string(i + 1),
                       std::to_string(tones[i].hertz) + " Hz " + std::to_string(tones[i].millis) + " ms");
    }
}

INSTANTIATE_TEST_SUITE_P(Queued, AlsaCapture,
                         ::testing::Values(Pace::allAtOnce, Pace::eachAfterTheLastIsWritten),
                         [](const auto& info) {
                             return info.param == Pace::allAtOnce ? "AllAtOnce" : "EachAfterTheLastIsWritten";
                         });

// Destroying the speaker mid-tone must end it early. The child waits until samples reach the
// capture file, then returns, which runs the destructor; the file must hold less than a tenth of
// the tone, 60 of its 600 seconds.
TEST(AlsaSpeakerEnd, DropsWhatIsLeftOfALongToneInsteadOfPlayingItOut) {
    TempDir dir;
    const std::string capture = dir.file("capture.raw");
    constexpr double tenMinutes = 600;
    const ChildResult child = inChild(fixture("capture.conf"), capture, [&dir] {
        const int watch = inotify_init1(IN_CLOEXEC);
        // The folder is watched, not the file, because the capture file does not exist yet. The
        // watch is set before the tone starts so that the first write cannot be missed.
        inotify_add_watch(watch, dir.path().c_str(), IN_MODIFY);
        AlsaSpeaker speaker;
        speaker.startTone(1500, tenMinutes);
        char event[4096];
        // Blocks until the first change. Exit code 2 tells a failed watch apart from a speaker
        // problem.
        if (read(watch, event, sizeof event) <= 0) _exit(2);  // the tone is being written
    });
    ASSERT_EQ(child.exitCode, 0);
    EXPECT_EQ(child.output, "");
    EXPECT_LT(static_cast<double>(readRawSamples(capture).size()), tenMinutes * sampleRate / 10);
}

struct NoDevice {
    const char* name;
    std::string config;
    // Used by the cases that fail before any capture file matters; the last case replaces it with
    // a path that cannot be created.
    std::string capture = "/dev/null";
};

void PrintTo(const NoDevice& c, std::ostream* out) { *out << c.name; }

class AlsaWithoutDevice : public ::testing::TestWithParam<NoDevice> {};

TEST_P(AlsaWithoutDevice, StaysSilentAndPrintsNothing) {
    const NoDevice& c = GetParam();
    const ChildResult child = inChild(c.config, c.capture, [] {
        auto speaker = makeAlsaSpeaker();
        // The factory's result may be of another type, in which case the cast gives null and there
        // is nothing to wait for.
        auto* alsa = dynamic_cast<AlsaSpeaker*>(speaker.get());
        // The second round sends tones after the first has already failed, so a speaker without a
        // device must keep accepting them, stay quiet and not hang in waitUntilWritten.
        for (int round = 0; round < 2; ++round) {
            for (const Played& tone : sequence) speaker->startTone(tone.hertz, tone.ticks * tick);
            if (alsa) alsa->waitUntilWritten();
        }
    });
    EXPECT_EQ(child.exitCode, 0);
    // The child's standard error is captured too, so a message printed by ALSA itself would also
    // fail this.
    EXPECT_EQ(child.output, "");
}

INSTANTIATE_TEST_SUITE_P(
    Configurations, AlsaWithoutDevice,
    ::testing::Values(NoDevice{"MissingCard", fixture("missing-card.conf")},
                      NoDevice{"UnknownPluginType", fixture("unknown-type.conf")},
                      NoDevice{"NoDefaultDevice", fixture("no-default.conf")},
                      NoDevice{"ConfigurationDoesNotParse", fixture("broken.conf")},
                      NoDevice{"ConfigurationFileMissing", fixture("no-such-file.conf")},
                      NoDevice{"CaptureFileCannotBeCreated", fixture("capture.conf"),
                               "/nonexistent-folder/capture.raw"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantor
