#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <iterator>
#include <random>
#include <system_error>
#include <utility>

#include "OpenFailures.h"
#include "OpenHeld.h"
#include "output/OutputFile.h"

// How a build's file comes to be. The new file is made without a name (O_TMPFILE) in the folder
// of its name and is written there, so the old file under the name stays whole until the end, a
// file with other names is never written (the old name is only removed), and a process that dies
// however it dies leaves nothing: the kernel frees a file that has no name with its last
// descriptor. At the end the old name is removed and the new file is linked under it. A rename
// over the old name would do both at once, but ext4 (and xfs) then write the whole new file back
// at once; a link into a free name starts no such flush, and the old file's blocks are freed only
// when its last user lets go. Where the file system makes no unnamed files, the file is built
// under a hidden temporary name beside it instead, which a kill may leave behind but never under
// the user's name.
//
// Two builds of one name, in one copy of Byteloom or two: a lock on the old file would not do,
// since there may be none, the name is empty for a moment between removing the old name and
// linking the new file, and a lock on the old file is lost with it. So the name itself is held,
// as an abstract socket address made from the folder's identity and the name: binding it is
// atomic, a second bind fails while the first socket lives, and the kernel lets it go when the
// process ends, however it ends. It is held from before the name is looked at until the new file
// has the name and has been found under it, and is let go only after that: there is no moment
// at which another build may look at the name. The new file is also locked with flock from its
// making, so a file under the name is always locked while its build runs.
namespace byteloom {
namespace {

bool unnamedFiles = true;
void (*nameIsFree)() = nullptr;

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

// The folder that holds the file, opened from the output folder's path; -1 with errno.
int OpenFolderOf(const FileInFolder& file) {
    Handle folder(::open(file.folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) return -1;
    return OpenSubfolder(folder.get(), file.name.parent_path());
}

std::uint64_t Mixed(std::uint64_t hash, const std::string& text) {
    for (const unsigned char c : text) hash = (hash ^ c) * 0x100000001b3ULL;
    return hash;
}

// Holds the name in the folder against every other build on this machine: a socket bound to an
// abstract address made from them. Returns the socket, -1 with EADDRINUSE when another build
// holds the name, or -2 where no such socket can be made (the name then goes unguarded, as on a
// file system without locks).
int HoldName(const struct stat& folder, const std::string& name) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -2;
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
    errno = error;
    return error == EADDRINUSE ? -1 : -2;
}

// A hidden name beside the user's for a file system without unnamed files.
std::string TemporaryName(const std::string& name) {
    static std::mt19937_64 random{std::random_device{}()};
    char tail[24];
    std::snprintf(tail, sizeof tail, ".%08llx.part", static_cast<unsigned long long>(random()));
    std::string temporary(1, '.');
    temporary.append(name, 0, 200);
    return temporary += tail;
}

// A new file for the build in the folder: unnamed where the file system allows, else under a
// temporary name, stored in written. -1 with errno.
int CreateNewFile(int folder, const std::string& name, std::string& written) {
    // The name is given through /proc/self/fd: without it, the temporary name.
    if (unnamedFiles && ::access("/proc/self/fd", X_OK) == 0) {
        const int fd = ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        // A file system without unnamed files says EOPNOTSUPP, a kernel without them EISDIR.
        if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
    }
    for (int attempt = 0; attempt < 16; ++attempt) {
        written = TemporaryName(name);
        const int fd = ::openat(folder, written.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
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

// Gives the written file the name, which is free now.
int LinkUnder(const FilePlace& place, int fd) {
    if (!place.written.empty()) {
        if (::renameat2(place.folder, place.written.c_str(), place.folder, place.name.c_str(),
                        RENAME_NOREPLACE) == 0) {
            return 0;
        }
        if (errno != EINVAL && errno != ENOSYS) return -1;
        return ::renameat(place.folder, place.written.c_str(), place.folder, place.name.c_str());
    }
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), place.folder, place.name.c_str(), AT_SYMLINK_FOLLOW) ==
        0) {
        return 0;
    }
    if (errno != ENOENT) return -1;
    // Without /proc, where the process may link a descriptor itself.
    return ::linkat(fd, "", place.folder, place.name.c_str(), AT_EMPTY_PATH);
}

// Freeing the blocks of a large file is paid by whoever drops its last reference: on ext4 over a
// discarding virtual disk about half a second a GiB, as long as writing it into the page cache,
// and the discards take the disk from the new file's writeback. The old file is removed while a
// reference to it is held, and that reference goes to a short-lived process that first waits
// for the new file to reach the disk and then drops it, so neither "File Built." nor the new
// file's way to the disk waits for the old one. That process keeps no other descriptor, so no
// name stays held.
constexpr long long kLargeOldFile = 64LL << 20;

// In a child: closes every descriptor but the three given.
void CloseAllBut(int a, int b, int c) {
    int kept[3] = {a, b, c};
    std::sort(std::begin(kept), std::end(kept));
    unsigned next = 0;
    for (const int fd : kept) {
        if (static_cast<unsigned>(fd) > next) ::close_range(next, static_cast<unsigned>(fd) - 1, 0);
        next = static_cast<unsigned>(fd) + 1;
    }
    ::close_range(next, ~0U, 0);
}

void LetGoInBackground(int old, int written) {
    // The grandchild lets go only after this process has, else this one would pay after all.
    int gate[2];
    const pid_t child = old > 0 && written > 0 && ::pipe2(gate, O_CLOEXEC) == 0 ? ::fork() : -1;
    if (child == 0) {
        CloseAllBut(old, written, gate[0]);
        // The grandchild is nobody's to wait for; the child ends at once.
        if (::fork() == 0) {
            char byte;
            while (::read(gate[0], &byte, 1) < 0 && errno == EINTR) {
            }
            ::fdatasync(written);
            ::close(written);
            ::close(old);
        }
        ::_exit(0);
    }
    ::close(old);
    if (child < 0) return;
    ::close(gate[0]);
    ::close(gate[1]);
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

void UseUnnamedFiles(bool use) { unnamedFiles = use; }

void WhenNameIsFree(void (*hook)()) { nameIsFree = hook; }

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
    std::string name = last.empty() ? std::string(".") : last.string();

    struct stat where {};
    if (::fstat(subfolder.get(), &where) != 0) CouldNotCreate(file, Reason(errno));
    Handle lock(HoldName(where, name));
    if (lock.get() == -1) InUseByAnotherBuild(file);

    // What has the name now is only looked at, never opened: a pipe cannot hold the window, and
    // nothing is written through a link or into a file with other names.
    struct stat old {};
    if (::fstatat(subfolder.get(), name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(old.st_mode)) NameIsLink(file);
        if (S_ISDIR(old.st_mode)) CouldNotCreate(file, Reason(EISDIR));
        if (!S_ISREG(old.st_mode)) NotRegularFile(file);
    } else if (errno != ENOENT) {
        CouldNotCreate(file, Reason(errno));
    }

    std::string written;
    Handle fd(CreateNewFile(subfolder.get(), name, written));
    if (fd.get() < 0) CouldNotCreate(file, Reason(errno));
    struct stat made {};
    if (::fstat(fd.get(), &made) != 0) {
        const int error = errno;
        if (!written.empty()) ::unlinkat(subfolder.get(), written.c_str(), 0);
        CouldNotCreate(file, Reason(error));
    }
    // A file system without locks (some network ones) still gets its file.
    ::flock(fd.get(), LOCK_EX | LOCK_NB);

    place.folder = subfolder.release();
    place.name = std::move(name);
    place.written = std::move(written);
    place.nameLock = lock.get() >= 0 ? lock.release() : -1;
    place.file = file;
    place.folderDevice = where.st_dev;
    place.folderInode = where.st_ino;
    place.device = made.st_dev;
    place.inode = made.st_ino;
    return fd.release();
}

std::string Publish(FilePlace& place, int fd) {
    // The old file goes only if the user's path still leads to the folder the file was built in.
    const Handle now(OpenFolderOf(place.file));
    struct stat seen {};
    if (now.get() < 0 || ::fstat(now.get(), &seen) != 0 || seen.st_dev != place.folderDevice ||
        seen.st_ino != place.folderInode) {
        return FolderGone(place);
    }
    Handle old(-1);
    if (::fstatat(place.folder, place.name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(seen.st_mode)) return "a folder has taken its name during the build";
        if (S_ISREG(seen.st_mode) && seen.st_blocks * 512LL >= kLargeOldFile) {
            old.reset(::openat(place.folder, place.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        }
        if (::unlinkat(place.folder, place.name.c_str(), 0) != 0 && errno != ENOENT) {
            return "the old file could not be replaced (" + Reason(errno) + ")";
        }
    }
    if (nameIsFree) nameIsFree();
    if (LinkUnder(place, fd) != 0) {
        if (errno == EEXIST) return "another file took its name during the build";
        return "it could not be given its name (" + Reason(errno) + ")";
    }
    place.written = place.name;
    // Found again from the top: the folder may have been moved away while the name was made.
    const Handle after(OpenFolderOf(place.file));
    if (after.get() < 0 || !IsTheFile(after.get(), place.name, place.device, place.inode)) {
        return FolderGone(place);
    }
    if (old.get() >= 0) LetGoInBackground(old.release(), fd);
    return {};
}

std::string RemoveWritten(const FilePlace& place, int) {
    // An unnamed file goes with its last descriptor; a name that leads elsewhere now (or
    // nowhere) holds nothing of this build.
    if (place.written.empty() ||
        !IsTheFile(place.folder, place.written, place.device, place.inode)) {
        return {};
    }
    if (::unlinkat(place.folder, place.written.c_str(), 0) != 0) {
        const std::string reason = Reason(errno);
        if (place.written == place.name) return reason;
        return reason + "; it is \"" +
               DisplayPath(place.file.Path().parent_path() / place.written) + "\"";
    }
    return {};
}

}  // namespace byteloom
