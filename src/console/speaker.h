// The seam to the sound device. Timing lives in the console, not here.
#pragma once

namespace vantor {

class Speaker {
public:
    virtual ~Speaker() = default;
    // Start a tone and return at once; the console never starts a tone while
    // an earlier one should still sound.
    virtual void startTone(int hertz, double seconds) = 0;
};

class SilentSpeaker final : public Speaker {
public:
    void startTone(int, double) override {}
};

}  // namespace vantor
