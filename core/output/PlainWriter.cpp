#include "FileWriter.h"

namespace byteloom {
namespace {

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
            const std::size_t piece = std::min(bytes, writes_.Size());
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

    // Waits until everything before end is on the disk, in pieces that each take about
    // kWaitSlice, with the window's events between them.
    int WaitOnDisk(std::uint64_t end) {
        Storage& storage = waits_.storage();
        while (onDisk_ < end) {
            const std::size_t piece =
                static_cast<std::size_t>(std::min<std::uint64_t>(end - onDisk_, waitsFor_.Size()));
            const auto start = storage.Now();
            const long long waited =
                waits_.Retried([&] { return storage.Writeback(fd_, onDisk_, piece, true); });
            waitsFor_.Took(storage.Now() - start, piece);
            if (waited < 0) return static_cast<int>(-waited);
            onDisk_ += piece;
            waits_.Pass();
        }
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
    // A wait for a part that is on the disk already returns at once and says nothing of the next
    // one, so the waits stay small: at 1 MB/s one takes a quarter of a second.
    Pace waitsFor_{256 * kLineBytes};
};

}  // namespace

std::unique_ptr<FileWriter> MakePlainWriter(int fd, Storage& storage, WhileWaiting* waiting) {
    return std::make_unique<PlainWriter>(fd, storage, waiting);
}

}  // namespace byteloom
