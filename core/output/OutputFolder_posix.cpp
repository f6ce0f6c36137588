#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "FitCheck.h"
#include "OpenFailures.h"
#include "OpenHeld.h"
#include "Replace_posix.h"
#include "output/OutputFile.h"

// Where a build's file lies: its folder is found beneath the output folder, never through a link
// that leads out of it, and is checked again at the end, so that the name the user sees really
// leads to the file written. How the file comes to be and takes its name is in Replace_posix.cpp.
namespace byteloom {
namespace {

bool unnamedFiles = true;

std::string Reason(int error) { return std::generic_category().message(error); }

// Closes a handle on every way out of a scope, unless it is released.
class Handle {
public:
    explicit Handle(int fd) : fd_(fd) {}
    ~Handle() {
        if (fd_ >= 0) ::close(fd_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd) { fd_ = fd; }

private:
    int fd_;
};

int OpenBeneath(int folder, const char* parts) {
    open_how how{};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    // EAGAIN: a rename somewhere in the system raced the look-up; a few tries, then the answer.
    int fd = -1;
    for (int attempt = 0; attempt < 8; ++attempt) {
        fd = static_cast<int>(::syscall(SYS_openat2, folder, parts, &how, sizeof how));
        if (fd >= 0 || errno != EAGAIN) break;
    }
    return fd;
}

// Where the kernel has no openat2: one part at a time, and no link at all.
int OpenPartByPart(int folder, const std::filesystem::path& parts) {
    Handle current(::dup(folder));
    for (const auto& part : parts) {
        if (current.get() < 0) return -1;
        if (part.empty() || part == ".") continue;
        struct stat seen {};
        if (::fstatat(current.get(), part.c_str(), &seen, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(seen.st_mode)) {
            errno = ELOOP;
            return -1;
        }
        const int next =
            ::openat(current.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return -1;
        ::close(current.release());
        current.reset(next);
        if (::fstat(next, &seen) != 0 || !S_ISDIR(seen.st_mode)) {
            errno = ELOOP;  // a link put there since the look
            return -1;
        }
    }
    return current.release();
}

// The folder that holds the file, opened from the output folder's path; -1 with errno.
int OpenFolderOf(const FileInFolder& file) {
    Handle folder(::open(file.folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) return -1;
    return OpenSubfolder(folder.get(), file.name.parent_path());
}

bool IsTheFile(int folder, const std::string& name, std::uint64_t device, std::uint64_t inode) {
    struct stat now {};
    return ::fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
           now.st_dev == device && now.st_ino == inode;
}

std::string FolderGone(const FilePlace& place) {
    return "its folder \"" + DisplayPath(place.file.Path().parent_path()) +
           "\" was deleted or replaced during the build";
}

}  // namespace

void UseUnnamedFiles(bool use) { unnamedFiles = use; }

void BeforeRename(void (*hook)()) { CallBeforeRename(hook); }

FilePlace::~FilePlace() {
    if (folder >= 0) ::close(folder);
    if (nameLock >= 0) ::close(nameLock);
}

int OpenSubfolder(int folder, const std::filesystem::path& parts, bool useOpenat2) {
    if (parts.empty()) return ::dup(folder);
    if (useOpenat2) {
        const int fd = OpenBeneath(folder, parts.c_str());
        // A container's filter may answer a system call it does not know with EPERM.
        if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return fd;
    }
    return OpenPartByPart(folder, parts);
}

int OpenHeld(const FileInFolder& file, FilePlace& place) {
    Handle folder(::open(file.folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) CouldNotCreate(file, Reason(errno));
    Handle subfolder(OpenSubfolder(folder.get(), file.name.parent_path()));
    if (subfolder.get() < 0) {
        if (errno == EXDEV || errno == ELOOP) LeadsThroughLink(file);
        CouldNotCreate(file, Reason(errno));
    }
    // A name that ends in a separator names a folder.
    const std::filesystem::path last = file.name.filename();
    const std::string name = last.empty() ? std::string(".") : last.string();

    struct stat where {};
    if (::fstat(subfolder.get(), &where) != 0) CouldNotCreate(file, Reason(errno));
    RefuseWhatCannotFit(file, FitFactsOf(subfolder.get(), name, place.bytes));
    const int fd =
        MakeBuildFile(SystemFolderCalls(), subfolder.get(), where, name, unnamedFiles, place);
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
    return fd;
}

Published Publish(FilePlace& place, int fd) {
    // The file takes the name only if the user's path still leads to the folder it was built in.
    const Handle now(OpenFolderOf(place.file));
    struct stat seen {};
    if (now.get() < 0 || ::fstat(now.get(), &seen) != 0 || seen.st_dev != place.folderDevice ||
        seen.st_ino != place.folderInode) {
        return FolderGone(place);
    }
    bool named = false;
    const std::string failed = GiveName(SystemFolderCalls(), place, fd, named);
    if (!named) return failed;
    // Found again from the top: the folder may have been moved away while the name was made.
    const Handle after(OpenFolderOf(place.file));
    if (after.get() < 0 || !IsTheFile(after.get(), place.name, place.device, place.inode)) {
        return FolderGone(place);
    }
    Published published;
    published.notOnDisk = failed;
    return published;
}

std::string RemoveWritten(const FilePlace& place, int) {
    const std::string reason = RemoveName(SystemFolderCalls(), place);
    if (reason.empty() || place.written == place.name) return reason;
    return reason + "; it is \"" + DisplayPath(place.file.Path().parent_path() / place.written) +
           "\"";
}

}  // namespace byteloom
