#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "FileWriter.h"
#include "FitCheck.h"
#include "OpenFailures.h"
#include "OpenHeld.h"
#include "Replace_posix.h"
#include "RingFolderCalls.h"
#include "output/OutputFile.h"

// Where a build's file lies: its folder is found beneath the output folder, never through a link
// that leads out of it, and is checked again at the end, so that the name the user sees really
// leads to the file written. How the file comes to be and takes its name is in Replace_posix.cpp.
// Every call on the storage goes through the folder calls of the step, made through a ring where
// there is one, so that a stalled mount holds the build and not the window.
namespace byteloom {
namespace {

bool unnamedFiles = true;
bool directWrites = true;

std::string Reason(int error) { return std::generic_category().message(error); }

// Closes a handle through the calls on every way out of a scope, unless it is released; the
// error number of what failed before stays.
class Handle {
public:
    Handle(RingFolderCalls& calls, int fd) : calls_(calls), fd_(fd) {}
    ~Handle() {
        const int error = errno;
        if (fd_ >= 0) calls_.CloseWithoutPasses(fd_);
        errno = error;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd) { fd_ = fd; }

private:
    RingFolderCalls& calls_;
    int fd_;
};

// The calls' answer as a system call's: the descriptor, or -1 with errno.
int Answer(int result) {
    if (result >= 0) return result;
    errno = -result;
    return -1;
}

int OpenBeneath(RingFolderCalls& calls, int folder, const char* parts) {
    // EAGAIN: a rename somewhere in the system raced the look-up; a few tries, then the answer.
    int fd = -EAGAIN;
    for (int attempt = 0; attempt < 8 && fd == -EAGAIN; ++attempt) {
        fd = calls.Open(folder, parts, O_PATH | O_DIRECTORY | O_CLOEXEC,
                        RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS);
    }
    return Answer(fd);
}

// Where the kernel has no openat2: one part at a time, and no link at all.
int OpenPartByPart(RingFolderCalls& calls, int folder, const std::filesystem::path& parts) {
    Handle current(calls, ::dup(folder));
    for (const auto& part : parts) {
        if (current.get() < 0) return -1;
        if (part.empty() || part == ".") continue;
        struct stat seen {};
        if (calls.Look(current.get(), part.string(), seen) == 0 && S_ISLNK(seen.st_mode)) {
            errno = ELOOP;
            return -1;
        }
        const int next = Answer(calls.Open(current.get(), part.string(),
                                           O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next < 0) return -1;
        calls.CloseWithoutPasses(current.release());
        current.reset(next);
        if (Answer(calls.LookAt(next, seen)) != 0 || !S_ISDIR(seen.st_mode)) {
            errno = ELOOP;  // a link put there since the look
            return -1;
        }
    }
    return current.release();
}

// The folder that holds the file, opened from the output folder's path; -1 with errno.
int OpenSubfolder(RingFolderCalls& calls, int folder, const std::filesystem::path& parts,
                  bool useOpenat2) {
    if (parts.empty()) return ::dup(folder);
    if (useOpenat2) {
        const int fd = OpenBeneath(calls, folder, parts.c_str());
        // A container's filter may answer a system call it does not know with EPERM.
        if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return fd;
    }
    return OpenPartByPart(calls, folder, parts);
}

int OpenFolderOf(RingFolderCalls& calls, const FileInFolder& file) {
    Handle folder(calls, Answer(calls.Open(AT_FDCWD, file.folder.string(),
                                           O_PATH | O_DIRECTORY | O_CLOEXEC)));
    if (folder.get() < 0) return -1;
    return OpenSubfolder(calls, folder.get(), file.name.parent_path(), true);
}

bool IsTheFile(RingFolderCalls& calls, int folder, const std::string& name, std::uint64_t device,
               std::uint64_t inode) {
    struct stat now {};
    return calls.Look(folder, name, now) == 0 && now.st_dev == device && now.st_ino == inode;
}

std::string FolderGone(const FilePlace& place) {
    return "its folder \"" + DisplayPath(place.file.Path().parent_path()) +
           "\" was deleted or replaced during the build";
}

// Straight to the disk where the file system takes it (ext4, xfs, btrfs, block devices; not
// tmpfs, most FUSE and network folders): a fast disk is then not held back by the page cache,
// and a test file is left on the disk, not in memory, as any cold file is. Only through the
// ring: with write(2) every write would wait for the disk on the window's thread.
WriteWay WayFor(RingFolderCalls& calls, int fd, std::uint64_t bytes) {
    std::size_t memory = 0;
    std::size_t offset = 0;
    if (!directWrites || !MayWriteDirect() || calls.DirectAlignment(fd, memory, offset) != 0) {
        return {};
    }
    const WriteWay way = DirectWay(memory, offset);
    if (!way.Direct()) return {};
    // Set on the open file, which no storage sees: the kernel only checks that the file
    // system can.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_DIRECT) != 0) return {};
    // Direct writes past the file's end take turns (ext4 and xfs move the end under a lock, and
    // xfs zeroes the gap to a write ahead of it), so the file is given its size and blocks at
    // once and the writes in flight then go side by side. Where the file system cannot, they take
    // turns; where the disk is full, the writes say so.
    if (bytes > 0) calls.Allocate(fd, bytes);
    return way;
}

}  // namespace

void UseUnnamedFiles(bool use) { unnamedFiles = use; }

void UseDirectWrites(bool use) { directWrites = use; }

FolderFound LookForFolder(const std::filesystem::path& path, std::string& reason,
                          WhileWaiting* waiting) {
    RingFolderCalls calls(OpenFolderRing(), waiting);
    struct stat seen {};
    const int error = calls.LookThroughLinks(path.string(), seen);
    if (error == -ENOENT || error == -ENOTDIR) return FolderFound::kMissing;
    if (error != 0) {
        reason = Reason(-error);
        return FolderFound::kCannotLook;
    }
    return S_ISDIR(seen.st_mode) ? FolderFound::kFolder : FolderFound::kNotFolder;
}

int CloseWritten(int fd, WhileWaiting* waiting) {
    RingFolderCalls calls(OpenFolderRing(), waiting);
    return Answer(calls.Closed(fd));
}

void BeforeRename(void (*hook)()) { CallBeforeRename(hook); }

FilePlace::~FilePlace() {
    if (folder < 0 && nameLock < 0) return;
    RingFolderCalls calls(OpenFolderRing(), nullptr);
    if (folder >= 0) calls.Close(folder);
    if (nameLock >= 0) calls.Close(nameLock);
}

int OpenSubfolder(int folder, const std::filesystem::path& parts, bool useOpenat2) {
    RingFolderCalls plain(nullptr, nullptr);
    return OpenSubfolder(plain, folder, parts, useOpenat2);
}

int OpenHeld(const FileInFolder& file, FilePlace& place, WhileWaiting* waiting) {
    RingFolderCalls calls(OpenFolderRing(), waiting);
    Handle folder(calls, Answer(calls.Open(AT_FDCWD, file.folder.string(),
                                           O_PATH | O_DIRECTORY | O_CLOEXEC)));
    if (folder.get() < 0) CouldNotCreate(file, Reason(errno));
    Handle subfolder(calls, OpenSubfolder(calls, folder.get(), file.name.parent_path(), true));
    if (subfolder.get() < 0) {
        if (errno == EXDEV || errno == ELOOP) LeadsThroughLink(file);
        CouldNotCreate(file, Reason(errno));
    }
    // A name that ends in a separator names a folder.
    const std::filesystem::path last = file.name.filename();
    const std::string name = last.empty() ? std::string(".") : last.string();

    struct stat where {};
    if (Answer(calls.LookAt(subfolder.get(), where)) != 0) CouldNotCreate(file, Reason(errno));
    const int fd = MakeBuildFile(calls, subfolder.get(), where, name, unnamedFiles, place, [&] {
        RefuseWhatCannotFit(file, FitFactsOf(subfolder.get(), name, place.bytes, waiting));
    });
    switch (fd) {
        case kNameInUse:
            InUseByAnotherBuild(file);
        case kNameIsLink:
            NameIsLink(file);
        case kNameNotFile:
            NotRegularFile(file);
        default:
            if (fd < 0) CouldNotCreate(file, Reason(-fd));
    }
    place.folder = subfolder.release();
    place.file = file;
    place.way = WayFor(calls, fd, place.bytes);
    return fd;
}

Published Publish(FilePlace& place, int fd, WhileWaiting* waiting) {
    RingFolderCalls calls(OpenFolderRing(), waiting);
    // The file takes the name only if the user's path still leads to the folder it was built in.
    const Handle now(calls, OpenFolderOf(calls, place.file));
    struct stat seen {};
    if (now.get() < 0 || calls.LookAt(now.get(), seen) != 0 || seen.st_dev != place.folderDevice ||
        seen.st_ino != place.folderInode) {
        return FolderGone(place);
    }
    try {
        bool named = false;
        const std::string failed = GiveName(calls, place, fd, named);
        if (!named) return failed;
        Published published;
        published.notOnDisk = failed;
        // Found again from the top: the folder may have been moved away while the name was made.
        // The file has replaced the old one by now and stays whatever this finds.
        const Handle after(calls, OpenFolderOf(calls, place.file));
        if (!published.notOnDisk.empty()) return published;
        if (after.get() < 0) {
            published.notOnDisk =
                "its folder could not be found again once it had its name (" + Reason(errno) + ")";
        } else if (!IsTheFile(calls, after.get(), place.name, place.device, place.inode)) {
            published.notOnDisk = FolderGone(place);
        }
        return published;
    } catch (...) {
        // Stopped once the file has taken the name: it has replaced the old file and stays.
        if (place.written == place.name) place.written.clear();
        throw;
    }
}

std::string RemoveWritten(const FilePlace& place, int, WhileWaiting* waiting) {
    RingFolderCalls calls(OpenFolderRing(), waiting);
    const std::string reason = RemoveName(calls, place);
    if (reason.empty() || place.written == place.name) return reason;
    return reason + "; it is \"" + DisplayPath(place.file.Path().parent_path() / place.written) +
           "\"";
}

}  // namespace byteloom
