#include "FileWriter.h"

namespace byteloom {
namespace {

#ifdef _WIN32
// The step between flushes, from the speed of the last flush: its bytes in kWaitSlice, at most
// twice the last step, in whole lines from Pace::kLeast to kMostNotOnDisk. Halving after a slow
// flush and doubling after a quick one (Pace) settled under Wine on ext4 at 4 MiB steps that
// took 6 ms, each with the fixed cost of a journal commit, and one slow flush of a shared disk
// left many small ones after it; the steps by speed, about 12 MiB there, built 1 GiB in 0.94 of
// that time (the median of eight builds against it in one session).
class FlushPace {
public:
    std::uint64_t Size() const { return size_; }
    void Took(std::chrono::steady_clock::duration time, std::size_t bytes) {
        const auto nanoseconds = static_cast<std::uint64_t>(
            std::max<std::chrono::nanoseconds::rep>(1, std::chrono::nanoseconds(time).count()));
        const std::uint64_t inSlice =
            static_cast<std::uint64_t>(bytes) *
            static_cast<std::uint64_t>(std::chrono::nanoseconds(kWaitSlice).count()) / nanoseconds;
        const std::uint64_t size = std::min<std::uint64_t>(inSlice, 2 * size_);
        size_ =
            std::clamp<std::uint64_t>(size / kLineBytes * kLineBytes, Pace::kLeast, kMostNotOnDisk);
    }

private:
    std::uint64_t size_ = Pace::kLeast;
};
#endif

// write(2) from one buffer: each piece is written before the next is filled. A write that
// takes long (the kernel holds back a writer whose disk is slow) makes the pieces smaller, and
// the window handles its events between them.
class PlainWriter : public FileWriter {
public:
    PlainWriter(int fd, Storage& storage, WhileWaiting* waiting)
        : fd_(fd), waits_(storage, waiting) {}

    char* Buffer() override {
        if (!buffer_) buffer_ = MakeLineBuffer();
        return buffer_.get();
    }
    int Submit(std::size_t bytes) override { return Write(buffer_.get(), bytes); }

    int Write(const char* data, std::size_t bytes) override {
        Storage& storage = waits_.storage();
        while (bytes > 0) {
            const std::size_t piece = std::min({bytes, writes_.Size(), Room()});
            const auto start = storage.Now();
            const long long written =
                waits_.Retried([&] { return storage.Write(fd_, data, piece, offset_); });
            writes_.Took(storage.Now() - start, piece);
            if (written <= 0) return written < 0 ? static_cast<int>(-written) : EIO;
            data += written;
            bytes -= static_cast<std::size_t>(written);
            offset_ += static_cast<std::uint64_t>(written);
            waits_.Pass();
            if (const int error = KeepUp()) return error;
        }
        return 0;
    }

    int Finish() override {
        if (const int error = WaitOnDisk(offset_)) return error;
        // The data is on the disk already; this adds the file's size and the disk's own cache.
        const long long synced = waits_.Retried([&] { return waits_.storage().SyncData(fd_); });
        return synced < 0 ? static_cast<int>(-synced) : 0;
    }

private:
#ifdef _WIN32
    // What may be written before the next flush, so that no flush has more to do than its step.
    std::size_t Room() const {
        return static_cast<std::size_t>(flushes_.Size() - (offset_ - onDisk_));
    }

    // Windows flushes a whole file or nothing, waits until the flush is done, and cannot tell how
    // far the disk has come. So the writer flushes every step, a step paced so that one flush
    // takes about kWaitSlice (at most kMostNotOnDisk): what is not on the disk stays bounded, a
    // slow disk holds the window for about one slice at a time, and "File Built." waits for the
    // last step alone. Write-through and unbuffered writes would bound it too, but every write
    // would then wait for the disk, and under Wine neither reaches the disk at all (the file is
    // opened without O_DSYNC or O_DIRECT, seen traced), while the flush is fsync(2) there.
    int KeepUp() {
        if (offset_ - onDisk_ < flushes_.Size()) return 0;
        Storage& storage = waits_.storage();
        const std::size_t bytes = static_cast<std::size_t>(offset_ - onDisk_);
        const auto start = storage.Now();
        if (const int error = WaitOnDisk(offset_)) return error;
        flushes_.Took(storage.Now() - start, std::min(bytes, flushes_.Size()));
        return 0;
    }
#else
    static constexpr std::size_t Room() { return kBufferBytes; }

    // Starts the writeback of what was written since the last start, and waits for the oldest
    // part while too much is not on the disk yet.
    int KeepUp() {
        if (offset_ - started_ >= kWritebackStep) {
            const long long begun = waits_.Retried([&] {
                return waits_.storage().Writeback(fd_, started_, offset_ - started_, false);
            });
            if (begun < 0) return static_cast<int>(-begun);
            started_ = offset_;
        }
        if (offset_ - onDisk_ > kMostNotOnDisk + kWritebackStep) {
            return WaitOnDisk(offset_ - kMostNotOnDisk);
        }
        return 0;
    }
#endif

    // Waits until everything before end is on the disk. The kernel writes a file back in pieces
    // of several MiB, and a wait for even one page of such a piece lasts until all of it is on
    // the disk (2 s at 4 MB/s), so where the kernel tells, the writer sleeps kWaitSlice at a
    // time, with the window's events between, while the range is being written back, and waits
    // for it only then: that wait returns at once, with the error of a failed writeback.
    int WaitOnDisk(std::uint64_t end) {
        Storage& storage = waits_.storage();
        if (onDisk_ >= end) return 0;
        const std::uint64_t bytes = end - onDisk_;
        const long long begun =
            waits_.Retried([&] { return storage.Writeback(fd_, onDisk_, bytes, false); });
        if (begun < 0) return static_cast<int>(-begun);
        while (storage.WritebackUnderway(fd_, onDisk_, bytes) > 0) {
            storage.Sleep(kWaitSlice);
            waits_.Pass();
        }
        const long long waited =
            waits_.Retried([&] { return storage.Writeback(fd_, onDisk_, bytes, true); });
        if (waited < 0) return static_cast<int>(-waited);
        onDisk_ = end;
        started_ = std::max(started_, onDisk_);
        waits_.Pass();
        return 0;
    }

    int fd_;
    Waits waits_;
    // Made on first use: a caller that writes its own lines never needs it.
    std::unique_ptr<char[]> buffer_;
    std::uint64_t offset_ = 0;   // written
    std::uint64_t started_ = 0;  // its writeback started
    std::uint64_t onDisk_ = 0;   // known to be on the disk
    Pace writes_{kBufferBytes};
#ifdef _WIN32
    FlushPace flushes_;  // what is written between flushes
#endif
};

}  // namespace

std::unique_ptr<FileWriter> MakePlainWriter(int fd, Storage& storage, WhileWaiting* waiting) {
    return std::make_unique<PlainWriter>(fd, storage, waiting);
}

}  // namespace byteloom
