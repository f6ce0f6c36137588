// A folder that passes every call through to a backing folder, and fails or holds the calls that
// a control file names: what a build does when its file system fails it at one step.
//
//   byteloom_fault_folder BACKING MOUNTPOINT [FUSE options]
//
// FAULTFOLDER_CONTROL names the control file, read again before every call that may fail. Each
// line is a rule:
//
//   CALL ERROR [skip=N] [times=N] [kind=over|free]
//
// CALL: getattr (the kernel's lookups too) open readdir statfs create write flush fsync fsyncdir
// rename link unlink mkdir, or all for every one of them. ERROR: an error name (EIO,
// ENOSYS, EXDEV ...), or hang, which holds the call until the control file changes and then lets
// it through. skip lets the first N matching calls through; times fails at most N (0, the
// default: every one after). kind, for rename: over is a rename without flags onto a name that
// is there, free one into a free name only (RENAME_NOREPLACE). A change of the file starts every
// count again. FAULTFOLDER_LOG, where set, gets a line for each call failed or held.
//
// The folder has no tmpfile call, so the kernel answers O_TMPFILE with EOPNOTSUPP and a build
// writes under a hidden name. Nothing is cached in the kernel (names, attributes, missing names),
// and a removed name goes at once even while open, so what a reader sees is the backing folder.
#define FUSE_USE_VERSION 31

#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

int root = -1;  // the backing folder
int logFile = -1;
const char* control = nullptr;

const char* Relative(const char* path) { return path[1] ? path + 1 : "."; }
int Result(int result) { return result < 0 ? -errno : result; }

struct Rule {
    std::string call;
    int error = 0;  // 0: hang
    std::string kind;
    long skip = 0;
    long times = 0;
    long seen = 0;
};

std::mutex rulesLock;
std::string rulesText;
std::vector<Rule> rules;

int ErrorNamed(const std::string& name) {
    static const struct {
        const char* name;
        int error;
    } kNames[] = {{"EIO", EIO},       {"ENOSYS", ENOSYS}, {"EXDEV", EXDEV},
                  {"EPERM", EPERM},   {"EACCES", EACCES}, {"EBUSY", EBUSY},
                  {"EINVAL", EINVAL}, {"EEXIST", EEXIST}, {"EOPNOTSUPP", EOPNOTSUPP},
                  {"ENOSPC", ENOSPC}, {"EDQUOT", EDQUOT}, {"EROFS", EROFS}};
    for (const auto& known : kNames) {
        if (name == known.name) return known.error;
    }
    return std::atoi(name.c_str());
}

std::string ControlText() {
    if (!control) return {};
    std::ifstream in(control);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Reads the rules again where the control file has changed; the caller holds rulesLock.
void ReadRules() {
    std::string text = ControlText();
    if (text == rulesText) return;
    rulesText = std::move(text);
    rules.clear();
    std::istringstream lines(rulesText);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        Rule rule;
        std::string error;
        if (!(words >> rule.call >> error) || rule.call[0] == '#') continue;
        rule.error = error == "hang" ? 0 : ErrorNamed(error);
        for (std::string option; words >> option;) {
            if (option.starts_with("skip=")) rule.skip = std::atol(option.c_str() + 5);
            if (option.starts_with("times=")) rule.times = std::atol(option.c_str() + 6);
            if (option.starts_with("kind=")) rule.kind = option.substr(5);
        }
        rules.push_back(rule);
    }
}

void Log(const char* what, const char* call, const char* path, int error) {
    if (logFile < 0) return;
    char line[4200];
    const int length = std::snprintf(line, sizeof line, "%s %s %s %d\n", what, call, path, error);
    if (length > 0) (void)!::write(logFile, line, static_cast<std::size_t>(length));
}

// The error a call is to fail with, or 0 to let it through; holds it first where a rule says so.
int Fault(const char* call, const char* path, const char* kind = "") {
    std::unique_lock<std::mutex> lock(rulesLock);
    ReadRules();
    for (Rule& rule : rules) {
        if ((rule.call != call && rule.call != "all") ||
            (!rule.kind.empty() && rule.kind != kind)) {
            continue;
        }
        const long seen = ++rule.seen;
        if (seen <= rule.skip || (rule.times > 0 && seen > rule.skip + rule.times)) continue;
        if (rule.error != 0) {
            Log("failed", call, path, rule.error);
            return -rule.error;
        }
        const std::string held = rulesText;
        Log("held", call, path, 0);
        lock.unlock();
        while (ControlText() == held) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        Log("released", call, path, 0);
        return 0;
    }
    return 0;
}

void* Init(fuse_conn_info*, fuse_config* config) {
    config->use_ino = 1;
    config->entry_timeout = 0;
    config->attr_timeout = 0;
    config->negative_timeout = 0;
    // Else a removed name that is open only moves to a hidden name of the library's own.
    config->hard_remove = 1;
    return nullptr;
}

int GetAttr(const char* path, struct stat* seen, fuse_file_info* file) {
    if (const int error = Fault("getattr", path)) return error;
    if (file) return Result(::fstat(static_cast<int>(file->fh), seen));
    return Result(::fstatat(root, Relative(path), seen, AT_SYMLINK_NOFOLLOW));
}

int Access(const char* path, int mode) {
    return Result(::faccessat(root, Relative(path), mode, AT_SYMLINK_NOFOLLOW));
}

int ReadLink(const char* path, char* buffer, size_t size) {
    const ssize_t length = ::readlinkat(root, Relative(path), buffer, size - 1);
    if (length < 0) return -errno;
    buffer[length] = '\0';
    return 0;
}

int MakeFolder(const char* path, mode_t mode) {
    if (const int error = Fault("mkdir", path)) return error;
    return Result(::mkdirat(root, Relative(path), mode));
}

int Unlink(const char* path) {
    if (const int error = Fault("unlink", path)) return error;
    return Result(::unlinkat(root, Relative(path), 0));
}

int RemoveFolder(const char* path) {
    return Result(::unlinkat(root, Relative(path), AT_REMOVEDIR));
}

int SymLink(const char* target, const char* path) {
    return Result(::symlinkat(target, root, Relative(path)));
}

int Rename(const char* from, const char* to, unsigned int flags) {
    // A file system that refuses to rename over a file still renames into a free name.
    struct stat target {};
    const char* kind = flags & RENAME_NOREPLACE                                           ? "free"
                       : ::fstatat(root, Relative(to), &target, AT_SYMLINK_NOFOLLOW) == 0 ? "over"
                                                                                          : "";
    if (const int error = Fault("rename", from, kind)) return error;
    return Result(::renameat2(root, Relative(from), root, Relative(to), flags));
}

int Link(const char* from, const char* to) {
    if (const int error = Fault("link", from)) return error;
    return Result(::linkat(root, Relative(from), root, Relative(to), 0));
}

int ChangeMode(const char* path, mode_t mode, fuse_file_info* file) {
    if (file) return Result(::fchmod(static_cast<int>(file->fh), mode));
    return Result(::fchmodat(root, Relative(path), mode, 0));
}

int ChangeOwner(const char* path, uid_t user, gid_t group, fuse_file_info* file) {
    if (file) return Result(::fchown(static_cast<int>(file->fh), user, group));
    return Result(::fchownat(root, Relative(path), user, group, AT_SYMLINK_NOFOLLOW));
}

int Truncate(const char* path, off_t size, fuse_file_info* file) {
    if (file) return Result(::ftruncate(static_cast<int>(file->fh), size));
    const int fd = ::openat(root, Relative(path), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return -errno;
    const int result = Result(::ftruncate(fd, size));
    ::close(fd);
    return result;
}

int SetTimes(const char* path, const timespec times[2], fuse_file_info* file) {
    if (file) return Result(::futimens(static_cast<int>(file->fh), times));
    return Result(::utimensat(root, Relative(path), times, AT_SYMLINK_NOFOLLOW));
}

int Create(const char* path, mode_t mode, fuse_file_info* file) {
    if (const int error = Fault("create", path)) return error;
    const int fd = ::openat(root, Relative(path), file->flags | O_CLOEXEC, mode);
    if (fd < 0) return -errno;
    file->fh = static_cast<uint64_t>(fd);
    return 0;
}

int Open(const char* path, fuse_file_info* file) {
    if (const int error = Fault("open", path)) return error;
    const int fd = ::openat(root, Relative(path), file->flags | O_CLOEXEC);
    if (fd < 0) return -errno;
    file->fh = static_cast<uint64_t>(fd);
    return 0;
}

int Read(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* file) {
    return Result(static_cast<int>(::pread(static_cast<int>(file->fh), buffer, size, offset)));
}

int Write(const char* path, const char* buffer, size_t size, off_t offset, fuse_file_info* file) {
    if (const int error = Fault("write", path)) return error;
    return Result(static_cast<int>(::pwrite(static_cast<int>(file->fh), buffer, size, offset)));
}

int StatFs(const char* path, struct statvfs* seen) {
    if (const int error = Fault("statfs", path)) return error;
    return Result(::fstatvfs(root, seen));
}

int Flush(const char* path, fuse_file_info*) { return Fault("flush", path); }

int Release(const char*, fuse_file_info* file) {
    ::close(static_cast<int>(file->fh));
    return 0;
}

int Sync(const char* path, int dataOnly, fuse_file_info* file) {
    if (const int error = Fault("fsync", path)) return error;
    const int fd = static_cast<int>(file->fh);
    return Result(dataOnly ? ::fdatasync(fd) : ::fsync(fd));
}

int Allocate(const char*, int mode, off_t offset, off_t length, fuse_file_info* file) {
    return Result(::fallocate(static_cast<int>(file->fh), mode, offset, length));
}

int OpenFolder(const char* path, fuse_file_info* file) {
    const int fd = ::openat(root, Relative(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -errno;
    DIR* entries = ::fdopendir(fd);
    if (!entries) {
        const int error = errno;
        ::close(fd);
        return -error;
    }
    file->fh = reinterpret_cast<uint64_t>(entries);
    return 0;
}

int ReadFolder(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info* file,
               fuse_readdir_flags) {
    if (const int error = Fault("readdir", path)) return error;
    DIR* entries = reinterpret_cast<DIR*>(file->fh);
    ::rewinddir(entries);
    while (const dirent* entry = ::readdir(entries)) {
        struct stat seen {};
        seen.st_ino = entry->d_ino;
        seen.st_mode = static_cast<mode_t>(DTTOIF(entry->d_type));
        if (fill(buffer, entry->d_name, &seen, 0, static_cast<fuse_fill_dir_flags>(0))) break;
    }
    return 0;
}

int ReleaseFolder(const char*, fuse_file_info* file) {
    ::closedir(reinterpret_cast<DIR*>(file->fh));
    return 0;
}

int SyncFolder(const char* path, int dataOnly, fuse_file_info* file) {
    if (const int error = Fault("fsyncdir", path)) return error;
    const int fd = ::dirfd(reinterpret_cast<DIR*>(file->fh));
    return Result(dataOnly ? ::fdatasync(fd) : ::fsync(fd));
}

fuse_operations Operations() {
    fuse_operations calls{};
    calls.getattr = GetAttr;
    calls.readlink = ReadLink;
    calls.mkdir = MakeFolder;
    calls.unlink = Unlink;
    calls.rmdir = RemoveFolder;
    calls.symlink = SymLink;
    calls.rename = Rename;
    calls.link = Link;
    calls.chmod = ChangeMode;
    calls.chown = ChangeOwner;
    calls.truncate = Truncate;
    calls.open = Open;
    calls.read = Read;
    calls.write = Write;
    calls.statfs = StatFs;
    calls.flush = Flush;
    calls.release = Release;
    calls.fsync = Sync;
    calls.opendir = OpenFolder;
    calls.readdir = ReadFolder;
    calls.releasedir = ReleaseFolder;
    calls.fsyncdir = SyncFolder;
    calls.init = Init;
    calls.access = Access;
    calls.create = Create;
    calls.utimens = SetTimes;
    calls.fallocate = Allocate;
    return calls;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s BACKING MOUNTPOINT [FUSE options]\n", argv[0]);
        return 2;
    }
    root = ::open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) {
        std::fprintf(stderr, "%s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    control = std::getenv("FAULTFOLDER_CONTROL");
    if (const char* path = std::getenv("FAULTFOLDER_LOG")) {
        logFile = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    }
    ::umask(0);  // the modes asked for are the caller's, its own umask applied
    std::vector<char*> arguments(argv, argv + argc);
    arguments.erase(arguments.begin() + 1);
    const fuse_operations calls = Operations();
    return fuse_main(static_cast<int>(arguments.size()), arguments.data(), &calls, nullptr);
}
