// Times the ways a build's file can replace the last build's file of the same name, against
// writing into an empty folder: each way writes SIZE_K K in pieces of 1 MiB over an old file of
// the same size that is on the disk already, and prints the seconds until close (the page
// cache) and until fsync (the disk).
//
//   byteloom_replace_bench WAY SIZE_K FOLDER
//     WAY: new (no old file), truncate (empty the old file and write it again), unlink-create
//          (remove the old name, create the file anew), unnamed-link (O_TMPFILE, remove the old
//          name, link the new file), unnamed-let-go (the same, the old file removed while a
//          reference is held that a short-lived process drops, as the builds do), overwrite
//          (write over the old file, cut it at the end), rename (a temporary name renamed over
//          the old one)
//
// The old file is made by the caller (make-old WAY is the same file written and synced).
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void Check(bool ok, const char* what) {
    if (!ok) {
        std::perror(what);
        std::exit(1);
    }
}

void WriteAll(int fd, long long bytes) {
    static const std::vector<char> piece(1 << 20, 'x');
    while (bytes > 0) {
        const auto size = static_cast<std::size_t>(
            bytes < static_cast<long long>(piece.size()) ? bytes : piece.size());
        Check(::write(fd, piece.data(), size) == static_cast<ssize_t>(size), "write");
        bytes -= static_cast<long long>(size);
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s WAY SIZE_K FOLDER\n", argv[0]);
        return 2;
    }
    const std::string way = argv[1];
    const long long bytes = std::atoll(argv[2]) * 1024;
    const std::string folder = argv[3];
    const std::string name = folder + "/bench.txt";
    const std::string temporary = folder + "/.bench.txt.part";

    if (way == "make-old") {
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        Check(fd >= 0, "open");
        WriteAll(fd, bytes);
        Check(::fsync(fd) == 0 && ::close(fd) == 0, "fsync");
        return 0;
    }

    const auto start = std::chrono::steady_clock::now();
    int fd = -1;
    if (way == "new" || way == "unlink-create") {
        if (way == "unlink-create") Check(::unlink(name.c_str()) == 0, "unlink");
        fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    } else if (way == "truncate") {
        fd = ::open(name.c_str(), O_WRONLY | O_TRUNC);
    } else if (way == "overwrite") {
        fd = ::open(name.c_str(), O_WRONLY);
    } else if (way == "unnamed-link" || way == "unnamed-let-go") {
        fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY, 0644);
    } else if (way == "rename") {
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    } else {
        std::fprintf(stderr, "unknown way %s\n", way.c_str());
        return 2;
    }
    Check(fd >= 0, "open");
    WriteAll(fd, bytes);
    if (way == "overwrite") Check(::ftruncate(fd, bytes) == 0, "ftruncate");
    if (way == "unnamed-link" || way == "unnamed-let-go") {
        const int old = way == "unnamed-let-go" ? ::open(name.c_str(), O_PATH) : -1;
        Check(::unlink(name.c_str()) == 0, "unlink");
        if (old >= 0) {
            // As the builds do: the grandchild drops the old file after this process has.
            int gate[2];
            Check(::pipe(gate) == 0, "pipe");
            const pid_t child = ::fork();
            if (child == 0) {
                ::close(gate[1]);
                ::close(fd);
                if (::fork() == 0) {
                    char byte;
                    [[maybe_unused]] const auto got = ::read(gate[0], &byte, 1);
                    ::close(old);
                }
                ::_exit(0);
            }
            ::close(old);
            ::close(gate[0]);
            ::close(gate[1]);
            ::waitpid(child, nullptr, 0);
        }
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        Check(::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0,
              "linkat");
    }
    if (way == "rename") Check(::rename(temporary.c_str(), name.c_str()) == 0, "rename");
    // Closing by its own descriptor; the fsync goes through a second one opened before.
    const int again = ::open(name.c_str(), O_RDONLY);
    Check(again >= 0, "open again");
    Check(::close(fd) == 0, "close");
    const auto closed = std::chrono::steady_clock::now();
    Check(::fsync(again) == 0, "fsync");
    const auto synced = std::chrono::steady_clock::now();
    ::close(again);
    std::printf("%.6f %.6f\n", std::chrono::duration<double>(closed - start).count(),
                std::chrono::duration<double>(synced - start).count());
    return 0;
}
