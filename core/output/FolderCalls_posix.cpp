#include "FolderCalls_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>

#include "HelperCalls_posix.h"

// The calls of a file's life that no kernel's ring makes (binding a socket, reading a folder,
// flock, a process that outlives the program's hold of a file), and the one way a call is made
// where the ring does not make it: as a request to a ring of plain calls.
namespace byteloom {
namespace {

int Result(long result) { return result < 0 ? -errno : static_cast<int>(result); }

std::uint64_t Mixed(std::uint64_t hash, const std::string& text) {
    for (const unsigned char c : text) hash = (hash ^ c) * 0x100000001b3ULL;
    return hash;
}

// In a child: closes every descriptor but the two given, so that the process that lets an old
// file go holds no name.
void CloseAllBut(int a, int b) {
    int kept[2] = {std::min(a, b), std::max(a, b)};
    unsigned next = 0;
    for (const int fd : kept) {
        if (static_cast<unsigned>(fd) > next) ::close_range(next, static_cast<unsigned>(fd) - 1, 0);
        next = static_cast<unsigned>(fd) + 1;
    }
    ::close_range(next, ~0U, 0);
}

// Each request made on this thread as it is handed over; its answer comes with the next wait.
class PlainRing : public Ring {
public:
    bool QueueWrite(int, const char*, unsigned, std::uint64_t, std::uint64_t) override {
        return false;
    }
    bool QueueWriteback(int, std::uint64_t, std::uint64_t, bool, std::uint64_t) override {
        return false;
    }
    bool QueueSyncData(int, std::uint64_t) override { return false; }
    bool Has(FolderRequest::Kind) const override { return true; }
    bool QueueFolderCall(const FolderRequest& request, std::uint64_t tag) override {
        queued_.push_back({request, tag});
        return true;
    }
    bool QueueCancel(std::uint64_t, std::uint64_t cancelTag) override {
        done_.push_back({cancelTag, -ENOENT});  // nothing runs between the calls
        return true;
    }
    int Submit() override {
        for (const auto& [request, tag] : queued_) done_.push_back({tag, MakeFolderCall(request)});
        queued_.clear();
        return 0;
    }
    int Wait(std::chrono::nanoseconds, RingCompletion& completion) override {
        if (done_.empty()) return 1;
        completion = done_.front();
        done_.pop_front();
        return 0;
    }

private:
    std::deque<std::pair<FolderRequest, std::uint64_t>> queued_;
    std::deque<RingCompletion> done_;
};

}  // namespace

int MakeFolderCall(const FolderRequest& request) {
    switch (request.kind) {
        case FolderRequest::kLook:
            return Result(::statx(request.at, request.path, request.flags,
                                  STATX_BASIC_STATS | STATX_DIOALIGN, request.seen));
        case FolderRequest::kOpen: {
            if (request.resolve == 0) {
                return Result(::openat(request.at, request.path, request.flags, request.mode));
            }
            open_how how{};
            how.flags = static_cast<std::uint64_t>(request.flags);
            how.mode = request.mode;
            how.resolve = request.resolve;
            return Result(::syscall(SYS_openat2, request.at, request.path, &how, sizeof how));
        }
        case FolderRequest::kLink:
            return Result(
                ::linkat(request.at, request.path, request.toAt, request.to, request.flags));
        case FolderRequest::kRename:
            return Result(::renameat2(request.at, request.path, request.toAt, request.to,
                                      static_cast<unsigned>(request.flags)));
        case FolderRequest::kUnlink:
            return Result(::unlinkat(request.at, request.path, request.flags));
        case FolderRequest::kSync:
            return Result(::fsync(request.at));
        case FolderRequest::kAllocate:
            return Result(::fallocate(request.at, 0, 0, static_cast<off_t>(request.bytes)));
        case FolderRequest::kClose:
            return Result(::close(request.at));
    }
    return -EINVAL;
}

std::unique_ptr<Ring> OpenPlainRing() { return std::make_unique<PlainRing>(); }

// Two builds of one name, in one copy of Byteloom or two: a lock on the old file would not do,
// since there may be none and it goes with the file. So the name itself is held, as an abstract
// socket address made from the folder's identity and the name: binding it is atomic, a second
// bind fails while the first socket lives, and the kernel lets it go when the process ends,
// however it ends.
int HoldName(const struct stat& folder, const std::string& name) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -errno;
    sockaddr_un address{};
    // Two hashes of the name with different starts: 128 bits, where the address has no room for
    // a name of 255 bytes.
    const int length = std::snprintf(
        address.sun_path + 1, sizeof address.sun_path - 1, "byteloom/%llx/%llx/%016llx%016llx",
        static_cast<unsigned long long>(folder.st_dev),
        static_cast<unsigned long long>(folder.st_ino),
        static_cast<unsigned long long>(Mixed(0xcbf29ce484222325ULL, name)),
        static_cast<unsigned long long>(Mixed(0x84222325cbf29ce4ULL, name + '\x01')));
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
    address.sun_family = AF_UNIX;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), size) == 0) return fd;
    const int error = errno;
    ::close(fd);
    return -error;
}

int ReadNames(int fd, std::vector<std::string>& names, WhileWaiting* waiting) {
    std::string answer;
    const int asked = AskHelper(
        [fd](int out) {
            alignas(8) char entries[16384];
            for (;;) {
                const long got = ::syscall(SYS_getdents64, fd, entries, sizeof entries);
                if (got < 0 && errno == EINTR) continue;
                if (got < 0) {
                    const int error = errno;
                    Tell(out, "\0", 1);  // an empty name, then the error
                    Tell(out, &error, sizeof error);
                    return;
                }
                if (got == 0) return;
                for (long at = 0; at < got;) {
                    const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
                    Tell(out, entry->d_name, std::strlen(entry->d_name) + 1);
                    at += entry->d_reclen;
                }
            }
        },
        answer, waiting);
    if (asked != 0) return asked;
    for (std::size_t at = 0; at < answer.size();) {
        const std::size_t end = answer.find('\0', at);
        if (end == std::string::npos) return -ECHILD;
        if (end == at) {
            int error = EIO;
            if (answer.size() - end - 1 == sizeof error) {
                std::memcpy(&error, answer.data() + end + 1, sizeof error);
            }
            return -error;
        }
        names.emplace_back(answer, at, end - at);
        at = end + 1;
    }
    return 0;
}

int Locked(int fd, WhileWaiting* waiting) {
    if (fd < 0) return fd;
    // The lock is the open file's, which the helper shares, and stays once the helper ends.
    std::string answer;
    AskHelper([fd](int) { ::flock(fd, LOCK_EX | LOCK_NB); }, answer, waiting);
    return fd;
}

int LetGoInBackground(int held) {
    // The helper lets go only after this process has, else this one would pay after all.
    int gate[2];
    if (::pipe2(gate, O_CLOEXEC) != 0) return -1;
    const bool running = RunApart([&] {
        CloseAllBut(held, gate[0]);
        char byte;
        while (::read(gate[0], &byte, 1) < 0 && errno == EINTR) {
        }
        ::close(held);
    });
    ::close(gate[0]);
    if (!running) {
        ::close(gate[1]);
        return -1;
    }
    return gate[1];
}

}  // namespace byteloom
