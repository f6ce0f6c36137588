#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "ShellOpen.h"

namespace byteloom {

std::int32_t ShellOpen(const std::string& operation, const std::string& file,
                       std::int32_t /*showCommand: the opener picks its own window*/) {
    if (operation != "open") return kShellNoOpener;
    std::error_code error;
    if (!std::filesystem::exists(file, error)) return kShellFileNotFound;

    // The opener may run as long as the browser does, so it is started from a child that
    // exits at once; a pipe closed on exec tells whether it really started.
    int status[2];
    if (::pipe2(status, O_CLOEXEC) != 0) return kShellNoOpener;
    char opener[] = "xdg-open";
    char* argv[] = {opener, const_cast<char*>(file.c_str()), nullptr};

    const pid_t child = ::fork();
    if (child == 0) {
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
            ::setsid();
            ::execvp(opener, argv);
        }
        if (grandchild <= 0) {
            const int failure = errno;
            (void)!::write(status[1], &failure, sizeof failure);
        }
        ::_exit(0);
    }
    ::close(status[1]);
    if (child < 0) {
        ::close(status[0]);
        return kShellNoOpener;
    }
    int childStatus = 0;
    while (::waitpid(child, &childStatus, 0) < 0 && errno == EINTR) {
    }
    int failure = 0;
    ssize_t got;
    while ((got = ::read(status[0], &failure, sizeof failure)) < 0 && errno == EINTR) {
    }
    ::close(status[0]);
    return got == 0 ? kShellOpenStarted : kShellNoOpener;
}

}  // namespace byteloom
