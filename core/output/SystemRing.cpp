#include <fcntl.h>
#include <liburing.h>
#include <linux/openat2.h>
#include <sys/stat.h>

#include "FileWriter.h"

namespace byteloom {
namespace {

// io_uring through liburing.
class SystemRing : public Ring {
public:
    SystemRing() = default;
    SystemRing(const SystemRing&) = delete;
    SystemRing& operator=(const SystemRing&) = delete;
    ~SystemRing() override {
        if (started_) io_uring_queue_exit(&ring_);
    }

    // False where the system refuses the ring (no io_uring, disabled, a filter) or where its
    // kernel is too old to write and sync through it.
    bool Start(unsigned entries) {
        started_ = io_uring_queue_init(entries, &ring_, 0) == 0;
        if (!started_) return false;
        io_uring_probe* probe = io_uring_get_probe_ring(&ring_);
        bool usable = probe != nullptr;
        for (const int operation : {IORING_OP_WRITE, IORING_OP_SYNC_FILE_RANGE, IORING_OP_FSYNC}) {
            usable = usable && io_uring_opcode_supported(probe, operation);
        }
        drops_ = usable && io_uring_opcode_supported(probe, IORING_OP_FADVISE);
        for (int kind = 0; usable && kind < FolderRequest::kKinds; ++kind) {
            has_[kind] = io_uring_opcode_supported(probe, kFolderOperations[kind]);
        }
        io_uring_free_probe(probe);
        return usable;
    }

    bool QueueWrite(int fd, const char* data, unsigned bytes, std::uint64_t offset,
                    std::uint64_t tag) override {
        io_uring_sqe* entry = io_uring_get_sqe(&ring_);
        if (!entry) return false;
        io_uring_prep_write(entry, fd, data, bytes, offset);
        entry->user_data = tag;
        return true;
    }

    bool QueueWriteback(int fd, std::uint64_t offset, std::uint64_t bytes, bool wait,
                        std::uint64_t tag) override {
        io_uring_sqe* entry = io_uring_get_sqe(&ring_);
        if (!entry) return false;
        const int flags =
            wait ? SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER
                 : SYNC_FILE_RANGE_WRITE;
        // 0 stands for the rest of the file, for a range too long for the request.
        const unsigned length = bytes > 0xffffffffu ? 0 : static_cast<unsigned>(bytes);
        io_uring_prep_sync_file_range(entry, fd, length, offset, flags);
        entry->user_data = tag;
        return true;
    }

    bool QueueSyncData(int fd, std::uint64_t tag) override {
        io_uring_sqe* entry = io_uring_get_sqe(&ring_);
        if (!entry) return false;
        io_uring_prep_fsync(entry, fd, IORING_FSYNC_DATASYNC);
        entry->user_data = tag;
        return true;
    }

    bool QueueDrop(int fd, std::uint64_t offset, std::uint64_t bytes, std::uint64_t tag) override {
        if (!drops_) return false;
        io_uring_sqe* entry = io_uring_get_sqe(&ring_);
        if (!entry) return false;
        // 0 stands for the rest of the file, for a range too long for the request.
        io_uring_prep_fadvise(entry, fd, offset,
                              bytes > 0xffffffffu ? 0 : static_cast<off_t>(bytes),
                              POSIX_FADV_DONTNEED);
        entry->user_data = tag;
        return true;
    }

    bool Has(FolderRequest::Kind kind) const override { return has_[kind]; }

    bool QueueFolderCall(const FolderRequest& request, std::uint64_t tag) override {
        if (!has_[request.kind]) return false;
        io_uring_sqe* entry = io_uring_get_sqe(&ring_);
        if (!entry) return false;
        switch (request.kind) {
            case FolderRequest::kLook:
                io_uring_prep_statx(entry, request.at, request.path, request.flags,
                                    STATX_BASIC_STATS | STATX_DIOALIGN, request.seen);
                break;
            case FolderRequest::kOpen: {
                // Read by the kernel when the request is handed over.
                how_ = {};
                how_.flags = static_cast<std::uint64_t>(request.flags);
                how_.mode = request.mode;
                how_.resolve = request.resolve;
                io_uring_prep_openat2(entry, request.at, request.path, &how_);
                break;
            }
            case FolderRequest::kLink:
                // liburing 2.3 has no helper for it.
                io_uring_prep_rw(IORING_OP_LINKAT, entry, request.at, request.path,
                                 static_cast<unsigned>(request.toAt),
                                 reinterpret_cast<std::uint64_t>(request.to));
                entry->hardlink_flags = static_cast<unsigned>(request.flags);
                break;
            case FolderRequest::kRename:
                io_uring_prep_renameat(entry, request.at, request.path, request.toAt, request.to,
                                       static_cast<unsigned>(request.flags));
                break;
            case FolderRequest::kUnlink:
                io_uring_prep_unlinkat(entry, request.at, request.path, request.flags);
                break;
            case FolderRequest::kSync:
                io_uring_prep_fsync(entry, request.at, 0);
                break;
            case FolderRequest::kAllocate:
                io_uring_prep_fallocate(entry, request.at, 0, 0, request.bytes);
                break;
            case FolderRequest::kClose:
                io_uring_prep_close(entry, request.at);
                break;
        }
        // Made in the kernel's worker: tried at the submission first, a call may wait on the
        // storage inside it (a FUSE mount's open of a folder does).
        entry->flags |= IOSQE_ASYNC;
        entry->user_data = tag;
        return true;
    }

    bool QueueCancel(std::uint64_t tag, std::uint64_t cancelTag) override {
        io_uring_sqe* entry = io_uring_get_sqe(&ring_);
        if (!entry) return false;
        io_uring_prep_cancel64(entry, tag, 0);
        entry->user_data = cancelTag;
        return true;
    }

    int Submit() override {
        const int submitted = io_uring_submit(&ring_);
        return submitted < 0 ? submitted : 0;
    }

    int Wait(std::chrono::nanoseconds timeout, RingCompletion& completion) override {
        __kernel_timespec limit{};
        limit.tv_sec = static_cast<long long>(timeout.count() / 1000000000);
        limit.tv_nsec = static_cast<long long>(timeout.count() % 1000000000);
        io_uring_cqe* done = nullptr;
        const int waited = io_uring_wait_cqe_timeout(&ring_, &done, &limit);
        if (waited == -ETIME) return 1;
        if (waited < 0) return waited;
        completion = {done->user_data, done->res};
        io_uring_cqe_seen(&ring_, done);
        return 0;
    }

private:
    // By kind. Linux has statx, openat2 and close on a ring from 5.6, renameat and unlinkat from
    // 5.11 and linkat from 5.15 (fallocate from 5.6): on an older kernel the probe finds them
    // missing and those calls stay plain. No kernel's ring reads a folder (getdents), binds a
    // socket or takes a flock.
    static constexpr int kFolderOperations[FolderRequest::kKinds] = {
        IORING_OP_STATX,    IORING_OP_OPENAT2, IORING_OP_LINKAT,    IORING_OP_RENAMEAT,
        IORING_OP_UNLINKAT, IORING_OP_FSYNC,   IORING_OP_FALLOCATE, IORING_OP_CLOSE};

    io_uring ring_{};
    bool started_ = false;
    bool drops_ = false;
    bool has_[FolderRequest::kKinds] = {};
    open_how how_{};
};

}  // namespace

std::unique_ptr<Ring> OpenSystemRing(unsigned entries) {
    auto ring = std::make_unique<SystemRing>();
    if (!ring->Start(entries)) return nullptr;
    return ring;
}

}  // namespace byteloom
