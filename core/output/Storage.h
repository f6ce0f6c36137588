#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

struct statx;

namespace byteloom {

// How a build's file is written, chosen once for its folder when the file is made: straight to
// the disk, past the page cache, in pieces whose memory, offset and size are multiples of align;
// or, with align 0, through the page cache, each part dropped from it once it is on the disk.
struct WriteWay {
    std::size_t align = 0;
    bool Direct() const { return align != 0; }
};

// One finished request of a ring: the tag it was queued with and its result, a byte count or a
// negative error number.
struct RingCompletion {
    std::uint64_t tag = 0;
    int result = 0;
};

// A call on a folder's names or on a file as a whole, for a ring to make: a look (statx), an
// open (openat2), a link (linkat), a rename (renameat2), an unlink (unlinkat), a sync (fsync), an
// allocation (fallocate) or a close. Its result is the call's: 0 or a descriptor, or a negative
// error number.
struct FolderRequest {
    enum Kind { kLook, kOpen, kLink, kRename, kUnlink, kSync, kAllocate, kClose };
    static constexpr int kKinds = kClose + 1;

    Kind kind = kLook;
    int at = -1;                // the folder the path is found from; for a sync or close, the file
    const char* path = "";      // kept until the request is back
    int toAt = -1;              // link, rename: the folder of the new name
    const char* to = nullptr;   // and the new name
    int flags = 0;              // the call's own: AT_, O_ or RENAME_ flags
    unsigned mode = 0;          // open: of a file it makes
    std::uint64_t resolve = 0;  // open: RESOLVE_ flags
    struct statx* seen = nullptr;  // look: filled in when it is back
    std::uint64_t bytes = 0;       // allocate: the file's size, from its start
};

// The kernel's asynchronous I/O as the ring writer uses it: requests are queued, handed over
// together, and come back one by one, in any order.
class Ring {
public:
    virtual ~Ring() = default;

    // Queue one request; false when the queue is full.
    virtual bool QueueWrite(int fd, const char* data, unsigned bytes, std::uint64_t offset,
                            std::uint64_t tag) = 0;
    // Starts writing the range back to the disk and, with wait, finishes when it is there.
    virtual bool QueueWriteback(int fd, std::uint64_t offset, std::uint64_t bytes, bool wait,
                                std::uint64_t tag) = 0;
    // Finishes when the file's data and size are on the disk.
    virtual bool QueueSyncData(int fd, std::uint64_t tag) = 0;
    // Drops the page cache's copy of the range, which is on the disk; false where the ring has
    // no such request, and then the caller asks the storage.
    virtual bool QueueDrop(int /*fd*/, std::uint64_t /*offset*/, std::uint64_t /*bytes*/,
                           std::uint64_t /*tag*/) {
        return false;
    }
    // Whether every writeback request flushes the whole file, started or waited for: then one
    // that comes back without an error has put everything the file held when it was handed over
    // on the disk. So on Windows, which writes no part of a file back on its own.
    virtual bool FlushesWholeFile() const { return false; }

    // Whether the running kernel's ring makes calls of this kind; where not, the caller makes
    // them itself.
    virtual bool Has(FolderRequest::Kind) const { return false; }
    // Queue one call on a folder or file; false when the queue is full or the ring lacks it.
    virtual bool QueueFolderCall(const FolderRequest&, std::uint64_t /*tag*/) { return false; }

    // Queue a request that cuts short the one queued with tag, if it still runs: that one comes
    // back soon, with -ECANCELED where it was cut short, and this one with cancelTag. False when
    // the queue is full or the ring has no such request.
    virtual bool QueueCancel(std::uint64_t /*tag*/, std::uint64_t /*cancelTag*/) { return false; }

    // Hands the queued requests to the kernel. 0, or a negative error number: then none of them
    // was taken.
    virtual int Submit() = 0;
    // Waits at most timeout for one completion: 0 with it, -ETIME when none came, or another
    // negative error number.
    virtual int Wait(std::chrono::nanoseconds timeout, RingCompletion& completion) = 0;
};

// The system calls of the writers, behind one face so that a test can put a small fake file
// system in their place: any result a disk can give, on a clock the test moves.
class Storage {
public:
    using Clock = std::chrono::steady_clock;

    virtual ~Storage() = default;

    // Writes at offset (at the end of what was written, on Windows). The bytes written, or a
    // negative error number.
    virtual long long Write(int fd, const char* data, std::size_t bytes, std::uint64_t offset) = 0;
    // Starts writing the range back to the disk and, with wait, returns when it is there and
    // with the error of any writeback of the file that failed since the last one was reported.
    // 0 or a negative error number.
    virtual int Writeback(int fd, std::uint64_t offset, std::uint64_t bytes, bool wait) = 0;
    // Whether pages of the range are being written back now, without waiting: 1 when some
    // are, 0 when none, or a negative error number where the kernel cannot tell.
    virtual int WritebackUnderway(int fd, std::uint64_t offset, std::uint64_t bytes) = 0;
    // Returns when the file's data and size are on the disk. 0 or a negative error number.
    virtual int SyncData(int fd) = 0;
    // From now on fd is written through the page cache, not straight to the disk; called with
    // no write of it in flight. 0 or a negative error number.
    virtual int LeaveDirect(int fd) = 0;
    // Drops the page cache's copy of the range, which is on the disk, so that a built file is
    // left on the disk and not in memory. 0 or a negative error number.
    virtual int Drop(int fd, std::uint64_t offset, std::uint64_t bytes) = 0;

    // A ring of at least entries requests, or nothing where the system refuses one.
    virtual std::unique_ptr<Ring> OpenRing(unsigned entries) = 0;

    virtual Clock::time_point Now() = 0;
    virtual void Sleep(Clock::duration duration) = 0;
};

// The real system's calls.
Storage& SystemStorage();

// Keeps what is given for as long as the process lives: a ring given up on with a request that
// may still run in the kernel, and the memory that request reads or fills.
void KeepForever(std::shared_ptr<void> kept);

}  // namespace byteloom
