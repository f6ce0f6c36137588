#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace modNetworking {

// Asks the desktop shell to "open" file (UTF-8): a folder opens in the file browser. The show
// command goes to the shell unchanged (1: a normal window). Returns the shell's result; above 32
// means the shell took the request.
std::int32_t OpenWithShell(const std::string& file, std::int32_t showCommand);

// The window's event loop as the shell needs it where its answer comes after OpenWithShell has
// returned (the desktop's opener on Linux, which runs apart from the program).
class ShellEvents {
public:
    // Calls ready from the event loop whenever fd can be read or has reached its end, until
    // Forget(fd).
    virtual void WhenReadable(int fd, std::function<void()> ready) = 0;
    // Calls ready no more; may be called from within ready, whose captures live until it returns.
    virtual void Forget(int fd) = 0;

protected:
    ~ShellEvents() = default;
};

// OpenWithShell that waits for nothing: a failure known at once is returned, and one that comes
// later (the folder is missing, nothing could open it) goes to failed, called once from events'
// loop with the shell's result. Where the shell answers at once (Windows), OpenWithShell itself.
std::int32_t OpenWithShell(const std::string& file, std::int32_t showCommand, ShellEvents& events,
                           std::function<void(std::int32_t)> failed);

}  // namespace modNetworking
