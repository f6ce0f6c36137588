#include <array>
#include <cerrno>

#include "FileWriter.h"
#include "WritebackPace.h"

namespace byteloom {
namespace {

// Room for a write of every buffer and a writeback request, with some to spare.
constexpr unsigned kDepth = 12;

// Writes through the kernel's asynchronous I/O: a filled buffer is handed to the kernel at its
// offset in the file and the caller goes on filling the next one while the kernel copies. A
// buffer is filled again only after the completion of its write has come back, and the writer
// waits for every request in flight before it reports an error or goes away, so no buffer is
// freed while the kernel reads it. The window's thread only ever waits on the ring, or for the
// disk to write the file back, kWaitSlice at a time.
class RingWriter : public FileWriter, private WritebackPace::Calls {
public:
    RingWriter(int fd, WriteWay way, Storage& storage, WhileWaiting* waiting,
               std::unique_ptr<Ring> ring)
        : fd_(fd),
          waits_(storage, waiting),
          pace_(fd, way, waits_, *this),
          ring_(std::move(ring)) {}
    RingWriter(const RingWriter&) = delete;
    RingWriter& operator=(const RingWriter&) = delete;

    ~RingWriter() override { Drain(false); }

    char* Buffer() override {
        Piece& piece = pieces_[current_];
        if (!piece.buffer) {
            // One room for all the buffers, so that it comes in huge pages; each buffer's line
            // ends are put in when it is first used.
            if (!buffers_) buffers_ = MakeAlignedLines(kBuffers * kBufferBytes);
            piece.buffer = buffers_.get() + current_ * kBufferBytes;
            EndLines(piece.buffer);
        }
        return piece.buffer;
    }

    int Submit(std::size_t bytes) override {
        return Guarded([&] { return SubmitBuffer(bytes); });
    }

    int Write(const char* data, std::size_t bytes) override {
        // The caller's memory goes to the kernel as it is, and the call returns once the kernel
        // has it all, so the window's thread waits on the ring rather than in a write.
        return Guarded([&] {
            if (const int error = HandAll(data, bytes)) return error;
            while (WritesInFlight()) {
                if (const int error = Reap()) return error;
            }
            return 0;
        });
    }

    int WriteKept(const char* data, std::size_t bytes) override {
        return Guarded([&] { return HandAll(data, bytes); });
    }

    int Finish() override {
        return Guarded([&] {
            while (WritesInFlight()) {
                if (const int error = Reap()) return error;
            }
            // The data is put on the disk first, so that the sync adds only the file's size and
            // the disk's cache, and any writeback error the kernel has recorded; where a
            // writeback flushes the whole file, the sync is that flush.
            if (const int error = StartsPutOnDisk() ? Settle() : pace_.WaitOnDisk(offset_)) {
                return error;
            }
            if (const int error = QueueSync(Sync::kData, 0, 0)) return error;
            if (const int error = Settle()) return error;
            // What went through the page cache (the last lines, at least) leaves it too. The file
            // is on the disk now: a ring that cannot tell what became of the drop fails nothing,
            // and the drop still in flight is waited for when the writer goes.
            Drop(0, 0);
            Settle();
            return 0;
        });
    }

private:
    static constexpr std::size_t kBuffers = 8;
    static constexpr std::uint64_t kSyncTag = kBuffers;
    static constexpr std::uint64_t kCancelTag = kBuffers + 1;

    // One buffer and what of it is still to be written, and where.
    struct Piece {
        char* buffer = nullptr;  // in buffers_, once the piece is first filled
        const char* data = nullptr;
        std::size_t left = 0;  // more than 0 while a write of it is in flight
        std::uint64_t offset = 0;
        Storage::Clock::time_point sent{};
    };

    // The one writeback request that may be in flight.
    struct Sync {
        enum Kind { kNone, kStart, kWait, kData, kDrop } kind = kNone;
        std::uint64_t offset = 0;
        std::uint64_t bytes = 0;
    };

    // Runs step; on an error first waits for every request in flight, with passes of window
    // events; on an exception from a pass (Exit), cuts them short where the kernel can and waits
    // for them with no more passes.
    template <typename Step>
    int Guarded(Step step) {
        try {
            const int error = step();
            if (error) Drain(true);
            return error;
        } catch (...) {
            if (ring_ && inFlight_ > 0) CancelAll();
            Drain(false);
            throw;
        }
    }

    int SubmitBuffer(std::size_t bytes) {
        if (bytes > 0) {
            if (const int error = Hand(pieces_[current_].buffer, bytes)) return error;
        }
        if (const int error = pace_.KeepUp(WrittenTo(), offset_)) return error;
        // The next buffer is free once the write that last took it is complete.
        while (pieces_[current_].left > 0) {
            if (const int error = Reap()) return error;
        }
        return 0;
    }

    // Hands the memory over in pieces of a buffer's size, each as soon as a piece is free, and
    // returns with the next piece free, as Buffer() needs it.
    int HandAll(const char* data, std::size_t bytes) {
        while (bytes > 0) {
            const std::size_t piece = std::min(bytes, kBufferBytes);
            if (const int error = Hand(data, piece)) return error;
            data += piece;
            bytes -= piece;
            if (const int error = pace_.KeepUp(WrittenTo(), offset_)) return error;
            while (pieces_[current_].left > 0) {
                if (const int error = Reap()) return error;
            }
        }
        return 0;
    }

    // Sends bytes at data as the write of the current piece, and moves on to the next.
    int Hand(const char* data, std::size_t bytes) {
        if (pace_.Direct() && !pace_.Fits(data, bytes, offset_)) {
            // Written through the page cache only once every write straight to the disk is back,
            // so that no page the cache reads is still being written past it.
            while (WritesInFlight()) {
                if (const int error = Reap()) return error;
            }
            if (const int error = pace_.LeaveDirect(offset_)) return error;
        }
        // Straight to the disk, a write in flight is the disk's, which no cancel cuts short:
        // while writes take long, few are in flight, so that Exit ends the build soon. The first
        // goes alone, so that where a file system takes the flag but not such writes (EINVAL),
        // nothing else is in flight when it is written again through the page cache.
        while (pace_.Direct() && WritesInFlight() >= depth_) {
            if (const int error = Reap()) return error;
        }
        Piece& piece = pieces_[current_];
        piece.data = data;
        piece.left = bytes;
        piece.offset = offset_;
        offset_ += bytes;
        if (const int error = Send(piece)) return error;
        current_ = (current_ + 1) % kBuffers;
        return 0;
    }

    std::size_t WritesInFlight() const {
        return static_cast<std::size_t>(std::count_if(
            pieces_.begin(), pieces_.end(), [](const Piece& piece) { return piece.left > 0; }));
    }

    // Everything before this has reached the kernel.
    std::uint64_t WrittenTo() const {
        std::uint64_t lowest = offset_;
        for (const Piece& piece : pieces_) {
            if (piece.left > 0) lowest = std::min(lowest, piece.offset);
        }
        return lowest;
    }

    // The writeback requests of the pace: one at a time, reaped with the writes.
    int StartWriteback(std::uint64_t offset, std::uint64_t bytes) override {
        return QueueSync(Sync::kStart, offset, bytes);
    }
    int WaitWriteback(std::uint64_t offset, std::uint64_t bytes) override {
        return QueueSync(Sync::kWait, offset, bytes);
    }
    bool Sending() const override { return sync_.kind != Sync::kNone; }
    bool StartsPutOnDisk() const override { return ring_ && ring_->FlushesWholeFile(); }
    void Drop(std::uint64_t offset, std::uint64_t bytes) override {
        QueueSync(Sync::kDrop, offset, bytes);
    }
    int Settle() override {
        while (sync_.kind != Sync::kNone) {
            if (const int error = Reap()) return error;
        }
        return 0;
    }

    // One at a time: a drop may still be on its way.
    int QueueSync(Sync::Kind kind, std::uint64_t offset, std::uint64_t bytes) {
        if (const int error = Settle()) return error;
        sync_ = {kind, offset, bytes};
        return SendSync();
    }

    int SendSync() {
        if (!ring_) return EIO;  // given up on
        if (sync_.kind == Sync::kDrop &&
            !ring_->QueueDrop(fd_, sync_.offset, sync_.bytes, kSyncTag)) {
            sync_.kind = Sync::kNone;
            waits_.storage().Drop(fd_, sync_.offset, sync_.bytes);
            return 0;
        }
        const bool queued = sync_.kind == Sync::kDrop ||
                            (sync_.kind == Sync::kData
                                 ? ring_->QueueSyncData(fd_, kSyncTag)
                                 : ring_->QueueWriteback(fd_, sync_.offset, sync_.bytes,
                                                         sync_.kind == Sync::kWait, kSyncTag));
        if (const int error = queued ? HandOver() : EAGAIN) {
            sync_.kind = Sync::kNone;
            return error;
        }
        return 0;
    }

    // Queues the write of what is left of piece and hands it to the kernel.
    int Send(Piece& piece) {
        const auto tag = static_cast<std::uint64_t>(&piece - pieces_.data());
        if (!ring_) {
            piece.left = 0;
            return EIO;
        }
        piece.sent = waits_.storage().Now();
        const bool queued = ring_->QueueWrite(fd_, piece.data, static_cast<unsigned>(piece.left),
                                              piece.offset, tag);
        if (const int error = queued ? HandOver() : EAGAIN) {
            piece.left = 0;  // not handed over: nothing of it is in flight
            return error;
        }
        return 0;
    }

    int HandOver() {
        if (refused_) return EIO;
        long long submitted = 0;
        try {
            submitted = waits_.Retried([&] { return ring_->Submit(); });
        } catch (...) {
            refused_ = true;
            throw;
        }
        if (submitted < 0) {
            // The request stays queued, and would go with the next submission: there is none.
            refused_ = true;
            return static_cast<int>(-submitted);
        }
        ++inFlight_;
        return 0;
    }

    // Waits for one completion, kWaitSlice at a time with the window's events between, and
    // takes it in. A short write is sent again for the rest, EINTR and EAGAIN a few times after
    // a pause; returns the error number of a failed request.
    int Reap() {
        RingCompletion done;
        int interrupted = 0;
        for (;;) {
            const int waited = ring_->Wait(kWaitSlice, done);
            if (waited == 0) break;
            if (waited == 1) {
                waits_.Pass();
            } else if (waited != -EINTR || !waits_.Again(interrupted)) {
                return -waited;
            }
        }
        --inFlight_;
        const int error = TakeIn(done);
        // Completions that keep coming just before a slice ends must not hold the window either.
        waits_.Pass();
        return error;
    }

    int TakeIn(const RingCompletion& done) {
        // EINTR and EAGAIN in a row count together, whichever request they come for, so both
        // paths give up after the same number.
        if (WorthRetrying(done.result) && waits_.Again(againInRow_)) {
            return done.tag == kSyncTag ? SendSync() : Send(pieces_[done.tag]);
        }
        if (done.result >= 0) againInRow_ = 0;
        if (done.tag == kSyncTag) {
            const bool dropped = sync_.kind == Sync::kDrop;
            sync_.kind = Sync::kNone;
            return done.result < 0 && !dropped ? -done.result : 0;
        }
        Piece& piece = pieces_[done.tag];
        if (done.result == -EINVAL && pace_.Direct() && !proven_) {
            // Alone in flight (Hand): the same bytes go through the page cache.
            if (const int error = pace_.LeaveDirect(piece.offset)) {
                piece.left = 0;
                return error;
            }
            return Send(piece);
        }
        if (done.result <= 0) {
            piece.left = 0;
            return done.result < 0 ? -done.result : EIO;
        }
        const auto written = static_cast<std::size_t>(done.result);
        piece.data += written;
        piece.offset += written;
        piece.left -= written;
        if (pace_.Direct()) {
            proven_ = true;
            // Twice as many in flight after a quick write, half as many after a slow one.
            const auto took = waits_.storage().Now() - piece.sent;
            if (took > kWaitSlice) depth_ = std::max<std::size_t>(1, depth_ / 2);
            if (took < kWaitSlice / 4) depth_ = std::min(kBuffers, depth_ * 2);
            const std::size_t back = pace_.BackToAligned(piece.offset);
            piece.data -= back;
            piece.offset -= back;
            piece.left += back;
        }
        return piece.left > 0 ? Send(piece) : 0;
    }

    // Waits for every request still in flight, whatever it brings: the build is over. A ring
    // that stops telling what became of its requests has them cut short and is waited for once
    // more; one that cannot tell even then is kept for good, with the buffers its writes read.
    void Drain(bool passes) {
        int failures = 0;
        bool cancelled = false;
        while (inFlight_ > 0) {
            RingCompletion done;
            const int waited = ring_->Wait(kWaitSlice, done);
            if (waited == 1) {
                if (passes) waits_.Pass();
                continue;
            }
            if (waited < 0) {
                if (++failures <= kMostRetries) continue;
                if (!cancelled && CancelAll()) {
                    cancelled = true;
                    failures = 0;
                    continue;
                }
                GiveUp();
                return;
            }
            if (done.tag == kCancelTag) continue;
            --inFlight_;
            if (done.tag == kSyncTag) {
                sync_.kind = Sync::kNone;
            } else {
                pieces_[done.tag].left = 0;
            }
        }
    }

    bool CancelAll() {
        if (refused_) return false;
        bool queued = false;
        for (const Piece& piece : pieces_) {
            if (piece.left > 0) {
                const auto tag = static_cast<std::uint64_t>(&piece - pieces_.data());
                queued = ring_->QueueCancel(tag, kCancelTag) || queued;
            }
        }
        if (sync_.kind != Sync::kNone) queued = ring_->QueueCancel(kSyncTag, kCancelTag) || queued;
        return queued && ring_->Submit() == 0;
    }

    void GiveUp() {
        KeepForever(std::shared_ptr<Ring>(std::move(ring_)));
        if (buffers_) KeepForever(std::shared_ptr<char[]>(std::move(buffers_)));
        for (Piece& piece : pieces_) piece = {};
        sync_.kind = Sync::kNone;
        inFlight_ = 0;
        refused_ = true;
    }

    int fd_;
    Waits waits_;
    WritebackPace pace_;
    // Declared before the ring, so they are freed after it: a ring given up on may still hold
    // them until it is torn down.
    AlignedLines buffers_;
    std::array<Piece, kBuffers> pieces_;
    std::unique_ptr<Ring> ring_;
    Sync sync_;
    std::size_t current_ = 0;
    std::size_t inFlight_ = 0;
    bool refused_ = false;   // a submission failed: nothing more is handed over
    bool proven_ = false;    // a write straight to the disk has come back done
    std::size_t depth_ = 1;  // the most writes straight to the disk in flight
    int againInRow_ = 0;
    std::uint64_t offset_ = 0;  // handed over
};

}  // namespace

std::unique_ptr<FileWriter> MakeRingWriter(int fd, WriteWay way, Storage& storage,
                                           WhileWaiting* waiting) {
    auto ring = storage.OpenRing(kDepth);
    if (!ring) return nullptr;
    return std::make_unique<RingWriter>(fd, way, storage, waiting, std::move(ring));
}

}  // namespace byteloom
