#include <cerrno>
#include <thread>

#include "FileWriter.h"

#ifdef _WIN32
#include <windows.h>

#include "DirectWrites_windows.h"
#include "SystemErrors.h"
#else
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace byteloom {
namespace {

class SystemCalls : public Storage {
public:
#ifdef _WIN32
    // At the offset, which a handle opened for overlapped I/O needs, waiting until it is done.
    // WriteFile rather than the C library's _write, which names most of the system's errors
    // "Invalid argument".
    long long Write(int fd, const char* data, std::size_t bytes, std::uint64_t offset) override {
        constexpr std::size_t kMostAtOnce = 1u << 30;
        bool direct = false;
        const HANDLE file = WriteHandleOf(fd, direct);
        // An event of its own, so that no other call on the file tells this one it is done.
        static const HANDLE done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        OVERLAPPED at{};
        at.hEvent = done;
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD written = 0;
        if (!::WriteFile(file, data, static_cast<DWORD>(bytes < kMostAtOnce ? bytes : kMostAtOnce),
                         nullptr, &at) &&
            ::GetLastError() != ERROR_IO_PENDING) {
            return -WriteErrnoOf(::GetLastError(), direct);
        }
        if (!::GetOverlappedResult(file, &at, &written, TRUE)) {
            return -WriteErrnoOf(::GetLastError(), direct);
        }
        return written;
    }
    // Windows writes no part of a file back on request and cannot tell what it is writing back:
    // a wait for the disk flushes the whole file, and the writer flushes often enough for that
    // to be short.
    int Writeback(int fd, std::uint64_t, std::uint64_t, bool wait) override {
        return wait ? SyncData(fd) : 0;
    }
    int WritebackUnderway(int, std::uint64_t, std::uint64_t) override { return -ENOSYS; }
    int SyncData(int fd) override {
        return ::FlushFileBuffers(FileHandleOf(fd)) ? 0 : -ErrnoOf(::GetLastError());
    }
    // The unbuffered handle goes: the file's own takes the writes from here on.
    int LeaveDirect(int fd) override {
        LetGoDirect(fd);
        return 0;
    }
    // The system keeps no more of a file in memory than it is let.
    int Drop(int, std::uint64_t, std::uint64_t) override { return 0; }
    void Sleep(Clock::duration duration) override {
        ::Sleep(static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(duration).count()));
    }
#else
    long long Write(int fd, const char* data, std::size_t bytes, std::uint64_t offset) override {
        const ssize_t written = ::pwrite(fd, data, bytes, static_cast<off_t>(offset));
        return written < 0 ? -errno : written;
    }
    int Writeback(int fd, std::uint64_t offset, std::uint64_t bytes, bool wait) override {
        const unsigned flags =
            wait ? SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER
                 : SYNC_FILE_RANGE_WRITE;
        return ::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(bytes),
                                 flags) == 0
                   ? 0
                   : -errno;
    }
    int WritebackUnderway(int fd, std::uint64_t offset, std::uint64_t bytes) override {
#if defined(__x86_64__) || defined(__aarch64__)
        // cachestat(2), Linux 6.5 on; older C libraries have neither its wrapper nor its number.
        struct {
            std::uint64_t offset, bytes;
        } range{offset, bytes};
        struct {
            std::uint64_t cached, dirty, writeback, evicted, recentlyEvicted;
        } pages{};
        constexpr long kCachestat = 451;
        if (::syscall(kCachestat, fd, &range, &pages, 0) != 0) return -errno;
        return pages.writeback > 0 ? 1 : 0;
#else
        return -ENOSYS;
#endif
    }
    int SyncData(int fd) override { return ::fdatasync(fd) == 0 ? 0 : -errno; }
    int LeaveDirect(int fd) override {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_DIRECT) != 0) return -errno;
        return 0;
    }
    int Drop(int fd, std::uint64_t offset, std::uint64_t bytes) override {
        return -::posix_fadvise(fd, static_cast<off_t>(offset), static_cast<off_t>(bytes),
                                POSIX_FADV_DONTNEED);
    }
    void Sleep(Clock::duration duration) override { std::this_thread::sleep_for(duration); }
#endif

    std::unique_ptr<Ring> OpenRing(unsigned entries) override { return OpenSystemRing(entries); }
    Clock::time_point Now() override { return Clock::now(); }
};

}  // namespace

Storage& SystemStorage() {
    // Never destroyed, as the folder calls: a build's file is still removed at exit().
    static SystemCalls& calls = *new SystemCalls;
    return calls;
}

}  // namespace byteloom
