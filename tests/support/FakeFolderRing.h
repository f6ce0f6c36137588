#pragma once

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "FolderCalls_posix.h"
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

    // The held call is one its mount's daemon has taken: no cancel cuts it short.
    bool uncancellable = false;

    // Fails as the kernel's ring can: the next submissions with these errors, the queue kept as
    // liburing keeps it; the next waits with these, and every wait from then on with waitsFail.
    std::deque<int> submitErrors;
    std::deque<int> waitErrors;
    int waitsFail = 0;
    // Where set, those fail only while a call of this kind is queued or in the kernel.
    std::optional<FolderRequest::Kind> failsFor;
    // Asked before each call is made: an error number makes the call fail with it unmade.
    std::function<int(const FolderRequest&)> answer;

    int calls[FolderRequest::kKinds] = {};  // made through a ring, of each kind
    int inFlight = 0;
    int cancels = 0;
    int ringsAlive = 0;
    int ringsGoneWithRequests = 0;  // rings destroyed while a request was still in the kernel
};

// A ring that makes each folder call, a real one, once the call's time has come on the storage's
// clock, and then gives its answer; until then it can be cancelled.
class FakeFolderRing : public Ring {
public:
    explicit FakeFolderRing(FolderStorage& storage) : storage_(storage) { ++storage_.ringsAlive; }
    ~FakeFolderRing() override {
        --storage_.ringsAlive;
        if (std::any_of(inKernel_.begin(), inKernel_.end(),
                        [](const Answer& a) { return !a.done; }))
            ++storage_.ringsGoneWithRequests;
    }
    FakeFolderRing(const FakeFolderRing&) = delete;
    FakeFolderRing& operator=(const FakeFolderRing&) = delete;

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

    bool QueueCancel(std::uint64_t tag, std::uint64_t cancelTag) override {
        queued_.push_back({FolderRequest{}, cancelTag, true, tag});
        return true;
    }

    int Submit() override {
        if (!storage_.submitErrors.empty() && Failing()) {
            const int error = storage_.submitErrors.front();
            storage_.submitErrors.pop_front();
            return error;
        }
        for (const Queued& queued : queued_) {
            if (queued.cancel) {
                Cancel(queued);
                continue;
            }
            const FolderRequest& request = queued.request;
            const int nth = ++storage_.calls[request.kind];
            const bool held = request.kind == storage_.holdKind && nth == storage_.holdNth;
            inKernel_.push_back({queued.tag, request, held && storage_.uncancellable,
                                 storage_.now + (held ? storage_.holdFor : Clock::duration{0})});
            ++storage_.inFlight;
        }
        queued_.clear();
        return 0;
    }

    int Wait(std::chrono::nanoseconds timeout, RingCompletion& completion) override {
        if (!storage_.waitErrors.empty() && Failing()) {
            const int error = storage_.waitErrors.front();
            storage_.waitErrors.pop_front();
            return error;
        }
        if (storage_.waitsFail && Failing()) return storage_.waitsFail;
        const auto ready = std::find_if(inKernel_.begin(), inKernel_.end(), [&](const Answer& a) {
            return a.ready <= storage_.now + timeout;
        });
        if (ready == inKernel_.end()) {
            storage_.now += timeout;
            return 1;
        }
        const Answer answer = *ready;
        inKernel_.erase(ready);
        if (answer.ready > storage_.now) storage_.now = answer.ready;
        int result = answer.result;
        if (!answer.done) {
            --storage_.inFlight;
            result = storage_.answer ? storage_.answer(answer.request) : 0;
            if (result == 0) result = MakeFolderCall(answer.request);
        }
        completion = {answer.tag, result};
        return 0;
    }

private:
    using Clock = FolderStorage::Clock;

    struct Queued {
        FolderRequest request;
        std::uint64_t tag;
        bool cancel = false;
        std::uint64_t cancelled = 0;  // the tag of the request a cancel is for
    };
    // A call in the kernel, made when it is reaped; or an answer already known.
    struct Answer {
        std::uint64_t tag;
        FolderRequest request;
        bool uncancellable = false;
        Clock::time_point ready;
        bool done = false;
        int result = 0;
    };

    bool Failing() const {
        const auto& kind = storage_.failsFor;
        return !kind || std::any_of(queued_.begin(), queued_.end(), [&](const Queued& q) {
            return !q.cancel && q.request.kind == *kind;
        }) || std::any_of(inKernel_.begin(), inKernel_.end(), [&](const Answer& a) {
            return !a.done && a.request.kind == *kind;
        });
    }

    // A call not yet made is cut short; one its daemon has taken goes on.
    void Cancel(const Queued& cancel) {
        ++storage_.cancels;
        int result = -ENOENT;
        for (Answer& answer : inKernel_) {
            if (answer.done || answer.tag != cancel.cancelled) continue;
            if (answer.uncancellable) {
                result = -EALREADY;
                continue;
            }
            answer = {answer.tag, answer.request, false, storage_.now, true, -ECANCELED};
            --storage_.inFlight;
            result = 0;
        }
        inKernel_.push_back({cancel.tag, {}, false, storage_.now, true, result});
    }

    FolderStorage& storage_;
    std::vector<Queued> queued_;
    std::vector<Answer> inKernel_;
};

}  // namespace byteloom::testing
