#include "RingFolderCalls.h"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "FileWriter.h"
#include "FolderCalls_posix.h"

namespace byteloom {
namespace {

constexpr std::uint64_t kTag = 1;
constexpr std::uint64_t kCancelTag = 2;
constexpr unsigned kEntries = 4;

// When set, it takes precedence over both the plain-path preference and the system's ring, and may
// itself return nothing.
std::function<std::unique_ptr<Ring>()> openRing;

// Fields not assigned here, the file times among them, stay zero, so a caller cannot rely on them
// after a look through the ring.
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

RingFolderCalls::RingFolderCalls(std::unique_ptr<Ring> ring, WhileWaiting* waiting)
    : waiting_(waiting),
      memory_(std::make_shared<Memory>()),
      ring_(std::move(ring)),
      plain_(OpenPlainRing()) {}

RingFolderCalls::~RingFolderCalls() {
    if (inFlight_) Settle(*inFlight_, false);
}

int RingFolderCalls::Call(const FolderRequest& request) {
    Ring* ring = ring_ && !broken_ && ring_->Has(request.kind) ? ring_.get() : plain_.get();
    if (ring == ring_.get() && (!ring->QueueFolderCall(request, kTag) || !Submit(*ring))) {
        ring = plain_.get();
    }
    if (ring == plain_.get() && (!ring->QueueFolderCall(request, kTag) || !Submit(*ring))) {
        return -EAGAIN;
    }
    inFlight_ = ring;
    try {
        return Settle(*ring, true);
    } catch (...) {
        // A pass stopped the build: the call is cut short where it can be and waited for, and no
        // further pass is made.
        waiting_ = nullptr;
        // A close is let finish: cut short, it would leave the descriptor open.
        if (request.kind != FolderRequest::kClose && ring->QueueCancel(kTag, kCancelTag)) {
            Submit(*ring);
        }
        const int result = Settle(*ring, false);
        if (request.kind == FolderRequest::kOpen && result >= 0) made_.push_back(result);
        CloseMade();
        throw;
    }
}

void RingFolderCalls::CloseMade() {
    waiting_ = nullptr;
    for (const int fd : std::exchange(made_, {})) Close(fd);
}

int RingFolderCalls::Locked(int fd) {
    try {
        return byteloom::Locked(fd, waiting_);
    } catch (...) {
        CloseMade();
        throw;
    }
}

bool RingFolderCalls::Submit(Ring& ring) {
    Waits waits(UsedStorage(), waiting_);
    long long submitted = 0;
    try {
        submitted = waits.Retried([&] { return ring.Submit(); });
    } catch (...) {
        broken_ = true;  // the request is still queued: this ring is not used again
        throw;
    }
    if (submitted < 0) broken_ = true;
    return submitted == 0;
}

int RingFolderCalls::Settle(Ring& ring, bool passes) {
    RingCompletion done;
    bool cancelled = false;
    int failures = 0;
    for (;;) {
        const int waited = ring.Wait(kWaitSlice, done);
        if (waited == 0) {
            if (done.tag != kTag) continue;  // the cancel's own answer
            inFlight_ = nullptr;
            return done.result;
        }
        if (waited == 1) {
            if (passes && waiting_) waiting_->Pass();
            continue;
        }
        if (++failures <= kMostRetries) continue;
        // What became of the call is not known: it is cut short, and waited for once more.
        broken_ = true;
        if (!cancelled && ring.QueueCancel(kTag, kCancelTag) && ring.Submit() == 0) {
            cancelled = true;
            failures = 0;
            continue;
        }
        KeepForever(std::shared_ptr<Ring>(std::move(&ring == ring_.get() ? ring_ : plain_)));
        KeepForever(std::exchange(memory_, std::make_shared<Memory>()));
        if (!plain_) plain_ = OpenPlainRing();
        inFlight_ = nullptr;
        return waited;
    }
}

// Negative error numbers go through unrecorded, so the result of a call can be wrapped directly.
int RingFolderCalls::Made(int fd) {
    if (fd >= 0) made_.push_back(fd);
    return fd;
}

// A descriptor that was never recorded, such as the one SyncFolder opens, is no error here.
void RingFolderCalls::Forget(int fd) { std::erase(made_, fd); }

int RingFolderCalls::HoldName(const struct stat& folder, const std::string& name) {
    return Made(byteloom::HoldName(folder, name));
}

// No ring reads a folder (getdents): the folder is opened through one, where storage that has
// stopped answering holds the caller first, and read in a helper process.
int RingFolderCalls::List(int folder, std::vector<std::string>& names) {
    const int fd = Made(Open(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd < 0) return fd;
    int read = 0;
    try {
        read = ReadNames(fd, names, waiting_);
    } catch (...) {
        CloseMade();
        throw;
    }
    Close(fd);
    return read;
}

int RingFolderCalls::Look(int folder, const std::string& name, struct stat& seen) {
    memory_->path = name;
    return Statx(folder, AT_SYMLINK_NOFOLLOW, seen);
}

int RingFolderCalls::LookThroughLinks(const std::string& path, struct stat& seen) {
    memory_->path = path;
    return Statx(AT_FDCWD, 0, seen);
}

int RingFolderCalls::LookAt(int fd, struct stat& seen) {
    memory_->path.clear();
    return Statx(fd, AT_EMPTY_PATH, seen);
}

int RingFolderCalls::DirectAlignment(int fd, std::size_t& memory, std::size_t& offset) {
    memory_->path.clear();
    std::shared_ptr<Memory> kept;
    const int result = Statx(fd, AT_EMPTY_PATH, kept);
    const bool told = result == 0 && (kept->seen.stx_mask & STATX_DIOALIGN) != 0;
    memory = told ? kept->seen.stx_dio_mem_align : 0;
    offset = told ? kept->seen.stx_dio_offset_align : 0;
    return result;
}

int RingFolderCalls::Allocate(int fd, std::uint64_t bytes) {
    return Call({.kind = FolderRequest::kAllocate, .at = fd, .bytes = bytes});
}

int RingFolderCalls::Statx(int at, int flags, struct stat& seen) {
    std::shared_ptr<Memory> memory;
    const int result = Statx(at, flags, memory);
    if (result == 0) ToStat(memory->seen, seen);
    return result;
}

int RingFolderCalls::Statx(int at, int flags, std::shared_ptr<Memory>& memory) {
    memory = memory_;
    return Call({.kind = FolderRequest::kLook,
                 .at = at,
                 .path = memory->path.c_str(),
                 .flags = flags,
                 .seen = &memory->seen});
}

int RingFolderCalls::Open(int at, const std::string& path, int flags, std::uint64_t resolve) {
    memory_->path = path;
    return Call({.kind = FolderRequest::kOpen,
                 .at = at,
                 .path = memory_->path.c_str(),
                 .flags = flags,
                 .mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? 0666u : 0u,
                 .resolve = resolve});
}

int RingFolderCalls::CreateUnnamed(int folder) {
    // The name is given through /proc/self/fd: without it, a hidden name.
    if (::access("/proc/self/fd", X_OK) != 0) return -EOPNOTSUPP;
    const int fd = Open(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC);
    // A file system without unnamed files says EOPNOTSUPP, a kernel without them EISDIR.
    if (fd == -EISDIR || fd == -EINVAL) return -EOPNOTSUPP;
    return Locked(Made(fd));
}

int RingFolderCalls::CreateNamed(int folder, const std::string& name) {
    return Locked(Made(Open(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC)));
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
    const int result = Call(link);
    if (result != -ENOENT) return result;
    // Without /proc, where the process may link a descriptor itself.
    link.at = fd;
    link.path = "";
    link.flags = AT_EMPTY_PATH;
    return Call(link);
}

// O_PATH needs no read permission on the file, and with O_NOFOLLOW a symbolic link is held itself.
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
    const int result = Call(rename);
    // A file system without the flag: the name was free a moment ago.
    if (replace || (result != -EINVAL && result != -ENOSYS)) return result;
    rename.flags = 0;
    return Call(rename);
}

int RingFolderCalls::Unlink(int folder, const std::string& name) {
    memory_->path = name;
    return Call({.kind = FolderRequest::kUnlink, .at = folder, .path = memory_->path.c_str()});
}

int RingFolderCalls::SyncFolder(int folder) {
    // The folder is held for finding things in it only, which cannot be synced.
    const int fd = Made(Open(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd < 0) return fd;
    const int result = Call({.kind = FolderRequest::kSync, .at = fd});
    Close(fd);
    return result;
}

void RingFolderCalls::Close(int fd) { Closed(fd); }

int RingFolderCalls::Closed(int fd) {
    Forget(fd);
    return Call({.kind = FolderRequest::kClose, .at = fd});
}

int RingFolderCalls::CloseWithoutPasses(int fd) {
    WhileWaiting* const waiting = std::exchange(waiting_, nullptr);
    const int result = Closed(fd);
    waiting_ = waiting;
    return result;
}

void RingFolderCalls::LetGo(int held, std::int64_t bytes) {
    const int gate = bytes >= kLargeOldFile ? LetGoInBackground(held) : -1;
    Close(held);  // cheap where the helper holds the file too
    if (gate >= 0) ::close(gate);
}

}  // namespace byteloom
