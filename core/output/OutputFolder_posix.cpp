#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "OpenFailures.h"
#include "OpenHeld.h"

namespace byteloom {
namespace {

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
    int fd;
    do {
        fd = static_cast<int>(::syscall(SYS_openat2, folder, parts, &how, sizeof how));
    } while (fd < 0 && errno == EAGAIN);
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

}  // namespace

FilePlace::~FilePlace() {
    if (folder >= 0) ::close(folder);
}

int OpenSubfolder(int folder, const std::filesystem::path& parts, bool useOpenat2) {
    if (parts.empty()) return ::dup(folder);
    if (useOpenat2) {
        const int fd = OpenBeneath(folder, parts.c_str());
        if (fd >= 0 || errno != ENOSYS) return fd;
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
    std::string name = last.empty() ? std::string(".") : last.string();

    // Without blocking, so a pipe with no reader cannot hold the window; the name is not followed
    // if it is a link, and nothing is emptied before the file is known and held.
    Handle fd(::openat(subfolder.get(), name.c_str(),
                       O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
    if (fd.get() < 0) {
        const int error = errno;
        if (error == ELOOP) NameIsLink(file);
        if (error == ENXIO) NotRegularFile(file);  // a pipe that nobody reads
        CouldNotCreate(file, Reason(error));
    }
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0) CouldNotCreate(file, Reason(errno));
    if (!S_ISREG(opened.st_mode)) NotRegularFile(file);
    // A file system without locks (some network ones) still gets its file, unguarded.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno != ENOLCK && errno != EOPNOTSUPP) {
        if (errno == EWOULDBLOCK) InUseByAnotherBuild(file);
        CouldNotCreate(file, Reason(errno));
    }
    // Emptying a file that is empty already would make ext4 flush the whole file when it closes.
    // Its size is taken again now that it is held.
    if (::fstat(fd.get(), &opened) != 0 || (opened.st_size > 0 && ::ftruncate(fd.get(), 0) != 0)) {
        CouldNotCreate(file, Reason(errno));
    }
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        CouldNotCreate(file, Reason(errno));
    }

    place.folder = subfolder.release();
    place.name = std::move(name);
    place.device = opened.st_dev;
    place.inode = opened.st_ino;
    return fd.release();
}

// placeholder until the Linux side lands
std::string Publish(FilePlace&, int) { return {}; }

std::string RemoveWritten(const FilePlace& place, int) {
    struct stat now {};
    if (::fstatat(place.folder, place.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
        return Reason(errno);
    }
    if (now.st_dev != place.device || now.st_ino != place.inode) {
        return "another file has taken its name";
    }
    if (::unlinkat(place.folder, place.name.c_str(), 0) != 0) return Reason(errno);
    return {};
}

}  // namespace byteloom
