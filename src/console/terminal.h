// The seam between the console model and a real (or fake) terminal.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "console/keys.h"
#include "console/page.h"

namespace vantor {

class Terminal {
public:
    virtual ~Terminal() = default;
    // Bring the terminal up to date with the frame (only what changed is sent).
    virtual void present(const Frame& frame) = 0;
    // The next key; waits at most `timeout` (forever when absent). A timeout of
    // zero only looks. No key when none came (a wait that ran out, or one a
    // signal or a resize ended). Typed characters that have no code page 437
    // byte never come out of here: the terminal refuses them with its bell.
    // Ctrl+L has sent the whole frame again by the time it comes out.
    virtual Key readKey(std::optional<std::chrono::milliseconds> timeout) = 0;
    // The terminal's own alert.
    virtual void bell() = 0;
    // Hand the terminal to another program (the shell) in its normal mode, with the
    // cursor at the given position, and take it back afterwards.
    virtual void suspend(int cursorRow, int cursorColumn) = 0;
    virtual void resume() = 0;
    // Forget what is on the terminal and send the whole frame next time.
    virtual void repaint() = 0;
    // When the last key read came from a paste whose end has not been read
    // yet: the rest of that paste is dropped, however it arrives, and true.
    // A paste is the keys between the terminal's bracketed-paste marks.
    virtual bool dropRestOfPaste() { return false; }
    // Forget the keys typed so far and not yet read. Those the terminal holds
    // come out of a look that does not wait; a bound on them keeps a terminal
    // that never runs dry from holding the program here.
    virtual void discardInput() {
        for (int keys = 0; keys < 4096 && readKey(std::chrono::milliseconds(0)); ++keys) {
        }
    }
};

}  // namespace vantor
