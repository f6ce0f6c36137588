// The writeback pace that both writers share, over calls that fail the ways a writer's can: the
// order of its calls, the bound it keeps, and what an error leaves behind.
#include <gtest/gtest.h>

#include <cerrno>
#include <deque>
#include <string>
#include <vector>

#include "WritebackPace.h"

namespace byteloom {
namespace {

constexpr std::uint64_t kMiB = 1u << 20;

int Next(std::deque<int>& results) {
    if (results.empty()) return 0;
    const int next = results.front();
    results.pop_front();
    return next;
}

// Notes every call, in MiB, into one log.
struct Log {
    std::string text;
    void Add(const std::string& entry) { text += (text.empty() ? "" : "; ") + entry; }
    void Add(const char* call, std::uint64_t offset, std::uint64_t bytes) {
        Add(std::string(call) + " " + std::to_string(offset / kMiB) + "+" +
            std::to_string(bytes / kMiB));
    }
};

// A kernel that tells, for the next asks, whether the range is still being written back: 1, 0,
// or a negative error number where it cannot tell. Only that, the clock and sleeps are the pace's.
class TellingStorage : public Storage {
public:
    explicit TellingStorage(Log& log) : log_(log) {}
    std::deque<int> underway;

    int WritebackUnderway(int, std::uint64_t offset, std::uint64_t bytes) override {
        log_.Add("underway", offset, bytes);
        return Next(underway);
    }
    void Sleep(Clock::duration duration) override {
        now_ += duration;
        log_.Add(duration == kWaitSlice ? "sleep a slice" : "sleep otherwise");
    }
    Clock::time_point Now() override { return now_; }

    long long Write(int, const char*, std::size_t, std::uint64_t) override { return Unused(); }
    int Writeback(int, std::uint64_t, std::uint64_t, bool) override { return Unused(); }
    int SyncData(int) override { return Unused(); }
    int LeaveDirect(int) override { return Unused(); }
    int Drop(int, std::uint64_t, std::uint64_t) override { return Unused(); }
    std::unique_ptr<Ring> OpenRing(unsigned) override {
        Unused();
        return nullptr;
    }

private:
    int Unused() {
        ADD_FAILURE() << "the pace makes this call through its writer";
        return -EIO;
    }

    Log& log_;
    Clock::time_point now_{};
};

struct LoggedPasses : WhileWaiting {
    explicit LoggedPasses(Log& log) : log(log) {}
    void Pass() override { log.Add("pass"); }
    Log& log;
};

// A writer's calls. With sending, a start stays on its way until the next Settle, as on the
// ring; each call fails with the next of its errors.
class FakeCalls : public WritebackPace::Calls {
public:
    explicit FakeCalls(Log& log) : log_(log) {}
    bool sending = false;
    std::deque<int> startErrors, waitErrors, settleErrors;

    int StartWriteback(std::uint64_t offset, std::uint64_t bytes) override {
        log_.Add("start", offset, bytes);
        const int error = Next(startErrors);
        onItsWay_ = sending && !error;
        return error;
    }
    int WaitWriteback(std::uint64_t offset, std::uint64_t bytes) override {
        log_.Add("wait", offset, bytes);
        return Next(waitErrors);
    }
    bool Sending() const override { return onItsWay_; }
    int Settle() override {
        log_.Add("settle");
        onItsWay_ = false;
        return Next(settleErrors);
    }

private:
    Log& log_;
    bool onItsWay_ = false;
};

// A call of the pace, in MiB: KeepUp(reached, handed), or WaitOnDisk(end) when handed is 0.
struct Step {
    std::uint64_t reached, handed;
    int error = 0;  // what it must return
};
Step KeepUp(std::uint64_t reached, std::uint64_t handed, int error = 0) {
    return {reached * kMiB, handed * kMiB, error};
}
Step WaitOnDisk(std::uint64_t end, int error = 0) { return {end * kMiB, 0, error}; }

struct PaceCase {
    const char* name;
    std::vector<Step> steps;
    std::string calls;  // what the pace asked, in order
    std::uint64_t onDisk;
    bool sending = false;
    std::deque<int> underway{}, startErrors{}, waitErrors{}, settleErrors{};
};

TEST(WritebackPace, OneTableOfCallsAndFailures) {
    static_assert(kWritebackStep == 8 * kMiB && kMostNotOnDisk == 32 * kMiB, "the table's MiB");
    const std::vector<PaceCase> cases = {
        {"a start every step, from where the last one ended",
         {KeepUp(7, 7), KeepUp(8, 8), KeepUp(15, 15), KeepUp(17, 17)},
         "start 0+8; start 8+9",
         0},
        {"only what reached the kernel is started, though more is handed",
         {KeepUp(6, 10), KeepUp(8, 12)},
         "start 0+8",
         0},
        {"no second start while one is on its way; the wait settles it first",
         {KeepUp(8, 8), KeepUp(16, 16), WaitOnDisk(16)},
         "start 0+8; settle; start 8+8; settle; underway 0+16; wait 0+16; settle",
         16,
         true},
        {"once more than the bound and a step is not on the disk, the oldest part is waited for",
         {KeepUp(40, 40), KeepUp(41, 41)},
         "start 0+40; settle; underway 0+9; wait 0+9; settle",
         9},
        {"the bound counts what is handed, in the kernel or not",
         {KeepUp(0, 41)},
         "settle; start 0+9; settle; underway 0+9; wait 0+9; settle",
         9},
        {"a range still written back: a slice at a time with passes, then the wait",
         {WaitOnDisk(4)},
         "settle; start 0+4; settle; underway 0+4; sleep a slice; pass; underway 0+4; sleep a "
         "slice; pass; underway 0+4; wait 0+4; settle",
         4,
         false,
         {1, 1, 0}},
        {"a kernel that cannot tell: the wait at once",
         {WaitOnDisk(4)},
         "settle; start 0+4; settle; underway 0+4; wait 0+4; settle",
         4,
         false,
         {-ENOSYS}},
        {"nothing to wait for asks nothing",
         {WaitOnDisk(0), KeepUp(8, 8), WaitOnDisk(3), WaitOnDisk(2)},
         "start 0+8; settle; underway 0+3; wait 0+3; settle",
         3},
        {"a failed start comes back and is asked again from the same place",
         {KeepUp(8, 8, EIO), KeepUp(9, 9)},
         "start 0+8; start 0+9",
         0,
         false,
         {},
         {EIO}},
        {"a failed start before a wait leaves nothing on the disk",
         {WaitOnDisk(4, ENOSPC), WaitOnDisk(4)},
         "settle; start 0+4; settle; start 0+4; settle; underway 0+4; wait 0+4; settle",
         4,
         false,
         {},
         {ENOSPC}},
        {"a failed wait leaves the range to wait for again",
         {KeepUp(8, 8), WaitOnDisk(8, EIO), WaitOnDisk(8)},
         "start 0+8; settle; underway 0+8; wait 0+8; settle; underway 0+8; wait 0+8; settle",
         8,
         false,
         {},
         {},
         {EIO}},
        {"a request that fails while it settles fails the wait",
         {WaitOnDisk(4, EBADF)},
         "settle",
         0,
         false,
         {},
         {},
         {},
         {EBADF}},
        {"a wait whose request fails while it settles puts nothing on the disk",
         {WaitOnDisk(4, EIO)},
         "settle; start 0+4; settle; underway 0+4; wait 0+4; settle",
         0,
         false,
         {},
         {},
         {},
         {0, 0, EIO}},
    };
    for (const PaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        Log log;
        TellingStorage storage(log);
        storage.underway = c.underway;
        LoggedPasses passes(log);
        Waits waits(storage, &passes);
        FakeCalls calls(log);
        calls.sending = c.sending;
        calls.startErrors = c.startErrors;
        calls.waitErrors = c.waitErrors;
        calls.settleErrors = c.settleErrors;
        WritebackPace pace(3, {}, waits, calls);
        for (const Step& step : c.steps) {
            const int error = step.handed == 0 ? pace.WaitOnDisk(step.reached)
                                               : pace.KeepUp(step.reached, step.handed);
            EXPECT_EQ(error, step.error);
        }
        EXPECT_EQ(log.text, c.calls);
        EXPECT_EQ(pace.OnDisk(), c.onDisk * kMiB);
    }
}

}  // namespace
}  // namespace byteloom
