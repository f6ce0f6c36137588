#pragma once

#include "builds/BuildWindow.h"
#include "frmMainLayout.h"

namespace byteloom::form {

// What frmMain's clicks and closes do, the same in every face: a face forwards them here and
// closes its window when told to. A build runs inside its click; a click that arrives during a
// build starts no second build, and a close during a build waits until the build has stopped
// at its next pass of window events and removed its file.
class Commands {
public:
    explicit Commands(BuildWindow& window) : window_(window) {}

    // Runs the command of a click. True when the window must now close: after Exit, or when a
    // close was asked for during the build that has just ended.
    [[nodiscard]] bool Click(Command command);

    // A request to close the window (Exit, the window manager, the session ending). True when
    // the window may close now; false during a build, which then stops.
    [[nodiscard]] bool CloseRequested();

    // For the face's pass of window events: false once a close waits for the build to stop.
    bool Closing() const { return closing_; }

private:
    BuildWindow& window_;
    bool building_ = false;
    bool closing_ = false;
};

}  // namespace byteloom::form
