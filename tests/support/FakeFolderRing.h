#pragma once

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <vector>

#include "Storage.h"

namespace byteloom::testing {

// One call to hold: the nth of its kind (from 1); renamed when the new file has taken the name
// before it. Named for the test's trace.
struct HeldCall {
    const char* name;
    FolderRequest::Kind kind;
    int nth;
    bool renamed;
};

// The storage behind every fake folder ring: a clock the test reads and the rings move, and one
// call the test holds.
struct FolderStorage {
    using Clock = std::chrono::steady_clock;

    Clock::time_point now{};
    bool has = true;  // false: a kernel whose ring makes no folder calls
    // The nth call of this kind (from 1) comes back only after holdFor, as on a stalled mount.
    FolderRequest::Kind holdKind = FolderRequest::kLook;
    int holdNth = 0;
    Clock::duration holdFor{0};
    void Hold(const HeldCall& call, Clock::duration duration) {
        holdKind = call.kind;
        holdNth = call.nth;
        holdFor = duration;
    }

    int calls[FolderRequest::kKinds] = {};  // made through a ring, of each kind
    int inFlight = 0;
};

// A ring that makes each folder call, a real one, when it is handed over, and gives its answer
// once the call's time has come on the storage's clock.
class FakeFolderRing : public Ring {
public:
    explicit FakeFolderRing(FolderStorage& storage) : storage_(storage) {}

    bool QueueWrite(int, const char*, unsigned, std::uint64_t, std::uint64_t) override {
        return false;
    }
    bool QueueWriteback(int, std::uint64_t, std::uint64_t, bool, std::uint64_t) override {
        return false;
    }
    bool QueueSyncData(int, std::uint64_t) override { return false; }

    bool Has(FolderRequest::Kind) const override { return storage_.has; }
    bool QueueFolderCall(const FolderRequest& request, std::uint64_t tag) override {
        if (!storage_.has) return false;
        queued_.push_back({request, tag});
        return true;
    }

    int Submit() override {
        for (const Queued& queued : queued_) {
            const FolderRequest& request = queued.request;
            const int nth = ++storage_.calls[request.kind];
            const bool held = request.kind == storage_.holdKind && nth == storage_.holdNth;
            inKernel_.push_back({queued.tag, Make(request),
                                 storage_.now + (held ? storage_.holdFor : Clock::duration{0})});
            ++storage_.inFlight;
        }
        queued_.clear();
        return 0;
    }

    int Wait(std::chrono::nanoseconds timeout, RingCompletion& completion) override {
        if (inKernel_.empty() || inKernel_.front().ready > storage_.now + timeout) {
            storage_.now += timeout;
            return 1;
        }
        const Answer answer = inKernel_.front();
        inKernel_.erase(inKernel_.begin());
        --storage_.inFlight;
        if (answer.ready > storage_.now) storage_.now = answer.ready;
        completion = {answer.tag, answer.result};
        return 0;
    }

private:
    using Clock = FolderStorage::Clock;

    struct Queued {
        FolderRequest request;
        std::uint64_t tag;
    };
    struct Answer {
        std::uint64_t tag;
        int result;
        Clock::time_point ready;
    };

    static int Result(long result) { return result < 0 ? -errno : static_cast<int>(result); }

    static int Make(const FolderRequest& request) {
        switch (request.kind) {
            case FolderRequest::kLook:
                return Result(::statx(request.at, request.path, request.flags, STATX_BASIC_STATS,
                                      request.seen));
            case FolderRequest::kOpen: {
                open_how how{};
                how.flags = static_cast<std::uint64_t>(request.flags);
                how.mode = request.mode;
                how.resolve = request.resolve;
                return Result(::syscall(SYS_openat2, request.at, request.path, &how, sizeof how));
            }
            case FolderRequest::kLink:
                return Result(
                    ::linkat(request.at, request.path, request.toAt, request.to, request.flags));
            case FolderRequest::kRename:
                return Result(::renameat2(request.at, request.path, request.toAt, request.to,
                                          static_cast<unsigned>(request.flags)));
            case FolderRequest::kUnlink:
                return Result(::unlinkat(request.at, request.path, request.flags));
            case FolderRequest::kSync:
                return Result(::fsync(request.at));
            case FolderRequest::kClose:
                return Result(::close(request.at));
        }
        return -EINVAL;
    }

    FolderStorage& storage_;
    std::vector<Queued> queued_;
    std::vector<Answer> inKernel_;
};

}  // namespace byteloom::testing
