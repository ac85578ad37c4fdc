// Runs a key script against the program: a fresh temporary folder holding the
// script's data files, the program started there in a pseudo-terminal of
// 80x25 (TERM=xterm-256color, UTF-8, sound sent to a silent device), the
// steps played, and the screen taken at the capture step.
#pragma once

#include <chrono>
#include <stdexcept>
#include <string>

#include "key_script.h"
#include "picture.h"

namespace vantor::screenshot {

// A step that did not come about (a wait that timed out, the program gone);
// the message holds the screen as it was.
struct CaptureError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct CaptureOptions {
    std::string program;                                    // the built program
    std::chrono::milliseconds waitTimeout{60000};           // for each wait step: ample on a busy machine
    std::string fixedClock = "1994-12-20 10:30:00";         // the time of day and date the screens show
};

Snapshot capture(const KeyScript& script, const CaptureOptions& options);

}  // namespace vantor::screenshot
