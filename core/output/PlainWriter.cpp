#include "FileWriter.h"
#include "WritebackPace.h"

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
class PlainWriter : public FileWriter, private WritebackPace::Calls {
public:
    PlainWriter(int fd, WriteWay way, Storage& storage, WhileWaiting* waiting)
        : fd_(fd), waits_(storage, waiting), pace_(fd, way, waits_, *this) {}

    char* Buffer() override {
        if (!buffer_) {
            buffer_ = MakeAlignedLines(kBufferBytes);
            EndLines(buffer_.get());
        }
        return buffer_.get();
    }
    int Submit(std::size_t bytes) override { return Write(buffer_.get(), bytes); }

    int Write(const char* data, std::size_t bytes) override {
        Storage& storage = waits_.storage();
        // Through the page cache, always: straight to the disk, every write would wait for the
        // disk on the window's thread (a throttled disk held it half a second at a time).
        if (pace_.Direct()) {
            if (const int error = pace_.LeaveDirect(offset_)) return error;
        }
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
        if (const int error = pace_.WaitOnDisk(offset_)) return error;
        // The data is on the disk already; this adds the file's size and the disk's own cache.
        const long long synced = waits_.Retried([&] { return waits_.storage().SyncData(fd_); });
        if (synced < 0) return static_cast<int>(-synced);
        // What went through the page cache (the last lines, at least) leaves it too.
        Drop(0, 0);
        return 0;
    }

private:
#ifdef _WIN32
    // What may be written before the next flush, so that no flush has more to do than its step.
    std::size_t Room() const {
        return static_cast<std::size_t>(flushes_.Size() - (offset_ - pace_.OnDisk()));
    }

    // Windows flushes a whole file or nothing, waits until the flush is done, and cannot tell how
    // far the disk has come. So the writer flushes every step, a step paced so that one flush
    // takes about kWaitSlice (at most kMostNotOnDisk): what is not on the disk stays bounded, a
    // slow disk holds the window for about one slice at a time, and "File Built." waits for the
    // last step alone. So on the cache's way; a file written straight to the disk
    // (DirectWrites_windows.cpp) has nothing to flush until its end. Write-through would bound it
    // too, but every write would then wait for the disk, and under Wine neither it nor unbuffered
    // writes reach the disk at all (the file is opened without O_DSYNC or O_DIRECT, seen traced),
    // while the flush is fsync(2) there.
    int KeepUp() {
        if (offset_ - pace_.OnDisk() < flushes_.Size()) return 0;
        Storage& storage = waits_.storage();
        const std::size_t bytes = static_cast<std::size_t>(offset_ - pace_.OnDisk());
        const auto start = storage.Now();
        if (const int error = pace_.WaitOnDisk(offset_, true)) return error;
        flushes_.Took(storage.Now() - start, std::min(bytes, flushes_.Size()));
        return 0;
    }
#else
    static constexpr std::size_t Room() { return kBufferBytes; }
    int KeepUp() { return pace_.KeepUp(offset_, offset_); }
#endif

    // The writeback calls of the pace, each done when it returns.
    int StartWriteback(std::uint64_t offset, std::uint64_t bytes) override {
        return Writeback(offset, bytes, false);
    }
    int WaitWriteback(std::uint64_t offset, std::uint64_t bytes) override {
        if (const int error = Writeback(offset, bytes, true)) return error;
        // As the ring lets the window handle its events once its wait comes back.
        waits_.Pass();
        return 0;
    }
    void Drop(std::uint64_t offset, std::uint64_t bytes) override {
        waits_.storage().Drop(fd_, offset, bytes);
    }
    int Writeback(std::uint64_t offset, std::uint64_t bytes, bool wait) {
        const long long result =
            waits_.Retried([&] { return waits_.storage().Writeback(fd_, offset, bytes, wait); });
        return result < 0 ? static_cast<int>(-result) : 0;
    }

    int fd_;
    Waits waits_;
    WritebackPace pace_;
    // Made on first use: a caller that writes its own lines never needs it.
    AlignedLines buffer_;
    std::uint64_t offset_ = 0;  // written
    Pace writes_{kBufferBytes};
#ifdef _WIN32
    FlushPace flushes_;  // what is written between flushes
#endif
};

}  // namespace

std::unique_ptr<FileWriter> MakePlainWriter(int fd, WriteWay way, Storage& storage,
                                            WhileWaiting* waiting) {
    return std::make_unique<PlainWriter>(fd, way, storage, waiting);
}

}  // namespace byteloom
