#pragma once

namespace byteloom {

// What the window's thread does while a write of its file waits on the disk: a writer never
// waits longer than a few hundredths of a second in one call when it can help it, and calls
// Pass() between, so that the window handles its events about as often as the progress would
// let it on a fast disk.
class WhileWaiting {
public:
    // Lets the window handle its events when a pass is due. May throw to stop the build: the
    // writer then waits for its writes in flight, without further passes, and lets the
    // exception through.
    virtual void Pass() = 0;

protected:
    ~WhileWaiting() = default;
};

}  // namespace byteloom
