#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Replace_posix.h"
#include "Storage.h"
#include "output/WhileWaiting.h"

namespace byteloom {

// The folder calls of a build, each made as a request: by the kernel through a ring where it has
// the call, so that storage that has stopped answering (a stalled network or FUSE mount) holds
// the build and not the window, and else by a ring of plain calls on this thread, so that every
// call and each of its fallbacks is written once. Each request is handed over and waited for
// kWaitSlice at a time, with waiting's passes of window events between, as the writers wait. A
// pass that throws (Exit) is let through once the call in flight is back, without further passes,
// and closes every descriptor these calls made and did not close: one object serves one step of a
// build, which keeps none of them when it is stopped.
class RingFolderCalls : public FolderCalls {
public:
    // ring may be nothing (every call is then plain); waiting may be nullptr, for calls that
    // pass no events.
    RingFolderCalls(std::unique_ptr<Ring> ring, WhileWaiting* waiting);
    ~RingFolderCalls() override;
    RingFolderCalls(const RingFolderCalls&) = delete;
    RingFolderCalls& operator=(const RingFolderCalls&) = delete;

    // The hold of a name has no request of any ring: a plain call.
    int HoldName(const struct stat& folder, const std::string& name) override;
    int List(int folder, std::vector<std::string>& names) override;
    int Look(int folder, const std::string& name, struct stat& seen) override;
    int LookAt(int fd, struct stat& seen) override;
    // The alignments the open file fd asks of a write straight to the disk, both 0 where its
    // file system takes none. 0 or a negative error number.
    int DirectAlignment(int fd, std::size_t& memory, std::size_t& offset);
    // Gives the open file fd its size and its blocks on the disk from the start: 0 or a negative
    // error number.
    int Allocate(int fd, std::uint64_t bytes);
    // What the path leads to, through links.
    int LookThroughLinks(const std::string& path, struct stat& seen);
    int CreateUnnamed(int folder) override;
    int CreateNamed(int folder, const std::string& name) override;
    int Link(int fd, int folder, const std::string& name) override;
    int Hold(int folder, const std::string& name) override;
    int Rename(int folder, const std::string& from, const std::string& to, bool replace) override;
    int Unlink(int folder, const std::string& name) override;
    int SyncFolder(int folder) override;
    void Close(int fd) override;
    // Closes fd: the close's result.
    int Closed(int fd);
    // The same with no passes of window events, as a destructor must.
    int CloseWithoutPasses(int fd);
    void LetGo(int held, std::int64_t bytes) override;

    // openat2(at, path) with these flags and RESOLVE_ flags (openat without them): a descriptor
    // or a negative error number (-ENOSYS where the kernel has no openat2 and resolve is set).
    int Open(int at, const std::string& path, int flags, std::uint64_t resolve = 0);

private:
    // What the request in flight reads and fills; it is the request's until it is back.
    struct Memory {
        std::string path, to;
        struct statx seen;
    };

    // Makes the call and returns its result: through the kernel's ring where it can, else
    // through the ring of plain calls.
    int Call(const FolderRequest& request);
    // Hands the queued request to the ring, EINTR and EAGAIN tried again after a pause; false
    // when it was refused.
    bool Submit(Ring& ring);
    // Waits for the request in flight, with passes or without; its result. Where the ring keeps
    // failing to tell, the request is cancelled and waited for again; a ring that cannot tell
    // even then is kept for good with the request's memory, and the wait's error returned.
    int Settle(Ring& ring, bool passes);
    // A look at memory_->path from at.
    int Statx(int at, int flags, struct stat& seen);
    // The same, with what it saw left in memory, the memory the request filled (which is no
    // longer memory_ where the ring was given up on with the request in it).
    int Statx(int at, int flags, std::shared_ptr<Memory>& memory);
    int Made(int fd);
    void Forget(int fd);
    // Closes every descriptor made and not closed, through the ring, with no more passes: the
    // step is stopped.
    void CloseMade();
    // Locks the new file fd, which was made, in a helper process.
    int Locked(int fd);

    WhileWaiting* waiting_;
    std::vector<int> made_;  // the descriptors made and not closed
    std::shared_ptr<Memory> memory_;
    std::unique_ptr<Ring> ring_;
    std::unique_ptr<Ring> plain_;
    Ring* inFlight_ = nullptr;  // the ring of the request in flight
    bool broken_ = false;       // a request may be left in the kernel's ring: no more go there
};

// A ring for the folder calls of one step of a build, or nothing where the system has none.
std::unique_ptr<Ring> OpenFolderRing();

// For tests: where the rings of OpenFolderRing come from; nothing for the system's.
void UseFolderRings(std::function<std::unique_ptr<Ring>()> open);

}  // namespace byteloom
