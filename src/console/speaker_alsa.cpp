#include "console/speaker_alsa.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace vantor {

namespace {

constexpr unsigned wantedRate = 48000;
// A square wave at full scale is harsh; this is about a fifth of it.
constexpr std::int16_t amplitude = 6000;
constexpr unsigned bufferMicros = 100000;
constexpr unsigned periodMicros = 25000;
// Enough to ride out the scheduling of two threads; too short to be heard as
// a delay.
constexpr unsigned leadMillis = 20;
// A device that failed to open is tried again at a later tone, but not at
// every one: a pop-up's second tone follows its first within a tick.
constexpr auto retryAfter = std::chrono::seconds(2);
// Consecutive writes refused although the device said it had room: it is
// wedged, and waiting on it again would spin.
constexpr int giveUpAfterRefusals = 100;
constexpr double longestTone = 24 * 3600.0;

void quiet(const char*, int, const char*, int, const char*, ...) {}

// Standard error is the terminal the screen is drawn on: not a word from ALSA
// may reach it, not even about a broken configuration.
void silenceAlsa() {
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(quiet); });
}

struct HwParams {
    snd_pcm_hw_params_t* p = nullptr;
    HwParams() { snd_pcm_hw_params_malloc(&p); }
    ~HwParams() { snd_pcm_hw_params_free(p); }
};

struct SwParams {
    snd_pcm_sw_params_t* p = nullptr;
    SwParams() { snd_pcm_sw_params_malloc(&p); }
    ~SwParams() { snd_pcm_sw_params_free(p); }
};

struct Tone {
    int hertz = 0;
    double seconds = 0;
};

}  // namespace

struct AlsaSpeaker::Worker {
    Worker();
    ~Worker();
    void stop();
    void run();

    std::mutex mutex;
    std::condition_variable wake;     // a tone was queued, or stopping
    std::condition_variable written;  // a tone was written or dropped
    std::deque<Tone> queue;
    std::uint64_t started = 0;
    std::uint64_t finished = 0;
    std::atomic<bool> stopping{false};
    int stopFd = -1;  // breaks the wait for room on the device

    // Below: the worker thread's own.
    enum class Room { ready, stop, broken };
    bool openDevice();
    bool configure(snd_pcm_t* device);
    void closeDevice();
    void giveUp();
    void play(const Tone& tone);
    std::uint64_t leadFrames() const { return rate * leadMillis / 1000; }
    Room waitForRoom();

    snd_pcm_t* pcm = nullptr;
    unsigned rate = wantedRate;
    snd_pcm_uframes_t chunkFrames = 0;
    int pollTimeoutMs = 1000;
    std::vector<pollfd> fds;
    std::vector<std::int16_t> samples;
    // The fraction of a frame a tone could not hold, carried into the next one
    // so that tones back to back do not drift from the console's clock.
    double owedFrames = 0;
    std::optional<std::chrono::steady_clock::time_point> lastFailure;

    std::thread thread;
};

AlsaSpeaker::Worker::Worker() {
    stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    try {
        thread = std::thread([this] { run(); });
    } catch (...) {
        if (stopFd >= 0) ::close(stopFd);
        throw;
    }
}

AlsaSpeaker::Worker::~Worker() {
    stop();
    if (stopFd >= 0) ::close(stopFd);
}

void AlsaSpeaker::Worker::stop() {
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    if (stopFd >= 0) {
        std::uint64_t one = 1;
        [[maybe_unused]] auto ignored = ::write(stopFd, &one, sizeof one);
    }
    if (thread.joinable()) thread.join();
}

void AlsaSpeaker::Worker::run() {
    for (;;) {
        Tone tone;
        {
            std::unique_lock lock(mutex);
            wake.wait(lock, [this] { return stopping || !queue.empty(); });
            if (stopping) break;
            tone = queue.front();
            queue.pop_front();
        }
        if (pcm || openDevice()) play(tone);
        {
            std::lock_guard lock(mutex);
            ++finished;
        }
        written.notify_all();
    }
    closeDevice();
}

bool AlsaSpeaker::Worker::openDevice() {
    const auto now = std::chrono::steady_clock::now();
    if (lastFailure && now - *lastFailure < retryAfter) return false;
    snd_pcm_t* device = nullptr;
    if (snd_pcm_open(&device, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
        lastFailure = now;
        return false;
    }
    if (!configure(device)) {
        snd_pcm_close(device);
        lastFailure = now;
        return false;
    }
    pcm = device;
    owedFrames = 0;
    return true;
}

bool AlsaSpeaker::Worker::configure(snd_pcm_t* device) {
    HwParams hw;
    SwParams sw;
    if (!hw.p || !sw.p) return false;
    unsigned actualRate = wantedRate;
    unsigned bufferTime = bufferMicros;
    unsigned periodTime = periodMicros;
    if (snd_pcm_hw_params_any(device, hw.p) < 0 ||
        snd_pcm_hw_params_set_rate_resample(device, hw.p, 1) < 0 ||
        snd_pcm_hw_params_set_access(device, hw.p, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
        snd_pcm_hw_params_set_format(device, hw.p, SND_PCM_FORMAT_S16_LE) < 0 ||
        snd_pcm_hw_params_set_channels(device, hw.p, 1) < 0 ||
        snd_pcm_hw_params_set_rate_near(device, hw.p, &actualRate, nullptr) < 0)
        return false;
    // The device may round these; whatever it picks will do.
    snd_pcm_hw_params_set_buffer_time_near(device, hw.p, &bufferTime, nullptr);
    snd_pcm_hw_params_set_period_time_near(device, hw.p, &periodTime, nullptr);
    if (snd_pcm_hw_params(device, hw.p) < 0) return false;

    snd_pcm_uframes_t bufferFrames = 0;
    snd_pcm_uframes_t periodFrames = 0;
    if (snd_pcm_get_params(device, &bufferFrames, &periodFrames) < 0 || bufferFrames == 0 ||
        periodFrames == 0 || actualRate == 0)
        return false;

    // Start with the first samples written: a short tone may be all there is.
    // Between tones the device runs dry; the next tone recovers it.
    const auto applySoftware = [&](bool silenceFill) {
        if (snd_pcm_sw_params_current(device, sw.p) < 0 ||
            snd_pcm_sw_params_set_start_threshold(device, sw.p, 1) < 0 ||
            snd_pcm_sw_params_set_avail_min(device, sw.p, periodFrames) < 0)
            return false;
        // Played-out room is filled with silence, so running dry never replays
        // stale samples.
        snd_pcm_uframes_t boundary = 0;
        if (silenceFill && (snd_pcm_sw_params_get_boundary(sw.p, &boundary) < 0 ||
                            snd_pcm_sw_params_set_silence_threshold(device, sw.p, 0) < 0 ||
                            snd_pcm_sw_params_set_silence_size(device, sw.p, boundary) < 0))
            return false;
        return snd_pcm_sw_params(device, sw.p) >= 0;
    };
    // Not every device offers the silence fill; sound without it beats none.
    if (!applySoftware(true) && !applySoftware(false)) return false;

    rate = actualRate;
    chunkFrames = std::min(periodFrames, bufferFrames);
    samples.assign(chunkFrames, 0);
    const auto bufferMs = static_cast<long long>(bufferFrames) * 1000 / actualRate;
    pollTimeoutMs = static_cast<int>(std::clamp(4 * bufferMs, 1000LL, 10000LL));
    return true;
}

void AlsaSpeaker::Worker::closeDevice() {
    if (!pcm) return;
    snd_pcm_drop(pcm);
    snd_pcm_close(pcm);
    pcm = nullptr;
}

// The device broke under us (unplugged, wedged): let it go, and try a fresh
// open at a later tone.
void AlsaSpeaker::Worker::giveUp() {
    closeDevice();
    lastFailure = std::chrono::steady_clock::now();
}

void AlsaSpeaker::Worker::play(const Tone& tone) {
    const double exact = tone.seconds * rate + owedFrames;
    const auto frames = static_cast<std::uint64_t>(exact);
    owedFrames = exact - static_cast<double>(frames);
    const bool audible = tone.hertz > 0 && static_cast<unsigned>(tone.hertz) < rate / 2;
    const std::uint64_t twiceHertz = audible ? 2 * static_cast<std::uint64_t>(tone.hertz) : 0;

    // The console asks for the next tone when this one ends by its clock, which
    // is just when a device started with this tone alone would run dry. A
    // device that starts from empty gets a short lead of silence first, so
    // that tones asked for back to back are played back to back.
    std::uint64_t lead = snd_pcm_state(pcm) == SND_PCM_STATE_RUNNING ? 0 : leadFrames();
    std::uint64_t done = 0;
    int refusals = 0;
    while ((lead > 0 || done < frames) && !stopping) {
        const auto count =
            static_cast<snd_pcm_uframes_t>(std::min<std::uint64_t>(lead > 0 ? lead : frames - done, chunkFrames));
        for (snd_pcm_uframes_t i = 0; i < count; ++i) {
            // Which half-period the frame falls in, counted exactly in integers.
            const std::uint64_t half = (done + i) * twiceHertz / rate;
            samples[i] = lead > 0 || !audible ? 0 : (half % 2 == 0 ? amplitude : static_cast<std::int16_t>(-amplitude));
        }
        const snd_pcm_sframes_t result = snd_pcm_writei(pcm, samples.data(), count);
        if (result > 0) {
            if (lead > 0)
                lead -= static_cast<std::uint64_t>(result);
            else
                done += static_cast<std::uint64_t>(result);
            refusals = 0;
            continue;
        }
        if (result == 0 || result == -EAGAIN) {
            if (++refusals > giveUpAfterRefusals) return giveUp();
            switch (waitForRoom()) {
            case Room::ready: continue;
            case Room::stop: return;
            case Room::broken: return giveUp();
            }
        }
        // An underrun (the device ran dry) or a suspend: it starts from empty.
        if (snd_pcm_recover(pcm, static_cast<int>(result), 1) < 0) return giveUp();
        lead = leadFrames();
    }
}

AlsaSpeaker::Worker::Room AlsaSpeaker::Worker::waitForRoom() {
    const int count = snd_pcm_poll_descriptors_count(pcm);
    if (count <= 0) return Room::broken;
    fds.resize(static_cast<std::size_t>(count) + 1);
    if (snd_pcm_poll_descriptors(pcm, fds.data(), static_cast<unsigned>(count)) != count)
        return Room::broken;
    fds[count] = pollfd{stopFd, POLLIN, 0};
    const int ready = ::poll(fds.data(), fds.size(), pollTimeoutMs);
    if (ready < 0) return errno == EINTR ? Room::ready : Room::broken;
    if (ready == 0) return Room::broken;  // the device took nothing for seconds
    if (fds[count].revents != 0) return Room::stop;
    unsigned short events = 0;
    if (snd_pcm_poll_descriptors_revents(pcm, fds.data(), static_cast<unsigned>(count), &events) < 0)
        return Room::broken;
    // An error state shows in the next write, which recovers from it.
    return Room::ready;
}

AlsaSpeaker::AlsaSpeaker() {
    silenceAlsa();
    worker_ = std::make_unique<Worker>();
}

AlsaSpeaker::~AlsaSpeaker() = default;

void AlsaSpeaker::startTone(int hertz, double seconds) {
    if (!(seconds > 0)) return;
    {
        std::lock_guard lock(worker_->mutex);
        worker_->queue.push_back(Tone{hertz, std::min(seconds, longestTone)});
        ++worker_->started;
    }
    worker_->wake.notify_one();
}

void AlsaSpeaker::waitUntilWritten() {
    std::unique_lock lock(worker_->mutex);
    const auto target = worker_->started;
    worker_->written.wait(lock, [&] { return worker_->finished >= target; });
}

std::unique_ptr<Speaker> makeAlsaSpeaker() {
    try {
        return std::make_unique<AlsaSpeaker>();
    } catch (const std::exception&) {
        // No thread to be had: the program goes on, without sound.
        return std::make_unique<SilentSpeaker>();
    }
}

}  // namespace vantor
