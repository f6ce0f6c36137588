#include "RingFolderCalls.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "FileWriter.h"

namespace byteloom {
namespace {

constexpr std::uint64_t kTag = 1;
constexpr std::uint64_t kCancelTag = 2;
constexpr unsigned kEntries = 4;

std::function<std::unique_ptr<Ring>()> openRing;

void ToStat(const struct statx& from, struct stat& to) {
    to = {};
    to.st_dev = makedev(from.stx_dev_major, from.stx_dev_minor);
    to.st_ino = from.stx_ino;
    to.st_mode = from.stx_mode;
    to.st_nlink = from.stx_nlink;
    to.st_uid = from.stx_uid;
    to.st_gid = from.stx_gid;
    to.st_rdev = makedev(from.stx_rdev_major, from.stx_rdev_minor);
    to.st_size = static_cast<off_t>(from.stx_size);
    to.st_blksize = static_cast<blksize_t>(from.stx_blksize);
    to.st_blocks = static_cast<blkcnt_t>(from.stx_blocks);
}

}  // namespace

std::unique_ptr<Ring> OpenFolderRing() {
    if (openRing) return openRing();
    // The write(2) path makes every call of a build as a plain call, as where there is no ring.
    return PlainPathPreferred() ? nullptr : OpenSystemRing(kEntries);
}

void UseFolderRings(std::function<std::unique_ptr<Ring>()> open) { openRing = std::move(open); }

RingFolderCalls::RingFolderCalls(std::unique_ptr<Ring> ring, WhileWaiting* waiting,
                                 FolderCalls& plain)
    : waiting_(waiting),
      plain_(plain),
      memory_(std::make_shared<Memory>()),
      ring_(std::move(ring)) {}

RingFolderCalls::~RingFolderCalls() {
    if (inFlight_) Settle(false);
}

int RingFolderCalls::Call(FolderRequest request, bool& through) {
    through = false;
    if (!ring_ || broken_ || !ring_->Has(request.kind)) return 0;
    if (!ring_->QueueFolderCall(request, kTag)) return 0;
    if (Submit() < 0) return 0;
    through = true;
    inFlight_ = true;
    try {
        return Settle(true);
    } catch (...) {
        // A pass stopped the build: the call is waited for, and no further pass is made.
        waiting_ = nullptr;
        const int result = Settle(false);
        if (request.kind == FolderRequest::kOpen && result >= 0) ::close(result);
        for (const int fd : made_) ::close(fd);
        made_.clear();
        throw;
    }
}

int RingFolderCalls::Submit() {
    Waits waits(UsedStorage(), waiting_);
    int submitted = 0;
    try {
        submitted = static_cast<int>(waits.Retried([&] { return ring_->Submit(); }));
    } catch (...) {
        broken_ = true;  // the request is still queued: this ring is not used again
        throw;
    }
    if (submitted < 0) broken_ = true;
    return submitted;
}

int RingFolderCalls::Settle(bool passes) {
    RingCompletion done;
    bool cancelled = false;
    int failures = 0;
    for (;;) {
        const int waited = ring_->Wait(kWaitSlice, done);
        if (waited == 0) {
            if (done.tag != kTag) continue;  // the cancel's own answer
            inFlight_ = false;
            return done.result;
        }
        if (waited == 1) {
            if (passes && waiting_) waiting_->Pass();
            continue;
        }
        if (++failures <= kMostRetries) continue;
        // What became of the call is not known: it is cut short, and waited for once more.
        broken_ = true;
        if (!cancelled && ring_->QueueCancel(kTag, kCancelTag) && ring_->Submit() == 0) {
            cancelled = true;
            failures = 0;
            continue;
        }
        KeepForever(std::shared_ptr<Ring>(std::move(ring_)));
        KeepForever(std::exchange(memory_, std::make_shared<Memory>()));
        inFlight_ = false;
        return waited;
    }
}

int RingFolderCalls::Made(int fd) {
    if (fd >= 0) made_.push_back(fd);
    return fd;
}

void RingFolderCalls::Forget(int fd) { std::erase(made_, fd); }

int RingFolderCalls::HoldName(const struct stat& folder, const std::string& name) {
    return Made(plain_.HoldName(folder, name));
}

// The ring has no request that reads a folder (getdents): the folder is opened through it, where
// storage that has stopped answering holds the caller first, and read on this thread.
int RingFolderCalls::List(int folder, std::vector<std::string>& names) {
    if (!ring_ || broken_ || !ring_->Has(FolderRequest::kOpen)) return plain_.List(folder, names);
    const int fd = Open(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd < 0 ? fd : ReadNames(fd, names);
}

int RingFolderCalls::Look(int folder, const std::string& name, struct stat& seen) {
    memory_->path = name;
    bool through = false;
    const int result = Statx(folder, AT_SYMLINK_NOFOLLOW, seen, through);
    return through ? result : plain_.Look(folder, name, seen);
}

int RingFolderCalls::LookAt(int fd, struct stat& seen) {
    memory_->path.clear();
    bool through = false;
    const int result = Statx(fd, AT_EMPTY_PATH, seen, through);
    return through ? result : plain_.LookAt(fd, seen);
}

int RingFolderCalls::Statx(int at, int flags, struct stat& seen, bool& through) {
    FolderRequest look{.kind = FolderRequest::kLook,
                       .at = at,
                       .path = memory_->path.c_str(),
                       .flags = flags,
                       .seen = &memory_->seen};
    const int result = Call(look, through);
    if (through && result == 0) ToStat(memory_->seen, seen);
    return result;
}

int RingFolderCalls::Open(int at, const std::string& path, int flags, std::uint64_t resolve) {
    memory_->path = path;
    FolderRequest open{.kind = FolderRequest::kOpen,
                       .at = at,
                       .path = memory_->path.c_str(),
                       .flags = flags,
                       .mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? 0666u : 0u,
                       .resolve = resolve};
    bool through = false;
    const int result = Call(open, through);
    if (through) return result;
    if (resolve == 0) {
        const int fd = ::openat(at, path.c_str(), flags, open.mode);
        return fd < 0 ? -errno : fd;
    }
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags);
    how.mode = open.mode;
    how.resolve = resolve;
    const long fd = ::syscall(SYS_openat2, at, path.c_str(), &how, sizeof how);
    return fd < 0 ? -errno : static_cast<int>(fd);
}

int RingFolderCalls::CreateUnnamed(int folder) {
    // The name is given through /proc/self/fd: without it, a hidden name.
    if (::access("/proc/self/fd", X_OK) != 0) return -EOPNOTSUPP;
    const int fd = Open(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC);
    // A file system without unnamed files says EOPNOTSUPP, a kernel without them EISDIR.
    if (fd == -EISDIR || fd == -EINVAL) return -EOPNOTSUPP;
    return Made(Locked(fd));
}

int RingFolderCalls::CreateNamed(int folder, const std::string& name) {
    return Made(Locked(Open(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC)));
}

int RingFolderCalls::Link(int fd, int folder, const std::string& name) {
    memory_->path = "/proc/self/fd/" + std::to_string(fd);
    memory_->to = name;
    FolderRequest link{.kind = FolderRequest::kLink,
                       .at = AT_FDCWD,
                       .path = memory_->path.c_str(),
                       .toAt = folder,
                       .to = memory_->to.c_str(),
                       .flags = AT_SYMLINK_FOLLOW};
    bool through = false;
    int result = Call(link, through);
    if (!through) return plain_.Link(fd, folder, name);
    if (result != -ENOENT) return result;
    // Without /proc, where the process may link a descriptor itself.
    link.at = fd;
    link.path = "";
    link.flags = AT_EMPTY_PATH;
    result = Call(link, through);
    return through ? result : plain_.Link(fd, folder, name);
}

int RingFolderCalls::Hold(int folder, const std::string& name) {
    return Made(Open(folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
}

int RingFolderCalls::Rename(int folder, const std::string& from, const std::string& to,
                            bool replace) {
    memory_->path = from;
    memory_->to = to;
    FolderRequest rename{.kind = FolderRequest::kRename,
                         .at = folder,
                         .path = memory_->path.c_str(),
                         .toAt = folder,
                         .to = memory_->to.c_str(),
                         .flags = replace ? 0 : RENAME_NOREPLACE};
    bool through = false;
    int result = Call(rename, through);
    if (!through) return plain_.Rename(folder, from, to, replace);
    // A file system without the flag: the name was free a moment ago.
    if (!replace && (result == -EINVAL || result == -ENOSYS)) {
        rename.flags = 0;
        result = Call(rename, through);
        if (!through) return plain_.Rename(folder, from, to, true);
    }
    return result;
}

int RingFolderCalls::Unlink(int folder, const std::string& name) {
    memory_->path = name;
    FolderRequest unlink{
        .kind = FolderRequest::kUnlink, .at = folder, .path = memory_->path.c_str()};
    bool through = false;
    const int result = Call(unlink, through);
    return through ? result : plain_.Unlink(folder, name);
}

int RingFolderCalls::SyncFolder(int folder) {
    // The folder is held for finding things in it only, which cannot be synced.
    const int fd = Open(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fd;
    FolderRequest sync{.kind = FolderRequest::kSync, .at = fd};
    bool through = false;
    int result = 0;
    try {
        result = Call(sync, through);
    } catch (...) {
        ::close(fd);
        throw;
    }
    if (!through) result = ::fsync(fd) == 0 ? 0 : -errno;
    Close(fd);
    return result;
}

void RingFolderCalls::Close(int fd) {
    Forget(fd);
    FolderRequest close{.kind = FolderRequest::kClose, .at = fd};
    bool through = false;
    Call(close, through);
    if (!through) plain_.Close(fd);
}

void RingFolderCalls::LetGo(int held, std::int64_t bytes) {
    if (bytes >= kLargeOldFile) {
        Forget(held);
        plain_.LetGo(held, bytes);
    } else {
        Close(held);
    }
}

}  // namespace byteloom
