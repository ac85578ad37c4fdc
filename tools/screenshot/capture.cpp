#include "capture.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "vterm_screen/vterm_screen.h"

namespace vantor::screenshot {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A folder of its own under $TMPDIR (else /tmp), removed with all it holds.
class TempFolder {
public:
    TempFolder() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base == '/' ? base : "/tmp") + "/vantor-picture-XXXXXX";
        if (!::mkdtemp(pattern.data())) {
            throw CaptureError("cannot make a temporary folder: " + std::string(std::strerror(errno)));
        }
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const fs::path& path() const { return path_; }

    void write(const std::string& name, const std::string& bytes) const {
        std::ofstream out(path_ / name, std::ios::binary | std::ios::trunc);
        out << bytes;
        if (!out.flush()) throw CaptureError("cannot write " + (path_ / name).string());
    }

private:
    fs::path path_;
};

// Waits until the program has written nothing for a moment: it has drawn the
// whole frame and sleeps waiting for a key. A program that keeps drawing
// (an animation) is taken as it is after a few seconds.
void settle(e2e::PtySession& session) {
    for (int round = 0; round < 20; ++round) {
        const std::size_t before = session.output().size();
        session.waitFor([](const e2e::VtermScreen&) { return false; }, 150ms);
        if (session.output().size() == before) return;
    }
}

[[noreturn]] void failAt(const Step& step, const std::string& why, e2e::PtySession& session) {
    throw CaptureError("script line " + std::to_string(step.line) + ": " + why + "\n" + session.screen().dump());
}

}  // namespace

Snapshot capture(const KeyScript& script, const CaptureOptions& options) {
    TempFolder folder;
    for (const DataFile& file : script.files) folder.write(file.name, file.bytes);
    // Tones go to a device that plays nothing: making pictures is silent.
    folder.write(".asound.conf", "pcm.!default { type null }\n");

    e2e::PtyOptions pty;
    pty.program = options.program;
    pty.workingDirectory = folder.path().string();
    pty.env.push_back("ALSA_CONFIG_PATH=" + (folder.path() / ".asound.conf").string());
    // One time of day and date for every picture, so that a picture whose
    // screen did not change is written again byte for byte.
    pty.env.push_back("TZ=UTC");
    pty.env.push_back("VANTOR_FIXED_CLOCK=" + options.fixedClock);
    e2e::PtySession session(pty);

    for (const Step& step : script.steps) {
        switch (step.kind) {
        case Step::Kind::Wait:
            if (!session.waitForText(step.text, options.waitTimeout)) {
                failAt(step, session.running() ? "\"" + step.text + "\" did not appear"
                                               : "the program ended (" +
                                                     e2e::describeStatus(session.waitForExit(0ms)) + ")",
                       session);
            }
            break;
        case Step::Kind::Keys:
            for (std::size_t i = 0; i < step.keys.size(); ++i) {
                if (!session.running()) failAt(step, "the program ended before its keys", session);
                session.send(step.keys[i]);
                // A lone Escape is told from the start of a key sequence only by
                // the pause after it.
                if (step.keys[i] == "\x1b" && i + 1 < step.keys.size()) {
                    session.waitFor([](const e2e::VtermScreen&) { return false; }, 150ms);
                }
            }
            break;
        case Step::Kind::Settle:
            settle(session);
            break;
        case Step::Kind::Capture:
            settle(session);
            if (!session.running()) failAt(step, "the program ended before the capture", session);
            return snapshot(session.screen());
        }
    }
    throw CaptureError("the script has no capture step");
}

}  // namespace vantor::screenshot
