#pragma once

#include "Storage.h"

namespace byteloom {

// The system calls by which a build's file is written straight to the disk on Windows, behind
// one face so that a test can put its own in their place and fail any of them. Files are the
// system's handles; each call returns 0 or the system's error code.
class DirectCalls {
public:
    using File = void*;
    virtual ~DirectCalls() = default;

    // What the open file's volume asks of a write that bypasses the system's cache.
    struct Sectors {
        unsigned long logical = 0;     // offsets and sizes must be multiples of it
        unsigned long forSpeed = 0;    // the physical sector, which a write should not split
        unsigned long memoryMask = 0;  // memory must start at a multiple of memoryMask + 1
        bool startsOnPhysical = true;  // the partition starts on a physical sector
    };
    virtual unsigned long LookAtSectors(File file, Sectors& sectors) = 0;
    // Opens the open file once more, with an access, sharing and flags of its own.
    virtual unsigned long Reopen(File file, unsigned long access, unsigned long share,
                                 unsigned long flags, File& opened) = 0;
    virtual void Close(File file) = 0;
};

// The real system's calls, and those the builds make: the system's, or those a test put in
// their place (nullptr gives the system's back).
DirectCalls& SystemDirectCalls();
DirectCalls& UsedDirectCalls();
void UseDirectCalls(DirectCalls* calls);

// How the file open as file is written, chosen once when it is made: straight to the disk
// through direct, a handle of its own, where its volume tells its sectors and they suit the line
// buffers; else through the system's cache, and direct stays nullptr.
WriteWay ChooseWay(DirectCalls& calls, DirectCalls::File file, DirectCalls::File& direct);

// The sharing a build's file is made with: what the handle of its writes straight to the disk
// needs of it, but no deletion, so that no other program can take the file's name.
unsigned long ShareWhileBuilt(bool direct);

// Which handle each call on a build's file goes through. The descriptor holds the file's own
// handle, through the system's cache: the flushes, the name and the marks go through it. While
// the file is written straight to the disk, its writes go through the unbuffered handle handed
// over here, which the writers know only by the descriptor; the ring and the plain storage both
// ask here, so they never disagree.

// The handle the next write of fd goes through; direct tells whether it is the unbuffered one.
DirectCalls::File WriteHandleOf(int fd, bool& direct);
// The file's own handle.
DirectCalls::File FileHandleOf(int fd);
// From now on the writes of fd go through direct, which is closed by LetGoDirect.
void WriteDirectThrough(int fd, DirectCalls::File direct);
// Closes fd's unbuffered handle, if it has one: later writes go through the file's own handle.
// Called with no write of fd in flight, and before fd is closed, renamed or removed.
void LetGoDirect(int fd);

// The C library's error number for a write that failed with the system's error code: one
// straight to the disk that the system refuses for its alignment is EINVAL, as on Linux, so
// that the writers take the cache's way.
int WriteErrnoOf(unsigned long error, bool direct);

}  // namespace byteloom
