#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <vector>

#include "ShellOpen.h"

namespace byteloom {
namespace {

// What the helper sends back, one record per step, each written whole into the pipe.
enum Step : int {
    kCheckFailed = 1,  // value: the shell's failure
    kStarted,          // the opener runs
    kCannotStart,      // value: the error of its exec
    kEnded,            // value: its wait status
};

struct Record {
    int step;
    int value;
};

// Where the helper keeps the write end of its pipe.
constexpr int kReportFd = 3;

// Everything the processes after the fork need, made before it: a child of a program with
// threads may only make async-signal-safe calls, so nothing is allocated after the fork.
struct Plan {
    explicit Plan(std::vector<std::string> checkArguments, const std::string& file,
                  std::chrono::milliseconds wait)
        : check(std::move(checkArguments)), opener{"xdg-open", file}, path(file), patience(wait) {
        check.push_back(file);
        for (std::string& argument : check) checkArgv.push_back(argument.data());
        checkArgv.push_back(nullptr);
        for (std::string& argument : opener) openerArgv.push_back(argument.data());
        openerArgv.push_back(nullptr);
    }

    std::vector<std::string> check;
    std::vector<std::string> opener;
    std::string path;
    std::chrono::milliseconds patience;
    std::vector<char*> checkArgv;
    std::vector<char*> openerArgv;
};

void Send(int step, int value) {
    const Record record{step, value};
    while (::write(kReportFd, &record, sizeof record) < 0 && errno == EINTR) {
    }
}

void SetEverySignal(void (*disposition)(int)) {
    struct sigaction action {};
    action.sa_handler = disposition;
    sigemptyset(&action.sa_mask);
    for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &action, nullptr);
}

void Unblock() {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// The wait status of child, which is ending or will end.
int Reap(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

long long NowMs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

// In the helper: whether the file is there, asked of a child that runs the check (or, where the
// check cannot be run, looks itself). 0 for yes, else the shell's failure; kShellNotAnswering
// after patience, with the child left to hang until the storage answers.
int Check(const Plan& plan, pid_t& checking) {
    int answer[2];
    if (::pipe2(answer, O_CLOEXEC) != 0) return kShellOutOfResources;
    checking = ::fork();
    if (checking == 0) {
        // The write end stays open across the exec, so its end tells that the check is over.
        ::close(answer[0]);
        ::close(kReportFd);
        ::fcntl(answer[1], F_SETFD, 0);
        ::execv(plan.checkArgv[0], plan.checkArgv.data());
        struct stat seen {};
        ::_exit(::stat(plan.path.c_str(), &seen) == 0 ? 0 : 1);
    }
    ::close(answer[1]);
    if (checking < 0) {
        ::close(answer[0]);
        return kShellOutOfResources;
    }
    const long long deadline = NowMs() + plan.patience.count();
    pollfd over{answer[0], POLLIN, 0};
    int ready;
    do {
        const long long left = deadline - NowMs();
        ready = left > 0 ? ::poll(&over, 1, static_cast<int>(left)) : 0;
    } while (ready < 0 && errno == EINTR);
    ::close(answer[0]);
    if (ready <= 0) return kShellNotAnswering;
    const int status = Reap(checking);
    checking = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : kShellFileNotFound;
}

// The helper: the check, then the opener, and every step sent back. It reaps whatever it starts.
[[noreturn]] void Helper(const Plan& plan) {
    ::setsid();
    // A program that no longer listens costs the report alone.
    ::signal(SIGPIPE, SIG_IGN);
    Unblock();
    pid_t checking = -1;
    if (const int failure = Check(plan, checking)) {
        Send(kCheckFailed, failure);
        if (checking > 0) Reap(checking);  // no zombie, whenever the storage answers
        ::_exit(0);
    }

    int started[2];
    if (::pipe2(started, O_CLOEXEC) != 0) {
        Send(kCheckFailed, kShellOutOfResources);
        ::_exit(0);
    }
    const pid_t opener = ::fork();
    if (opener == 0) {
        ::close(started[0]);
        ::close(kReportFd);
        ::signal(SIGPIPE, SIG_DFL);
        // Its own session, so that no signal to the program's group reaches the browser.
        ::setsid();
        ::execvp(plan.openerArgv[0], plan.openerArgv.data());
        const int error = errno;
        [[maybe_unused]] const auto written = ::write(started[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(started[1]);
    if (opener < 0) {
        Send(kCannotStart, EAGAIN);
        ::_exit(0);
    }
    int error = 0;
    ssize_t got;
    while ((got = ::read(started[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    if (got == static_cast<ssize_t>(sizeof error)) {
        Reap(opener);
        Send(kCannotStart, error);
        ::_exit(0);
    }
    Send(kStarted, 0);
    // The helper keeps nothing of the program's while the browser runs, however long.
    for (const int fd : {0, 1, 2, started[0]}) ::close(fd);
    Send(kEnded, Reap(opener));
    ::_exit(0);
}

// In the child of the fork: keeps the pipe's write end and the standard descriptors, nothing
// else of the program's, starts the helper and ends.
[[noreturn]] void Intermediate(int reportRead, int reportWrite, const Plan& plan) {
    SetEverySignal(SIG_DFL);  // none of the program's handlers may run in the helper
    ::close(reportRead);
    if (reportWrite != kReportFd && ::dup2(reportWrite, kReportFd) < 0) ::_exit(1);
    if (::close_range(kReportFd + 1, ~0U, 0) != 0) {
        for (int fd = kReportFd + 1; fd < 65536; ++fd) ::close(fd);
    }
    const pid_t helper = ::fork();
    if (helper == 0) Helper(plan);
    ::_exit(helper < 0 ? 1 : 0);
}

}  // namespace

ShellRequest::~ShellRequest() {
    if (fd_ >= 0) ::close(fd_);
}

bool ShellRequest::Read() {
    while (!over_) {
        char bytes[64];
        const ssize_t got = ::read(fd_, bytes, sizeof bytes);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno == EAGAIN) break;
        if (got <= 0) {
            // The helper is gone without a last word (killed): an opener that never started
            // could not open the file; one that did is taken to have done its work.
            if (!started_) result_ = kShellNoOpener;
            over_ = true;
            break;
        }
        partial_.append(bytes, static_cast<std::size_t>(got));
        while (!over_ && partial_.size() >= sizeof(Record)) {
            Record record{};
            partial_.copy(reinterpret_cast<char*>(&record), sizeof record);
            partial_.erase(0, sizeof record);
            TakeIn(record.step, record.value);
        }
    }
    return over_;
}

void ShellRequest::TakeIn(int step, int value) {
    switch (step) {
        case kCheckFailed:
            result_ = value;
            over_ = true;
            break;
        case kStarted:
            started_ = true;
            break;
        case kCannotStart:
            result_ = value == EACCES || value == EPERM ? kShellAccessDenied : kShellNoOpener;
            over_ = true;
            break;
        case kEnded:
            // A browser ended by a signal (the session's end) has shown the folder.
            if (WIFEXITED(value) && WEXITSTATUS(value) != 0) result_ = kShellNoOpener;
            over_ = true;
            break;
        default:
            break;
    }
}

std::unique_ptr<ShellRequest> StartShellRequest(const std::string& file,
                                                const std::vector<std::string>& existsCheck,
                                                std::chrono::milliseconds patience,
                                                std::int32_t& failure) {
    failure = kShellOutOfResources;
    const Plan plan(existsCheck, file, patience);
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return nullptr;
    // Every signal stays blocked in the child until it has set them to their defaults.
    sigset_t all, before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    const pid_t child = ::fork();
    if (child == 0) Intermediate(report[0], report[1], plan);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::close(report[1]);
    if (child < 0) {
        ::close(report[0]);
        return nullptr;
    }
    // It only forks and ends: this wait is over at once, and leaves no zombie.
    const int status = Reap(child);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ::close(report[0]);
        return nullptr;
    }
    ::fcntl(report[0], F_SETFL, O_NONBLOCK);
    failure = 0;
    return std::make_unique<ShellRequest>(report[0]);
}

std::int32_t ShellOpen(const std::string& operation, const std::string& file,
                       std::int32_t showCommand) {
    return ShellOpen(operation, file, showCommand, kShellExistsCheck, kShellPatience);
}

std::int32_t ShellOpen(const std::string& operation, const std::string& file,
                       std::int32_t /*showCommand: the opener picks its own window*/,
                       const std::vector<std::string>& existsCheck,
                       std::chrono::milliseconds patience) {
    if (operation != "open") return kShellNoOpener;
    std::int32_t failure = 0;
    const auto request = StartShellRequest(file, existsCheck, patience, failure);
    if (!request) return failure;
    // The helper answers within patience unless the opener's exec itself hangs.
    const long long deadline = NowMs() + patience.count() + 1000;
    while (!request->Read() && !request->Started()) {
        const long long left = deadline - NowMs();
        if (left <= 0) return kShellNotAnswering;
        pollfd more{request->Descriptor(), POLLIN, 0};
        ::poll(&more, 1, static_cast<int>(left));
    }
    return request->Result();
}

}  // namespace byteloom
