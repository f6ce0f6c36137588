#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <iterator>

#include "Replace_posix.h"

namespace byteloom {
namespace {

int Result(int result) { return result < 0 ? -errno : result; }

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

void LetGoInBackground(int held) {
    // The grandchild lets go only after this process has, else this one would pay after all.
    int gate[2];
    const pid_t child = ::pipe2(gate, O_CLOEXEC) == 0 ? ::fork() : -1;
    if (child == 0) {
        CloseAllBut(held, gate[0]);
        // The grandchild is nobody's to wait for; the child ends at once.
        if (::fork() == 0) {
            char byte;
            while (::read(gate[0], &byte, 1) < 0 && errno == EINTR) {
            }
            ::close(held);
        }
        ::_exit(0);
    }
    ::close(held);
    if (child < 0) return;
    ::close(gate[0]);
    ::close(gate[1]);
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
}

class SystemCalls : public FolderCalls {
public:
    // Two builds of one name, in one copy of Byteloom or two: a lock on the old file would not
    // do, since there may be none and it goes with the file. So the name itself is held, as an
    // abstract socket address made from the folder's identity and the name: binding it is atomic,
    // a second bind fails while the first socket lives, and the kernel lets it go when the
    // process ends, however it ends.
    int HoldName(const struct stat& folder, const std::string& name) override {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -errno;
        sockaddr_un address{};
        // Two hashes of the name with different starts: 128 bits, where the address has no room
        // for a name of 255 bytes.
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

    int List(int folder, std::vector<std::string>& names) override {
        const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        return fd < 0 ? -errno : ReadNames(fd, names);
    }

    int Look(int folder, const std::string& name, struct stat& seen) override {
        return Result(::fstatat(folder, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW));
    }
    int LookAt(int fd, struct stat& seen) override { return Result(::fstat(fd, &seen)); }

    int CreateUnnamed(int folder) override {
        // The name is given through /proc/self/fd: without it, a hidden name.
        if (::access("/proc/self/fd", X_OK) != 0) return -EOPNOTSUPP;
        const int fd = ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        // A file system without unnamed files says EOPNOTSUPP, a kernel without them EISDIR.
        if (fd < 0) return errno == EISDIR || errno == EINVAL ? -EOPNOTSUPP : -errno;
        return Locked(fd);
    }
    int CreateNamed(int folder, const std::string& name) override {
        return Locked(Result(::openat(folder, name.c_str(),
                                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666)));
    }

    int Link(int fd, int folder, const std::string& name) override {
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        if (::linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            return 0;
        }
        if (errno != ENOENT) return -errno;
        // Without /proc, where the process may link a descriptor itself.
        return Result(::linkat(fd, "", folder, name.c_str(), AT_EMPTY_PATH));
    }
    int Hold(int folder, const std::string& name) override {
        return Result(::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    }
    int Rename(int folder, const std::string& from, const std::string& to, bool replace) override {
        if (!replace) {
            if (::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0) {
                return 0;
            }
            // A file system without the flag: the name was free a moment ago.
            if (errno != EINVAL && errno != ENOSYS) return -errno;
        }
        return Result(::renameat(folder, from.c_str(), folder, to.c_str()));
    }
    int Unlink(int folder, const std::string& name) override {
        return Result(::unlinkat(folder, name.c_str(), 0));
    }
    int SyncFolder(int folder) override {
        // The folder is held for finding things in it only, which cannot be synced.
        const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return -errno;
        const int result = Result(::fsync(fd));
        ::close(fd);
        return result;
    }
    void Close(int fd) override { ::close(fd); }
    void LetGo(int held, std::int64_t bytes) override {
        if (bytes >= kLargeOldFile) {
            LetGoInBackground(held);
        } else {
            ::close(held);
        }
    }
};

}  // namespace

int ReadNames(int fd, std::vector<std::string>& names) {
    DIR* entries = ::fdopendir(fd);
    if (!entries) {
        const int error = errno;
        ::close(fd);
        return -error;
    }
    while (const dirent* entry = ::readdir(entries)) names.emplace_back(entry->d_name);
    ::closedir(entries);
    return 0;
}

int Locked(int fd) {
    if (fd >= 0) ::flock(fd, LOCK_EX | LOCK_NB);
    return fd;
}

FolderCalls& SystemFolderCalls() {
    // Never destroyed: the handler that removes a build's file at exit() runs after the
    // destructors of statics made later than it was registered, and calls these.
    static SystemCalls& calls = *new SystemCalls;
    return calls;
}

}  // namespace byteloom
