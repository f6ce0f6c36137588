#include <liburing.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "FileWriter.h"

namespace byteloom {
namespace {

// Writes through io_uring: a filled buffer is handed to the kernel at its offset in the file and
// the caller goes on filling the next one while the kernel copies. A buffer is filled again only
// after the completion of its write has come back, and the writer waits for every write in flight
// before it reports an error or goes away, so no buffer is freed while the kernel reads it.
class RingWriter : public FileWriter {
public:
    explicit RingWriter(int fd) : fd_(fd) {}
    RingWriter(const RingWriter&) = delete;
    RingWriter& operator=(const RingWriter&) = delete;

    // Returns false where the system refuses the ring (no io_uring, disabled, a filter) or
    // where its kernel is too old to write through it.
    bool Start() {
        started_ = io_uring_queue_init(kDepth, &ring_, 0) == 0;
        if (!started_) return false;
        io_uring_probe* probe = io_uring_get_probe_ring(&ring_);
        const bool writes = probe && io_uring_opcode_supported(probe, IORING_OP_WRITE);
        io_uring_free_probe(probe);
        return writes;
    }

    ~RingWriter() override {
        if (!started_) return;
        Drain();
        io_uring_queue_exit(&ring_);
    }

    char* Buffer() override {
        Piece& piece = pieces_[current_];
        if (!piece.buffer) piece.buffer = MakeLineBuffer();
        return piece.buffer.get();
    }

    int Submit(std::size_t bytes) override {
        if (bytes > 0) {
            if (const int error = Send(pieces_[current_], pieces_[current_].buffer.get(), bytes)) {
                return Fail(error);
            }
            current_ = (current_ + 1) % kBuffers;
        }
        // The next buffer is free once the write that last took it is complete.
        while (pieces_[current_].left > 0) {
            if (const int error = Reap()) return Fail(error);
        }
        return 0;
    }

    int Write(const char* data, std::size_t bytes) override {
        // The caller's memory is only lent for this call, and the caller has nothing to do
        // meanwhile: a plain write at the offset costs less than a trip through the ring.
        if (const int error = Finish()) return error;
        while (bytes > 0) {
            const ssize_t written = ::pwrite(fd_, data, bytes, static_cast<off_t>(offset_));
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) return written < 0 ? errno : EIO;
            data += written;
            bytes -= static_cast<std::size_t>(written);
            offset_ += static_cast<unsigned long long>(written);
        }
        return 0;
    }

    int Finish() override {
        while (inFlight_ > 0) {
            if (const int error = Reap()) return Fail(error);
        }
        return 0;
    }

private:
    static constexpr std::size_t kBuffers = 4;
    static constexpr unsigned kDepth = 8;

    // One buffer and what of it is still to be written, and where.
    struct Piece {
        std::unique_ptr<char[]> buffer;
        const char* data = nullptr;
        std::size_t left = 0;  // more than 0 while a write of it is in flight
        unsigned long long offset = 0;
    };

    // Queues the write of bytes at data, after everything before it.
    int Send(Piece& piece, const char* data, std::size_t bytes) {
        piece.data = data;
        piece.left = bytes;
        piece.offset = offset_;
        offset_ += bytes;
        return Resend(piece);
    }

    // Queues the write of what is left of piece and hands it to the kernel.
    int Resend(Piece& piece) {
        io_uring_sqe* entry = io_uring_get_sqe(&ring_);
        if (!entry) {
            piece.left = 0;
            return EAGAIN;  // cannot happen: the ring has room for every buffer
        }
        io_uring_prep_write(entry, fd_, piece.data, static_cast<unsigned>(piece.left),
                            piece.offset);
        io_uring_sqe_set_data(entry, &piece);
        ++inFlight_;
        int submitted;
        do {
            submitted = io_uring_submit(&ring_);
        } while (submitted == -EINTR);
        if (submitted < 0) {
            // Not handed over: nothing of it is in flight.
            --inFlight_;
            piece.left = 0;
            return -submitted;
        }
        return 0;
    }

    // Waits for one completion. A short write is sent again for the rest; returns the error
    // number of a failed write.
    int Reap() {
        io_uring_cqe* completion = nullptr;
        int waited;
        do {
            waited = io_uring_wait_cqe(&ring_, &completion);
        } while (waited == -EINTR);
        if (waited < 0) return -waited;
        auto& piece = *static_cast<Piece*>(io_uring_cqe_get_data(completion));
        const int result = completion->res;
        io_uring_cqe_seen(&ring_, completion);
        --inFlight_;

        if (result == -EINTR || result == -EAGAIN) return Resend(piece);
        if (result <= 0) {
            piece.left = 0;
            return result < 0 ? -result : EIO;
        }
        const auto written = static_cast<std::size_t>(result);
        piece.data += written;
        piece.offset += written;
        piece.left -= written;
        return piece.left > 0 ? Resend(piece) : 0;
    }

    // After a failure: waits for the writes still in flight, whatever they bring.
    int Fail(int error) {
        Drain();
        return error;
    }

    void Drain() {
        while (inFlight_ > 0) {
            io_uring_cqe* completion = nullptr;
            const int waited = io_uring_wait_cqe(&ring_, &completion);
            if (waited == -EINTR) continue;
            if (waited < 0) break;  // the ring is broken; leaving it makes the kernel finish
            static_cast<Piece*>(io_uring_cqe_get_data(completion))->left = 0;
            io_uring_cqe_seen(&ring_, completion);
            --inFlight_;
        }
    }

    int fd_;
    io_uring ring_{};
    bool started_ = false;
    std::array<Piece, kBuffers> pieces_;
    std::size_t current_ = 0;
    std::size_t inFlight_ = 0;
    unsigned long long offset_ = 0;
};

}  // namespace

std::unique_ptr<FileWriter> MakeRingWriter(int fd) {
    auto writer = std::make_unique<RingWriter>(fd);
    if (!writer->Start()) return nullptr;
    return writer;
}

}  // namespace byteloom
