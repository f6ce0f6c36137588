#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "ShellOpen.h"

extern char** environ;

namespace byteloom {
namespace {

bool Exists(const std::string& file) {
    std::error_code error;
    return std::filesystem::exists(file, error);
}

// A stopped mount holds whoever looks at it, so the question goes to a thread of its own and the
// window waits only so long for the answer; an answer that comes later is dropped.
std::optional<bool> ExistsWithin(const std::string& file, FileExists exists,
                                 std::chrono::milliseconds patience) {
    struct Answer {
        std::mutex lock;
        std::condition_variable given;
        std::optional<bool> exists;
    };
    auto answer = std::make_shared<Answer>();
    try {
        std::thread([answer, file, exists = std::move(exists)] {
            const bool found = exists(file);
            const std::lock_guard hold(answer->lock);
            answer->exists = found;
            answer->given.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    std::unique_lock hold(answer->lock);
    answer->given.wait_for(hold, patience, [&] { return answer->exists.has_value(); });
    return answer->exists;
}

// The opener starts in a session of its own, so that it outlives the program and no signal to
// the program's group reaches it, and with every signal at its default and none blocked: an
// ignored signal (the builds ignore SIGXFSZ) would otherwise pass to the file browser.
std::int32_t StartOpener(const std::string& file) {
    posix_spawnattr_t attributes;
    if (::posix_spawnattr_init(&attributes) != 0) return kShellNoOpener;
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    ::posix_spawnattr_setsigdefault(&attributes, &all);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setflags(&attributes,
                               POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    char opener[] = "xdg-open";
    char* argv[] = {opener, const_cast<char*>(file.c_str()), nullptr};
    pid_t child = -1;
    // Also reports an opener that was found but could not be run.
    const int error = ::posix_spawnp(&child, opener, nullptr, &attributes, argv, environ);
    ::posix_spawnattr_destroy(&attributes);
    if (error != 0) return error == EACCES || error == EPERM ? kShellAccessDenied : kShellNoOpener;

    // The opener may run as long as the browser does; it is reaped whenever it ends.
    try {
        std::thread([child] {
            int status = 0;
            while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // Without a thread it stays a zombie until the program ends: harmless.
    }
    return kShellOpenStarted;
}

}  // namespace

std::int32_t ShellOpen(const std::string& operation, const std::string& file,
                       std::int32_t showCommand) {
    return ShellOpen(operation, file, showCommand, Exists, kShellPatience);
}

std::int32_t ShellOpen(const std::string& operation, const std::string& file,
                       std::int32_t /*showCommand: the opener picks its own window*/,
                       FileExists exists, std::chrono::milliseconds patience) {
    if (operation != "open") return kShellNoOpener;
    const std::optional<bool> found = ExistsWithin(file, std::move(exists), patience);
    if (!found) return kShellNotAnswering;
    if (!*found) return kShellFileNotFound;
    return StartOpener(file);
}

}  // namespace byteloom
