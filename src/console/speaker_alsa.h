// The speaker on the computer's sound device, through ALSA.
//
// Tones are square waves (48 kHz, 16-bit, mono) written by a worker thread, one
// after the other with nothing in between, so that a tone started while the
// previous one is still being written follows its last sample directly. The
// caller never waits: the device is opened at the first tone, on the worker,
// non-blocking, so a missing or busy device fails at once. Without a device the
// speaker is silent. ALSA's own messages are silenced for the whole process
// before the first open: standard error is the terminal.
#pragma once

#include <memory>

#include "console/speaker.h"

namespace vantor {

class AlsaSpeaker final : public Speaker {
public:
    AlsaSpeaker();
    // Stops at once: tones not yet written are dropped, and so is whatever the
    // device still holds.
    ~AlsaSpeaker() override;
    AlsaSpeaker(const AlsaSpeaker&) = delete;
    AlsaSpeaker& operator=(const AlsaSpeaker&) = delete;

    void startTone(int hertz, double seconds) override;

    // Waits until every tone started so far has been handed to the device, or
    // dropped because no device is open. The device may still be playing.
    void waitUntilWritten();

    struct Worker;

private:
    std::unique_ptr<Worker> worker_;
};

std::unique_ptr<Speaker> makeAlsaSpeaker();

}  // namespace vantor
