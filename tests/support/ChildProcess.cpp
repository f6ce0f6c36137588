/*
 * Runs test code in a forked child and provides tight surroundings for it: a tiny disk or a
 * file-size limit. The child has its own copy of memory, so its result and the window's records
 * return as text through a pipe and are parsed into the parent's window. The mount belongs inside
 * such a child because its new namespaces stay with the calling process.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <sstream>

namespace byteloom::testing {
namespace {

bool WriteText(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY);
    if (fd < 0) return false;
    // The kernel takes an ID map in one write, so a short write counts as failure and is not
    // continued.
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return written;
}

}  // namespace

std::optional<std::string> InChildProcess(RecordingWindow& window,
                                          const std::function<std::optional<std::string>()>& body) {
    int pipe[2];
    if (::pipe(pipe) != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        const auto result = body();
        // The first character tells a result from none: "1ok" carries the text ok, "0" stands for
        // nullopt.
        std::string out = result ? "1" + *result : "0";
        out += '\n' + std::to_string(window.eventPasses);
        for (const auto& m : window.messages) out += "\nM" + m.title + '\x01' + m.text;
        for (const auto& c : window.captions) out += "\nC" + c;
        const char* data = out.data();
        for (std::size_t left = out.size(); left > 0;) {
            const auto written = ::write(pipe[1], data, left);
            if (written <= 0) break;
            data += written;
            left -= static_cast<std::size_t>(written);
        }
        ::_exit(0);
    }
    ::close(pipe[1]);
    std::string in;
    char chunk[4096];
    // Reading to the end comes before waitpid, since a child blocked on a full pipe would never
    // exit.
    for (ssize_t got; (got = ::read(pipe[0], chunk, sizeof chunk)) > 0;) in.append(chunk, got);
    ::close(pipe[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    std::istringstream lines(in);
    std::string result, line;
    std::getline(lines, result);
    std::getline(lines, line);
    window.eventPasses = std::atoi(line.c_str());
    window.messages.clear();
    window.captions.clear();
    while (std::getline(lines, line)) {
        if (line.starts_with('M')) {
            const auto split = line.find('\x01');
            // For "MError\x01gone", split is 6: the title is the 5 characters from 1, the text
            // starts at 7.
            window.messages.push_back({line.substr(split + 1), line.substr(1, split - 1)});
        } else if (line.starts_with('C')) {
            window.captions.push_back(line.substr(1));
        } else if (!window.messages.empty()) {
            window.messages.back().text += '\n' + line;
        }
    }
    if (!result.starts_with('1')) return std::nullopt;
    return result.substr(1);
}

bool MountSmallDisk(const std::filesystem::path& folder) {
    // Both IDs are read before unshare, as a new user namespace without a map reports the overflow
    // ID instead.
    const auto uid = std::to_string(::getuid());
    const auto gid = std::to_string(::getgid());
    // The chain stops at the first failure. An unprivileged process must deny setgroups before
    // writing gid_map, and private propagation keeps the tmpfs out of the parent namespace.
    return ::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 &&
           WriteText("/proc/self/setgroups", "deny") &&
           WriteText("/proc/self/uid_map", "0 " + uid + " 1") &&
           WriteText("/proc/self/gid_map", "0 " + gid + " 1") &&
           ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount("byteloom-test", folder.c_str(), "tmpfs", 0, "size=1m") == 0;
}

// With the signal ignored, a write past the limit fails with EFBIG instead of ending the process.
FileSizeLimit::FileSizeLimit(std::uintmax_t bytes) : oldHandler_(std::signal(SIGXFSZ, SIG_IGN)) {
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    old_ = limit.rlim_cur;
    // Only the soft limit moves, so the destructor can raise it again without privilege.
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit() {
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = old_;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, oldHandler_);
}

}  // namespace byteloom::testing
