#include "HelperCalls_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <utility>

#include "FileWriter.h"

namespace byteloom {
namespace {

// Written after the answer, so that an answer cut short by a dying helper is known.
constexpr char kEnd = '\n';

class Pipe {
public:
    ~Pipe() {
        for (const int fd : ends) {
            if (fd >= 0) ::close(fd);
        }
    }
    int ends[2] = {-1, -1};
};

// A child made as fork(2) makes one, with its descriptors shared with this process's where
// shared is set; 0 in the child.
pid_t Clone(bool shared) {
    return static_cast<pid_t>(
        ::syscall(SYS_clone, (shared ? CLONE_FILES : 0) | SIGCHLD, 0, 0, 0, 0));
}

}  // namespace

bool RunApart(const std::function<void()>& work) {
    // The helper is a grandchild, which nobody waits for. Its parent shares this process's
    // descriptors, so that its end, and so the wait for it, closes none of them: each close of a
    // file on FUSE asks the mount's daemon, which may not answer.
    const pid_t middle = Clone(true);
    if (middle == 0) {
        const pid_t helper = Clone(false);
        if (helper == 0) {
            work();
            ::_exit(0);
        }
        ::_exit(helper < 0 ? 1 : 0);
    }
    if (middle < 0) return false;
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void Tell(int out, const void* bytes, std::size_t size) {
    const char* at = static_cast<const char*>(bytes);
    while (size > 0) {
        const ssize_t written = ::write(out, at, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) ::_exit(1);  // nobody listens any more
        at += written;
        size -= static_cast<std::size_t>(written);
    }
}

int AskHelper(const std::function<void(int out)>& call, std::string& answer,
              WhileWaiting* waiting) {
    Pipe pipe;
    if (::pipe2(pipe.ends, O_CLOEXEC) != 0) return -errno;
    const bool running = RunApart([&] {
        ::close(pipe.ends[0]);
        call(pipe.ends[1]);
        Tell(pipe.ends[1], &kEnd, 1);
    });
    if (!running) return -EAGAIN;
    ::close(std::exchange(pipe.ends[1], -1));

    using Clock = std::chrono::steady_clock;
    auto lastPass = Clock::now();
    char buffer[4096];
    for (;;) {
        pollfd ready{pipe.ends[0], POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(kWaitSlice.count()));
        if (polled < 0 && errno != EINTR) return -errno;
        if (polled > 0) {
            const ssize_t got = ::read(pipe.ends[0], buffer, sizeof buffer);
            if (got < 0 && errno != EINTR) return -errno;
            if (got == 0) break;
            if (got > 0) answer.append(buffer, static_cast<std::size_t>(got));
        }
        // An answer that comes a little at a time must not hold the window either.
        if (waiting && (polled == 0 || Clock::now() - lastPass >= kWaitSlice)) {
            waiting->Pass();
            lastPass = Clock::now();
        }
    }
    if (answer.empty() || answer.back() != kEnd) return -ECHILD;
    answer.pop_back();
    return 0;
}

}  // namespace byteloom
