#include <cerrno>
#include <thread>

#include "FileWriter.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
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
    // The plain writer writes in order, so the file's own position is the offset.
    long long Write(int fd, const char* data, std::size_t bytes, std::uint64_t) override {
        constexpr std::size_t kMostAtOnce = 1u << 30;
        const int written =
            ::_write(fd, data, static_cast<unsigned>(bytes < kMostAtOnce ? bytes : kMostAtOnce));
        return written < 0 ? -errno : written;
    }
    // Windows offers no writeback of a part of a file; the whole file at the end would hold
    // the window for as long as the disk needs, so "File Built." waits for no disk here.
    int Writeback(int, std::uint64_t, std::uint64_t, bool) override { return 0; }
    int WritebackUnderway(int, std::uint64_t, std::uint64_t) override { return 0; }
    int SyncData(int) override { return 0; }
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
    void Sleep(Clock::duration duration) override { std::this_thread::sleep_for(duration); }
#endif

    std::unique_ptr<Ring> OpenRing(unsigned entries) override { return OpenSystemRing(entries); }
    Clock::time_point Now() override { return Clock::now(); }
};

}  // namespace

Storage& SystemStorage() {
    static SystemCalls calls;
    return calls;
}

}  // namespace byteloom
