// Writes SIZE_MIB MiB of lines with write(2) in 1 MiB pieces and makes sure of the disk in one
// of three ways, to weigh what knowing that the file reached the disk costs:
//
//   byteloom_writeback_probe none|fdatasync|ranges|wait-before SIZE_MIB FILE [MOST_MIB]
//
// none: nothing after the writes. fdatasync: one fdatasync at the end. ranges: writeback started
// every 8 MiB (SYNC_FILE_RANGE_WRITE), waited for whenever more than MOST_MIB (32) MiB are not
// on the disk,
// the rest waited for and then fdatasync at the end, as the writers do. wait-before: writeback of
// the whole file started, then only SYNC_FILE_RANGE_WAIT_BEFORE, to see whether that alone
// reports a failed writeback. Prints the seconds taken and the first error ("ok" for none).
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char* argv[]) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s none|fdatasync|ranges|wait-before SIZE_MIB FILE\n",
                     argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    const long long mib = std::atoll(argv[2]);
    constexpr off_t kMiB = 1 << 20, kStep = 8 * kMiB;
    const off_t kMostNotOnDisk = (argc == 5 ? std::atoll(argv[4]) : 32) * kMiB;
    std::vector<char> piece(kMiB, '1');
    for (off_t end = 1022; end < kMiB; end += 1024) {
        piece[end] = '\r';
        piece[end + 1] = '\n';
    }
    const auto start = std::chrono::steady_clock::now();
    const int fd = ::open(argv[3], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return 1;
    int error = 0;
    off_t written = 0, started = 0, onDisk = 0;
    const auto note = [&](int result) {
        if (result != 0 && error == 0) error = errno;
    };
    for (long long k = 0; k < mib && error == 0; ++k) {
        if (::write(fd, piece.data(), kMiB) != kMiB) note(-1);
        written += kMiB;
        if (mode != "ranges") continue;
        if (written - started >= kStep) {
            note(::sync_file_range(fd, started, written - started, SYNC_FILE_RANGE_WRITE));
            started = written;
        }
        while (written - onDisk > kMostNotOnDisk + kStep) {
            note(::sync_file_range(
                fd, onDisk, kMiB,
                SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER));
            onDisk += kMiB;
        }
    }
    if (error == 0 && mode == "ranges") {
        note(::sync_file_range(
            fd, onDisk, 0,
            SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER));
    }
    if (error == 0 && (mode == "fdatasync" || mode == "ranges")) note(::fdatasync(fd));
    if (error == 0 && mode == "wait-before") {
        note(::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE));
        sleep(2);  // let the writeback finish, and fail
        note(::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WAIT_BEFORE));
    }
    note(::close(fd));
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%.6f %s\n", took.count(), error ? std::strerror(error) : "ok");
    return 0;
}
