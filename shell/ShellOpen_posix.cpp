#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <vector>

#include "ShellOpen.h"

extern char** environ;

namespace byteloom {
namespace {

// Children that were left running: an opener runs as long as its browser may, and a check of a
// stopped mount may never end. They are reaped whenever a later call finds them ended, so the
// program needs no thread that waits for them.
std::vector<pid_t>& LeftRunning() {
    static std::vector<pid_t> children;
    return children;
}

void ReapEnded() {
    auto& children = LeftRunning();
    std::erase_if(children, [](pid_t child) {
        int status = 0;
        return ::waitpid(child, &status, WNOHANG) != 0;
    });
}

// Starts argv[0], found on PATH, in a session of its own, so that it outlives the program and no
// signal to the program's group reaches it, and with every signal at its default and none
// blocked: an ignored signal (the builds ignore SIGXFSZ) would otherwise pass to the browser.
// Returns 0 or the error of the start, an exec that failed included.
int Start(const std::vector<std::string>& arguments, pid_t& child) {
    posix_spawnattr_t attributes;
    if (const int error = ::posix_spawnattr_init(&attributes)) return error;
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    ::posix_spawnattr_setsigdefault(&attributes, &all);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setflags(&attributes,
                               POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const int error = ::posix_spawnp(&child, argv[0], nullptr, &attributes, argv.data(), environ);
    ::posix_spawnattr_destroy(&attributes);
    return error;
}

// Whether file exists, asked of a child process: a stopped network or FUSE mount holds whoever
// looks at it, and only a child can be left hanging there while the window goes on. Nothing when
// no answer came within patience.
std::optional<bool> ExistsWithin(const std::string& file, const std::vector<std::string>& check,
                                 std::chrono::milliseconds patience) {
    std::vector<std::string> arguments = check;
    arguments.push_back(file);
    pid_t child = -1;
    if (Start(arguments, child) != 0) {
        std::error_code error;  // no child to ask: look here, and hope the storage answers
        return std::filesystem::exists(file, error);
    }
    constexpr std::chrono::milliseconds kLook{5};
    for (auto waited = std::chrono::milliseconds(0);; waited += kLook) {
        int status = 0;
        const pid_t ended = ::waitpid(child, &status, WNOHANG);
        if (ended == child) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (ended < 0 && errno != EINTR) return std::nullopt;
        if (waited >= patience) break;
        const timespec look{0, std::chrono::nanoseconds(kLook).count()};
        ::nanosleep(&look, nullptr);
    }
    LeftRunning().push_back(child);
    return std::nullopt;
}

}  // namespace

std::int32_t ShellOpen(const std::string& operation, const std::string& file,
                       std::int32_t showCommand) {
    return ShellOpen(operation, file, showCommand, kShellExistsCheck, kShellPatience);
}

std::int32_t ShellOpen(const std::string& operation, const std::string& file,
                       std::int32_t /*showCommand: the opener picks its own window*/,
                       const std::vector<std::string>& existsCheck,
                       std::chrono::milliseconds patience) {
    ReapEnded();
    if (operation != "open") return kShellNoOpener;
    const std::optional<bool> found = ExistsWithin(file, existsCheck, patience);
    if (!found) return kShellNotAnswering;
    if (!*found) return kShellFileNotFound;

    pid_t child = -1;
    // The file goes to the opener as its one argument, never through a shell.
    if (const int error = Start({"xdg-open", file}, child)) {
        return error == EACCES || error == EPERM ? kShellAccessDenied : kShellNoOpener;
    }
    LeftRunning().push_back(child);
    return kShellOpenStarted;
}

}  // namespace byteloom
