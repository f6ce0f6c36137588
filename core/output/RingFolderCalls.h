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

// The folder calls of a build made by the kernel through a ring, so that storage that has
// stopped answering (a stalled network or FUSE mount) holds the build and not the window: each
// call is handed over and waited for kWaitSlice at a time, with waiting's passes of window events
// between, as the writers wait. A pass that throws (Exit) is let through once the call in flight
// is back, without further passes, and closes every descriptor these calls made and did not
// close: one object serves one step of a build, which keeps none of them when it is stopped.
// Without a ring, and for the calls the running kernel's ring lacks, the plain calls are made on
// this thread: then a stalled call holds the window.
class RingFolderCalls : public FolderCalls {
public:
    // ring may be nothing; waiting may be nullptr, for calls that pass no events.
    RingFolderCalls(std::unique_ptr<Ring> ring, WhileWaiting* waiting,
                    FolderCalls& plain = SystemFolderCalls());
    ~RingFolderCalls() override;
    RingFolderCalls(const RingFolderCalls&) = delete;
    RingFolderCalls& operator=(const RingFolderCalls&) = delete;

    // The hold of a name has no request of the ring: plain.
    int HoldName(const struct stat& folder, const std::string& name) override;
    int List(int folder, std::vector<std::string>& names) override;
    int Look(int folder, const std::string& name, struct stat& seen) override;
    int LookAt(int fd, struct stat& seen) override;
    int CreateUnnamed(int folder) override;
    int CreateNamed(int folder, const std::string& name) override;
    int Link(int fd, int folder, const std::string& name) override;
    int Hold(int folder, const std::string& name) override;
    int Rename(int folder, const std::string& from, const std::string& to, bool replace) override;
    int Unlink(int folder, const std::string& name) override;
    int SyncFolder(int folder) override;
    void Close(int fd) override;
    void LetGo(int held, std::int64_t bytes) override;

    // openat2(at, path) with these flags and RESOLVE_ flags: a descriptor or a negative error
    // number (-ENOSYS where neither the ring nor the kernel has openat2 and resolve is set).
    int Open(int at, const std::string& path, int flags, std::uint64_t resolve = 0);

private:
    // What the request in flight reads and fills; it is the request's until it is back.
    struct Memory {
        std::string path, to;
        struct statx seen;
    };

    // Makes the call through the ring and returns its result; or returns 0 with through false
    // where the ring cannot make it, for the caller to make the plain call.
    int Call(FolderRequest request, bool& through);
    // Hands the queued request to the kernel, EINTR and EAGAIN tried again after a pause.
    int Submit();
    // Waits for the request in flight, with passes or without; its result. Where the ring keeps
    // failing to tell, the request is cancelled and waited for again; a ring that cannot tell
    // even then is kept for good with the request's memory, and the wait's error returned.
    int Settle(bool passes);
    // A look at memory_->path from at, as Call.
    int Statx(int at, int flags, struct stat& seen, bool& through);
    int Made(int fd);
    void Forget(int fd);

    WhileWaiting* waiting_;
    FolderCalls& plain_;
    std::vector<int> made_;  // the descriptors made and not closed
    std::shared_ptr<Memory> memory_;
    std::unique_ptr<Ring> ring_;
    bool inFlight_ = false;
    bool broken_ = false;  // a request may be left in it: no more are made
};

// A ring for the folder calls of one step of a build, or nothing where the system has none.
std::unique_ptr<Ring> OpenFolderRing();

// For tests: where the rings of OpenFolderRing come from; nothing for the system's.
void UseFolderRings(std::function<std::unique_ptr<Ring>()> open);

}  // namespace byteloom
