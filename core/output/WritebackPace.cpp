#include "WritebackPace.h"

#include <algorithm>

namespace byteloom {

int WritebackPace::KeepUp(std::uint64_t reached, std::uint64_t handed) {
    if (Direct()) return 0;
    // Only what has reached the kernel can be written back; a start still on its way covers
    // what came before it.
    if (!calls_.Sending() && reached - started_ >= kWritebackStep) {
        if (const int error = calls_.StartWriteback(started_, reached - started_)) return error;
        started_ = reached;
    }
    Reached(0);
    if (handed - onDisk_ <= kMostNotOnDisk + kWritebackStep) return 0;
    return WaitOnDisk(handed - kMostNotOnDisk, true);
}

// The kernel writes a file back in pieces of several MiB, and a wait for even one page of such
// a piece lasts until all of it is on the disk (2 s at 4 MB/s). So where the kernel tells what
// it is still writing back, the window's thread sleeps kWaitSlice at a time with the window's
// events between, and asks for the wait only then: it returns at once, with the error of a
// failed writeback. On the ring that also leaves no long request in flight should the build
// stop (a stopped build waits for its requests, and the kernel cannot cut a wait short).
int WritebackPace::WaitOnDisk(std::uint64_t end, bool drop) {
    // Straight to the disk, what has reached the kernel is on the disk.
    if (Direct()) {
        onDisk_ = std::max(onDisk_, end);
        return calls_.Settle();
    }
    if (Reached(end)) return 0;
    if (const int error = calls_.Settle()) return error;
    if (Reached(end)) return 0;
    if (started_ < end) {
        if (const int error = calls_.StartWriteback(started_, end - started_)) return error;
        started_ = end;
        if (const int error = calls_.Settle()) return error;
        if (Reached(end)) return 0;
    }
    Storage& storage = waits_.storage();
    while (storage.WritebackUnderway(fd_, onDisk_, end - onDisk_) > 0) {
        storage.Sleep(kWaitSlice);
        waits_.Pass();
    }
    if (const int error = calls_.WaitWriteback(onDisk_, end - onDisk_)) return error;
    if (const int error = calls_.Settle()) return error;
    // Then the page cache keeps no more of the file than is not yet on the disk. Not before
    // the last sync, which a drop just before made take a hundred times as long (0.5 s for
    // 32 MiB on a disk of 4 MB/s): the writer drops the whole file after it.
    if (drop) calls_.Drop(onDisk_, end - onDisk_);
    onDisk_ = end;
    return 0;
}

int WritebackPace::LeaveDirect(std::uint64_t reached) {
    const int left = waits_.storage().LeaveDirect(fd_);
    if (left != 0) return -left;
    way_.align = 0;
    started_ = onDisk_ = reached;
    return 0;
}

bool WritebackPace::Reached(std::uint64_t end) {
    if (calls_.StartsPutOnDisk() && !calls_.Sending()) onDisk_ = std::max(onDisk_, started_);
    return onDisk_ >= end;
}

}  // namespace byteloom
