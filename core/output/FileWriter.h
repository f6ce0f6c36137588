#pragma once

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "Storage.h"
#include "output/Lines.h"
#include "output/WhileWaiting.h"
#include "output/WritePath.h"

namespace byteloom {

// How the lines of an output file reach the kernel and then the disk. The caller fills the
// buffer it is given and hands it over; a writer may still be writing it while the caller fills
// the next. Every call that returns an error number has waited for all writes in flight first,
// so the file can be closed or removed at once; so has every call that lets an exception of
// WhileWaiting::Pass through.
class FileWriter {
public:
    virtual ~FileWriter() = default;

    // The buffer to fill next, kBufferBytes long. Its line ends are set once, when it is made;
    // what the caller writes into it stays there until the caller writes it again.
    virtual char* Buffer() = 0;

    // Writes the first bytes of Buffer() after everything handed over before; afterwards
    // Buffer() may be another buffer. Returns 0 or the error number of a failed write.
    virtual int Submit(std::size_t bytes) = 0;

    // Writes bytes of the caller's memory after everything handed over before; the memory is
    // the caller's again on return. Returns 0 or an error number.
    virtual int Write(const char* data, std::size_t bytes) = 0;

    // As Write, for memory that stays as it is until Finish or the writer's end: the call
    // returns once the kernel has been handed it, so that writes of the same memory overlap.
    virtual int WriteKept(const char* data, std::size_t bytes) { return Write(data, bytes); }

    // Waits until every write is done and the file is on the disk. Returns 0 or the error number
    // of a failed write, or of a writeback of the file that the kernel knows has failed.
    virtual int Finish() = 0;
};

// A writer for the open file fd, which it writes from offset 0 on, the way given, but does not
// close. While it waits on the disk it calls waiting, when given. Throws std::bad_alloc.
std::unique_ptr<FileWriter> MakeFileWriter(int fd, WriteWay way = {},
                                           WhileWaiting* waiting = nullptr);

// Whether a build's file may be written straight to the disk: only through a ring, since with
// write(2) every write would wait for the disk on the window's thread.
bool MayWriteDirect();

// The way for a file whose system asks these alignments of a write straight to the disk (0:
// it has none): straight there where the line buffers meet them.
WriteWay DirectWay(std::size_t memoryAlign, std::size_t offsetAlign);

// Whether PreferWritePath asked for the plain path: then no call of a build goes through a ring.
bool PlainPathPreferred();

// The calls the writers of later files make: a test's storage, or nullptr for the system's.
void UseStorage(Storage* storage);
Storage& UsedStorage();

// The writers themselves; MakeFileWriter picks one. MakeRingWriter returns nothing where the
// storage has no ring that can write.
std::unique_ptr<FileWriter> MakePlainWriter(int fd, WriteWay way, Storage& storage,
                                            WhileWaiting* waiting);
std::unique_ptr<FileWriter> MakeRingWriter(int fd, WriteWay way, Storage& storage,
                                           WhileWaiting* waiting);

// A ring of io_uring where the system offers it, of overlapped writes and flushes on the
// system's thread pool on Windows; else nothing.
std::unique_ptr<Ring> OpenSystemRing(unsigned entries);

// Puts the line ends of a buffer's kBufferLines lines in place.
void EndLines(char* buffer);

// The longest the window's thread waits on the disk in one call where it can choose.
inline constexpr std::chrono::milliseconds kWaitSlice{20};

// EINTR and EAGAIN are tried again this many times, with a pause growing from kFirstBackOff to
// kLongestBackOff between (about 0.4 s in all), before the build fails with them.
inline constexpr int kMostRetries = 8;
inline constexpr std::chrono::milliseconds kFirstBackOff{5};
inline constexpr std::chrono::milliseconds kLongestBackOff{80};

// Writeback of the file starts every kWritebackStep written, and the build waits whenever more
// than kMostNotOnDisk of it has not reached the disk: a slow disk slows the build rather than
// filling the memory with the file, which would make the kernel stall every write.
inline constexpr std::uint64_t kWritebackStep = 8u << 20;
inline constexpr std::uint64_t kMostNotOnDisk = 32u << 20;

// Whether a call's result, a count or a negative error number, is EINTR or EAGAIN: worth
// another try after a pause.
inline bool WorthRetrying(long long result) { return result == -EINTR || result == -EAGAIN; }

// What both writers share: passes of window events while they wait, and bounded retries.
class Waits {
public:
    Waits(Storage& storage, WhileWaiting* waiting) : storage_(storage), waiting_(waiting) {}

    void Pass() {
        if (waiting_) waiting_->Pass();
    }

    // The pause before the retry-th retry (from 1), with passes of window events in it.
    void BackOff(int retry);

    // Counts one more retry in retries and pauses before it; false, with no pause, once
    // kMostRetries were made.
    bool Again(int& retries) {
        if (++retries > kMostRetries) return false;
        BackOff(retries);
        return true;
    }

    // Runs call, which returns a count or a negative error number, until it gives something else
    // than EINTR or EAGAIN, at most kMostRetries times again; returns what it gave last.
    template <typename Call>
    long long Retried(Call call) {
        int retries = 0;
        for (;;) {
            const long long result = call();
            if (!WorthRetrying(result) || !Again(retries)) return result;
        }
    }

    Storage& storage() { return storage_; }

private:
    Storage& storage_;
    WhileWaiting* waiting_;
};

// A size of the pieces of a blocking call that keeps each call near kWaitSlice: halved after a
// slow call, doubled after a quick one, in whole lines from kLeast to most. It starts small, so
// that not even the first call on a slow disk holds the window long; on a fast disk it reaches
// most within a few calls.
class Pace {
public:
    static constexpr std::size_t kLeast = 16 * kLineBytes;

    explicit Pace(std::size_t most) : most_(most), size_(kLeast) {}
    std::size_t Size() const { return size_; }
    void Took(std::chrono::steady_clock::duration time, std::size_t bytes) {
        if (time > kWaitSlice) {
            size_ = std::max(kLeast, std::min(size_, bytes) / 2 / kLineBytes * kLineBytes);
        } else if (time < kWaitSlice / 4 && bytes == size_) {
            size_ = std::min(most_, size_ * 2);
        }
    }

private:
    std::size_t most_;
    std::size_t size_;
};

}  // namespace byteloom
