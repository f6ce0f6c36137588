#pragma once

#include "builds/BuildWindow.h"
#include "frmMainLayout.h"

namespace modNetworking {
class ShellEvents;
}

namespace byteloom::form {

// What frmMain's clicks and closes do, the same in every face: a face forwards them here and
// closes its window when told to. A build runs inside its click; a click that arrives during a
// build starts no second build, and a close during a build waits until the build has stopped
// at its next pass of window events and removed its file.
class Commands {
public:
    // With shellEvents, Show Files waits for no answer of the shell: one that comes later comes
    // through the face's event loop.
    explicit Commands(BuildWindow& window, modNetworking::ShellEvents* shellEvents = nullptr)
        : window_(window), shellEvents_(shellEvents) {}

    // Runs the command of a click. True when the window must now close: after Exit, or when a
    // close was asked for during the build that has just ended. Show Files reports a folder
    // that the shell could not open in the "Error" box, at once or when the answer comes.
    [[nodiscard]] bool Click(Command command);

    // A request to close the window (Exit, the window manager, a signal). True when
    // the window may close now; false during a build, which then stops.
    [[nodiscard]] bool CloseRequested();

    // For the face's pass of window events: false once a close waits for the build to stop.
    bool Closing() const { return closing_; }

    // The session asks whether it may end: yes unless a build has a file to finish. A build
    // goes on meanwhile, since the session may yet go on.
    bool SessionMayEnd() const;

    // The session ends, and the process may be ended as soon as the face has answered: a
    // running build's file is removed now, and the build stops at the end of its pass of
    // window events; the window may close at once.
    void SessionEnds();

private:
    BuildWindow& window_;
    modNetworking::ShellEvents* shellEvents_;
    bool building_ = false;
    bool closing_ = false;
};

}  // namespace byteloom::form
