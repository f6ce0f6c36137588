#pragma once

#include <cstddef>
#include <cstdint>

#include "FileWriter.h"

namespace byteloom {

// How a writer keeps its file near the disk, written once for both writers: the writeback of
// what was written starts every kWritebackStep, and once more than kMostNotOnDisk is not on the
// disk the writer waits for the oldest part. The writers differ only in how they make the calls
// below: the ring queues them and reaps what comes back, the plain writer calls the storage.
class WritebackPace {
public:
    // The calls on the disk's writeback that each writer makes its own way. Each returns 0 or
    // an error number.
    class Calls {
    public:
        // Starts writing the range back. The request may still be on its way on return: then
        // Sending() says so until Settle(), and no other start is asked for meanwhile.
        virtual int StartWriteback(std::uint64_t offset, std::uint64_t bytes) = 0;
        // Asks for the range to be on the disk, with the error of a failed writeback; it is
        // there once Settle() has returned 0.
        virtual int WaitWriteback(std::uint64_t offset, std::uint64_t bytes) = 0;
        // Whether a request is still on its way, and the wait until none is; a writer whose
        // calls return once done has neither.
        virtual bool Sending() const { return false; }
        virtual int Settle() { return 0; }
        // Whether a start that came back without an error has put its range on the disk, as a
        // flush of the whole file does. The error of a start comes back from the call that
        // meets it, so a start no longer Sending() with the build still going has done so.
        virtual bool StartsPutOnDisk() const { return false; }
        // Drops the page cache's copy of the range, which is on the disk; what becomes of it
        // matters to no build. The request may still be on its way on return, as a start.
        virtual void Drop(std::uint64_t /*offset*/, std::uint64_t /*bytes*/) {}

    protected:
        ~Calls() = default;
    };

    // For the file fd, written the way given, whose writeback the storage of waits tells.
    WritebackPace(int fd, WriteWay way, Waits& waits, Calls& calls)
        : fd_(fd), way_(way), waits_(waits), calls_(calls) {}

    // Whether the file is written straight to the disk: then a write that is done is on the
    // disk, and there is nothing to pace.
    bool Direct() const { return way_.Direct(); }
    // Whether a write of bytes at data to offset may go straight to the disk.
    bool Fits(const char* data, std::size_t bytes, std::uint64_t offset) const {
        const std::size_t align = way_.align;
        return align != 0 && reinterpret_cast<std::uintptr_t>(data) % align == 0 &&
               bytes % align == 0 && offset % align == 0;
    }
    // Where a direct write stopped short: the rest starts back at the last multiple of the
    // alignment, which the memory shares with the offset.
    std::size_t BackToAligned(std::uint64_t offset) const { return offset % way_.align; }
    // The file is written through the page cache from now on: for what cannot be aligned (the
    // last lines, a caller's memory), and where the file system took the flag but refuses the
    // writes. Everything before reached, all of it written straight, is on the disk. Called with
    // no write in flight. 0 or an error number.
    int LeaveDirect(std::uint64_t reached);

    // Called after every piece handed over: reached is where everything before has reached the
    // kernel, handed where the writer has handed it up to (the same for a writer whose writes
    // return once done). Returns 0 or an error number.
    // Where starts put their range on the disk, the writer waits only while they lag behind.
    int KeepUp(std::uint64_t reached, std::uint64_t handed);

    // Waits until everything before end, all of which has reached the kernel, is on the disk.
    // Returns 0 or an error number.
    // With drop, the page cache lets go of what reached the disk.
    int WaitOnDisk(std::uint64_t end, bool drop = false);

    // Everything before this is known to be on the disk.
    std::uint64_t OnDisk() const { return onDisk_; }

private:
    // Counts what a start that came back put on the disk; true once everything before end is.
    bool Reached(std::uint64_t end);

    int fd_;
    WriteWay way_;
    Waits& waits_;
    Calls& calls_;
    std::uint64_t started_ = 0;  // its writeback started
    std::uint64_t onDisk_ = 0;   // known to be on the disk
};

}  // namespace byteloom
