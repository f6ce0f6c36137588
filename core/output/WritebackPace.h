#pragma once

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

    protected:
        ~Calls() = default;
    };

    // For the file fd, whose writeback the storage of waits tells.
    WritebackPace(int fd, Waits& waits, Calls& calls) : fd_(fd), waits_(waits), calls_(calls) {}

    // Called after every piece handed over: reached is where everything before has reached the
    // kernel, handed where the writer has handed it up to (the same for a writer whose writes
    // return once done). Returns 0 or an error number.
    // Where starts put their range on the disk, the writer waits only while they lag behind.
    int KeepUp(std::uint64_t reached, std::uint64_t handed);

    // Waits until everything before end, all of which has reached the kernel, is on the disk.
    // Returns 0 or an error number.
    int WaitOnDisk(std::uint64_t end);

    // Everything before this is known to be on the disk.
    std::uint64_t OnDisk() const { return onDisk_; }

private:
    // Counts what a start that came back put on the disk; true once everything before end is.
    bool Reached(std::uint64_t end);

    int fd_;
    Waits& waits_;
    Calls& calls_;
    std::uint64_t started_ = 0;  // its writeback started
    std::uint64_t onDisk_ = 0;   // known to be on the disk
};

}  // namespace byteloom
