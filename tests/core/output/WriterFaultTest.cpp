// Both writers on a small fake file system: every result a disk can give, on a clock the test
// moves, so that faults, slow disks and stalls are reached without a real one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "FileWriter.h"

namespace byteloom {
namespace {

using namespace std::chrono_literals;
using Clock = Storage::Clock;

constexpr std::size_t kMiB = 1u << 20;

// What one call or request of the fake brings.
struct Outcome {
    int error = 0;             // fails with this error number
    std::size_t shortBy = 0;   // writes this many bytes less than asked
    bool nothing = false;      // writes 0 bytes
    Clock::duration takes{0};  // and takes this long, on top of the disk's speed
};

Outcome Failing(int error) { return {.error = error}; }
std::deque<Outcome> Times(int count, Outcome outcome) {
    return std::deque<Outcome>(static_cast<std::size_t>(count), outcome);
}

class FakeRing;

// One file on a disk whose every answer the test sets: the outcomes of the next writes,
// waited writebacks and syncs (after them every call succeeds), and the disk's speed.
class FakeStorage : public Storage {
public:
    std::deque<Outcome> writes, writebacks, syncs;
    Clock::duration perMiB{0};           // how long writing a MiB takes
    Clock::duration writebackPerMiB{0};  // and writing it back to the disk
    int submitFailsFrom = 0;             // the ring's submissions fail from this one on (from 1)
    int submitFailsFor = 0;              // for this many; 0: for good
    int submitError = 0;
    int waitsFail = 0;           // the ring's next waits fail with this error number:
    int waitFailures = 0;        // this many of them, or every one from now on for -1
    bool uncancellable = false;  // a cancel cuts nothing short
    int cancels = 0;
    int ringsAlive = 0;
    int ringsGoneWithRequests = 0;  // rings destroyed while a request was in the kernel
    bool tellsWriteback = true;     // false: a kernel without cachestat
    // Every writeback flushes the whole file, as on Windows: a start waits for the disk too,
    // fails as a waited one can, and no cancel cuts it short.
    bool flushesWholeFile = false;
    int writesDuringFlush = 0;  // writes handed over while a flush was in flight
    int flushes = 0;
    // Writes straight to the disk, as the file was opened, until LeaveDirect: each must be
    // aligned to this, or it is refused with EINVAL, as the kernel refuses it.
    std::size_t directAlign = 0;
    bool refusesDirect = false;      // the file system took the flag, but refuses every such write
    int leaves = 0;                  // LeaveDirect calls
    int leftWithWritesInFlight = 0;  // of them, made while a write was in flight
    int refusedWrites = 0;           // writes refused with EINVAL for the way they were made
    std::vector<bool> cached;        // by page: in the page cache
    std::size_t mostCached = 0;      // the most pages of the file the page cache held

    std::string file;
    Clock::time_point now{};
    Clock::duration slept{0};
    int writeCalls = 0;
    int writesHanded = 0;  // write calls made, or write requests handed to the ring
    int submits = 0;
    int inFlight = 0;
    int mostWritesInFlight = 0;
    std::uint64_t startedTo = 0;        // everything before it is being written back
    Clock::time_point writtenBackAt{};  // when that is done
    std::uint64_t onDisk = 0;           // everything before it is on the disk
    std::uint64_t mostAhead = 0;        // the most written that was not yet on the disk
    bool synced = false;

    Outcome Next(std::deque<Outcome>& outcomes) {
        if (outcomes.empty()) return {};
        const Outcome next = outcomes.front();
        outcomes.pop_front();
        return next;
    }
    // A write straight to the disk takes the disk's time as well.
    Clock::duration Takes(const Outcome& outcome, std::size_t bytes) const {
        return outcome.takes + (perMiB + (directAlign ? writebackPerMiB : Clock::duration{0})) *
                                   static_cast<long long>(bytes) / static_cast<long long>(kMiB);
    }

    // The write itself, done at the moment the kernel would read the caller's memory.
    long long Apply(const char* data, std::size_t bytes, std::uint64_t offset,
                    const Outcome& outcome) {
        ++writeCalls;
        const bool direct = directAlign != 0;
        if (direct && (refusesDirect || reinterpret_cast<std::uintptr_t>(data) % directAlign ||
                       bytes % directAlign || offset % directAlign)) {
            ++refusedWrites;
            return -EINVAL;
        }
        if (outcome.error) return -outcome.error;
        if (outcome.nothing) return 0;
        const std::size_t written = bytes - std::min(outcome.shortBy, bytes - 1);
        if (file.size() < offset + written) file.resize(offset + written);
        std::memcpy(&file[offset], data, written);
        if (direct && offset <= onDisk) {
            onDisk = std::max<std::uint64_t>(onDisk, offset + written);
            startedTo = std::max(startedTo, onDisk);
        } else if (!direct) {
            Cache(offset, written, true);
        }
        mostAhead = std::max<std::uint64_t>(
            mostAhead, offset + written - std::min<std::uint64_t>(onDisk, offset + written));
        return static_cast<long long>(written);
    }
    void Cache(std::uint64_t offset, std::uint64_t bytes, bool in) {
        const std::uint64_t end = bytes == 0 ? file.size() : offset + bytes;
        if (cached.size() < (end + 4095) / 4096) cached.resize((end + 4095) / 4096);
        for (std::uint64_t page = offset / 4096; page * 4096 < end; ++page) {
            // Only whole pages on the disk leave the cache.
            if (!in && (page * 4096 < offset || (page + 1) * 4096 > end)) continue;
            cached[page] = in;
        }
        mostCached = std::max<std::size_t>(mostCached, CachedPages());
    }
    std::size_t CachedPages() const {
        return static_cast<std::size_t>(std::count(cached.begin(), cached.end(), true));
    }
    int Drop(int, std::uint64_t offset, std::uint64_t bytes) override {
        Cache(offset, bytes, false);
        if (bytes == 0 && !cached.empty() && file.size() % 4096 != 0) cached.back() = false;
        return 0;
    }
    int LeaveDirect(int) override {
        ++leaves;
        if (inFlight > 0) ++leftWithWritesInFlight;
        directAlign = 0;
        return 0;
    }
    int ApplyWriteback(std::uint64_t offset, std::uint64_t bytes, const Outcome& outcome) {
        if (outcome.error) return -outcome.error;
        onDisk = std::max(onDisk, offset + bytes);
        return 0;
    }
    int ApplySync(const Outcome& outcome) {
        if (outcome.error) return -outcome.error;
        onDisk = file.size();
        synced = true;
        waitFailures = waitsFailOnceSynced;
        return 0;
    }
    int waitsFailOnceSynced = 0;  // this many waits fail, with waitsFail, once the data is synced

    long long Write(int, const char* data, std::size_t bytes, std::uint64_t offset) override {
        ++writesHanded;
        const Outcome outcome = Next(writes);
        now = Done(outcome, bytes);
        return Apply(data, bytes, offset, outcome);
    }
    // When a write handed over now is done. Straight to the disk it waits for the disk, which
    // takes one write at a time.
    Clock::time_point Done(const Outcome& outcome, std::size_t bytes) {
        if (!directAlign) return now + Takes(outcome, bytes);
        writtenBackAt = std::max(now, writtenBackAt) + Takes(outcome, bytes);
        return writtenBackAt;
    }
    // The disk writes back what it was asked to, in order, at its speed.
    void StartWriteback(std::uint64_t offset, std::uint64_t bytes) {
        if (offset + bytes <= startedTo) return;
        writtenBackAt = std::max(now, writtenBackAt) +
                        writebackPerMiB * static_cast<long long>(offset + bytes - startedTo) /
                            static_cast<long long>(kMiB);
        startedTo = offset + bytes;
    }
    Clock::time_point WrittenBack(const Outcome& outcome) const {
        return std::max(now, writtenBackAt) + outcome.takes;
    }

    int Writeback(int, std::uint64_t offset, std::uint64_t bytes, bool wait) override {
        StartWriteback(offset, bytes);
        if (!wait) return 0;
        const Outcome outcome = Next(writebacks);
        now = WrittenBack(outcome);
        return ApplyWriteback(offset, bytes, outcome);
    }
    int WritebackUnderway(int, std::uint64_t, std::uint64_t) override {
        if (!tellsWriteback) return -ENOSYS;
        return now < writtenBackAt ? 1 : 0;
    }
    int SyncData(int) override {
        StartWriteback(0, file.size());
        const Outcome outcome = Next(syncs);
        now = WrittenBack(outcome);
        return ApplySync(outcome);
    }
    std::unique_ptr<Ring> OpenRing(unsigned entries) override;
    Clock::time_point Now() override { return now; }
    void Sleep(Clock::duration duration) override {
        now += duration;
        slept += duration;
    }
};

// The ring of the fake: a request is done when its time has come, in the order they come.
class FakeRing : public Ring {
public:
    FakeRing(FakeStorage& storage, unsigned entries) : storage_(storage), entries_(entries) {
        ++storage_.ringsAlive;
    }
    ~FakeRing() override {
        --storage_.ringsAlive;
        if (storage_.inFlight > 0) ++storage_.ringsGoneWithRequests;
    }
    FakeRing(const FakeRing&) = delete;
    FakeRing& operator=(const FakeRing&) = delete;

    bool FlushesWholeFile() const override { return storage_.flushesWholeFile; }

    bool QueueCancel(std::uint64_t tag, std::uint64_t cancelTag) override {
        if (storage_.flushesWholeFile) {
            const auto target =
                std::find_if(inKernel_.begin(), inKernel_.end(),
                             [&](const Request& r) { return r.tag == tag && !r.cancel; });
            if (target != inKernel_.end() && target->kind != Request::kWrite) return false;
        }
        Request cancel{Request::kWrite, nullptr, 0, tag, false, cancelTag};
        cancel.cancel = true;
        queued_.push_back(cancel);
        return true;
    }

    bool QueueWrite(int, const char* data, unsigned bytes, std::uint64_t offset,
                    std::uint64_t tag) override {
        return Queue({Request::kWrite, data, bytes, offset, false, tag});
    }
    bool QueueWriteback(int, std::uint64_t offset, std::uint64_t bytes, bool wait,
                        std::uint64_t tag) override {
        return Queue(
            {Request::kWriteback, nullptr, static_cast<unsigned>(bytes), offset, wait, tag});
    }
    bool QueueSyncData(int, std::uint64_t tag) override {
        return Queue({Request::kSync, nullptr, 0, 0, false, tag});
    }
    bool QueueDrop(int, std::uint64_t offset, std::uint64_t bytes, std::uint64_t tag) override {
        if (storage_.flushesWholeFile) return false;  // Windows has no such request
        return Queue({Request::kDrop, nullptr, static_cast<unsigned>(bytes), offset, false, tag});
    }

    int Submit() override {
        // A refused submission keeps its queue, as liburing does: the next one hands it over.
        if (storage_.submitFailsFrom > 0 && ++storage_.submits >= storage_.submitFailsFrom &&
            (storage_.submitFailsFor == 0 ||
             storage_.submits < storage_.submitFailsFrom + storage_.submitFailsFor)) {
            return -storage_.submitError;
        }

        for (Request& request : queued_) {
            if (request.cancel) {
                ++storage_.cancels;
                const auto found = std::find_if(
                    inKernel_.begin(), inKernel_.end(),
                    [&](const Request& r) { return r.tag == request.offset && !r.cancel; });
                // A write the disk holds cannot be cut short; one still waiting for its turn can.
                if (found != inKernel_.end() && !storage_.uncancellable) {
                    found->outcome = Failing(ECANCELED);
                    found->ready = storage_.now;
                }
                request.ready = storage_.now;
                inKernel_.push_back(request);
                continue;
            }
            if (request.kind == Request::kDrop) {
                request.ready = storage_.now;
                inKernel_.push_back(request);
                ++storage_.inFlight;
                continue;
            }
            const bool flush = request.kind == Request::kWriteback && storage_.flushesWholeFile;
            std::deque<Outcome>& outcomes = request.kind == Request::kWrite  ? storage_.writes
                                            : request.kind == Request::kSync ? storage_.syncs
                                            : request.wait || flush          ? storage_.writebacks
                                                                             : none_;
            request.outcome = storage_.Next(outcomes);
            if (flush) {
                // What is written when the flush starts, and no more, is on the disk after it.
                request.offset = 0;
                request.bytes = static_cast<unsigned>(storage_.file.size());
                request.wait = true;
                ++storage_.flushes;
                storage_.StartWriteback(0, storage_.file.size());
                request.ready = storage_.WrittenBack(request.outcome);
            } else if (request.kind == Request::kWrite) {
                ++storage_.writesHanded;
                if (FlushInFlight()) ++storage_.writesDuringFlush;
                request.ready = storage_.Done(request.outcome, request.bytes);
            } else {
                if (request.kind == Request::kSync) {
                    storage_.StartWriteback(0, storage_.file.size());
                } else {
                    storage_.StartWriteback(request.offset, request.bytes);
                }
                request.ready = request.kind == Request::kWriteback && !request.wait
                                    ? storage_.now
                                    : storage_.WrittenBack(request.outcome);
            }
            inKernel_.push_back(request);
            ++storage_.inFlight;
            if (request.kind == Request::kWrite) {
                storage_.mostWritesInFlight =
                    std::max(storage_.mostWritesInFlight,
                             static_cast<int>(std::count_if(
                                 inKernel_.begin(), inKernel_.end(),
                                 [](const Request& r) { return r.kind == Request::kWrite; })));
            }
        }
        queued_.clear();
        return 0;
    }

    int Wait(std::chrono::nanoseconds timeout, RingCompletion& completion) override {
        if (storage_.waitFailures != 0) {
            if (storage_.waitFailures > 0) --storage_.waitFailures;
            return storage_.waitsFail;
        }
        const auto first =
            std::min_element(inKernel_.begin(), inKernel_.end(),
                             [](const Request& a, const Request& b) { return a.ready < b.ready; });
        if (first == inKernel_.end() || first->ready > storage_.now + timeout) {
            storage_.now += timeout;
            return 1;
        }
        const Request request = *first;
        inKernel_.erase(first);
        storage_.now = std::max(storage_.now, request.ready);
        if (request.cancel) {
            completion = {request.tag, 0};
            return 0;
        }
        --storage_.inFlight;
        long long result = 0;
        switch (request.kind) {
            case Request::kWrite:
                result =
                    storage_.Apply(request.data, request.bytes, request.offset, request.outcome);
                break;
            case Request::kWriteback:
                result = request.wait ? storage_.ApplyWriteback(request.offset, request.bytes,
                                                                request.outcome)
                                      : 0;
                break;
            case Request::kSync:
                result = storage_.ApplySync(request.outcome);
                break;
            case Request::kDrop:
                result = storage_.Drop(0, request.offset, request.bytes);
                break;
        }
        completion = {request.tag, static_cast<int>(result)};
        return 0;
    }

private:
    bool FlushInFlight() const {
        return storage_.flushesWholeFile &&
               std::any_of(inKernel_.begin(), inKernel_.end(),
                           [](const Request& r) { return !r.cancel && r.kind != Request::kWrite; });
    }

    struct Request {
        enum Kind { kWrite, kWriteback, kSync, kDrop } kind;
        const char* data;
        unsigned bytes;
        std::uint64_t offset;
        bool wait;
        std::uint64_t tag;
        Outcome outcome{};
        Clock::time_point ready{};
        bool cancel = false;  // cuts short the request whose tag is in offset
    };

    bool Queue(const Request& request) {
        if (queued_.size() + inKernel_.size() >= entries_) return false;
        queued_.push_back(request);
        return true;
    }

    FakeStorage& storage_;
    unsigned entries_;
    std::vector<Request> queued_, inKernel_;
    std::deque<Outcome> none_;
};

std::unique_ptr<Ring> FakeStorage::OpenRing(unsigned entries) {
    return std::make_unique<FakeRing>(*this, entries);
}

// Records when the window was let handle its events; onPass may stop the build by throwing.
struct RecordedPasses : WhileWaiting {
    explicit RecordedPasses(FakeStorage& storage) : storage(storage) {}
    void Pass() override {
        at.push_back(storage.now);
        if (onPass) onPass(static_cast<int>(at.size()));
    }
    // The longest time the window went without a pass, from `from` on.
    Clock::duration LongestGap(Clock::time_point from) const {
        Clock::duration longest{0};
        Clock::time_point last = from;
        for (const auto pass : at) {
            if (pass < from) continue;
            longest = std::max(longest, pass - last);
            last = pass;
        }
        return std::max(longest, storage.now - last);
    }

    FakeStorage& storage;
    std::vector<Clock::time_point> at;
    std::function<void(int pass)> onPass;
};

struct Stop {};

// The ring of Windows is one whose writebacks are flushes of the whole file. Each is tried
// through the page cache and straight to the disk, in blocks of 4096 bytes.
enum class Path { kRing, kFlushingRing, kPlain, kDirectRing, kDirectFlushingRing, kDirectPlain };

bool OnRing(Path path) { return path != Path::kPlain && path != Path::kDirectPlain; }
bool Direct(Path path) { return path >= Path::kDirectRing; }
bool Flushing(Path path) {
    return path == Path::kFlushingRing || path == Path::kDirectFlushingRing;
}

std::unique_ptr<FileWriter> MakeWriter(Path path, FakeStorage& storage, WhileWaiting& waiting) {
    if (Flushing(path)) {
        storage.flushesWholeFile = true;
        storage.tellsWriteback = false;
    }
    WriteWay way;
    if (Direct(path)) way.align = storage.directAlign = 4096;
    return OnRing(path) ? MakeRingWriter(3, way, storage, &waiting)
                        : MakePlainWriter(3, way, storage, &waiting);
}

std::string PathName(const ::testing::TestParamInfo<Path>& info) {
    const std::string way = Direct(info.param) ? "Direct" : "";
    return way + (Flushing(info.param) ? "FlushingRing" : OnRing(info.param) ? "Ring" : "Plain");
}

// What a build hands a writer: buffers of lines, each buffer with lines of its own character so
// that one written from a buffer filled again too early or at a wrong offset shows, then a block
// of the caller's own memory, then the end.
struct Handed {
    int error = 0;
    bool atFinish = false;  // the error came from Finish
    std::string expected;   // what the file must hold, as far as it was handed over
};

Handed Hand(FileWriter& writer, std::size_t buffers) {
    Handed handed;
    for (std::size_t k = 0; k < buffers; ++k) {
        char* buffer = writer.Buffer();
        for (std::size_t line = 0; line < kBufferLines; ++line) {
            std::memset(buffer + line * kLineBytes, 'A' + static_cast<int>(k % 26), kLineContent);
        }
        handed.expected.append(buffer, kBufferBytes);
        if ((handed.error = writer.Submit(kBufferBytes))) return handed;
    }
    std::string block(kBufferBytes + kBufferBytes / 2, '#');
    handed.expected += block;
    if ((handed.error = writer.Write(block.data(), block.size()))) return handed;
    std::fill(block.begin(), block.end(), '!');  // the caller's memory is its own again
    handed.error = writer.Finish();
    handed.atFinish = true;
    return handed;
}

class WriterFault : public ::testing::TestWithParam<Path> {
protected:
    // Hands the writer more than may be ahead of the disk, three writeback steps more: the file
    // must be whole, and never more than its distance of it ahead of the disk. Nor does the page
    // cache hold more of it than that, where the system lets a file leave it, and once the file
    // is on the disk it holds none of it.
    void HandPastTheDistanceToTheDisk() {
        const std::size_t buffers = (kMostNotOnDisk + 3 * kWritebackStep) / kBufferBytes;
        const auto writer = MakeWriter(GetParam(), storage, passes);
        const Handed handed = Hand(*writer, buffers);
        ASSERT_EQ(handed.error, 0);
        EXPECT_TRUE(storage.file == handed.expected);
        const std::uint64_t bound = kMostNotOnDisk + kWritebackStep + 4 * kBufferBytes;
        EXPECT_LE(storage.mostAhead, bound);
        if (!Flushing(GetParam())) {
            EXPECT_LE(storage.mostCached * 4096, bound);
            EXPECT_EQ(storage.CachedPages(), 0u) << "pages of a built file left in the cache";
        }
    }

    FakeStorage storage;
    RecordedPasses passes{storage};
};

// Outcomes of the third write request, while others are in flight on the ring.
struct WriteCase {
    const char* name;
    std::deque<Outcome> outcomes;
    int error;  // what the writer must report; 0: the file is whole and on the disk
};

TEST_P(WriterFault, OneTableOfWriteResultsGivesTheSameOnBothPaths) {
    const int tooMany = kMostRetries + 1;
    const std::vector<WriteCase> cases = {
        {"whole", {}, 0},
        {"short by one line", {{.shortBy = kLineBytes}}, 0},
        {"short by a few bytes", {{.shortBy = 7}}, 0},
        {"short twice in a row", {{.shortBy = 5000}, {.shortBy = 3}}, 0},
        {"one byte only", {{.shortBy = kBufferBytes - 1}}, 0},
        {"nothing written", {{.nothing = true}}, EIO},
        {"EINTR a few times", Times(3, Failing(EINTR)), 0},
        {"EAGAIN a few times", Times(3, Failing(EAGAIN)), 0},
        {"EINTR and EAGAIN as often as allowed", Times(kMostRetries, Failing(EAGAIN)), 0},
        {"EINTR without end", Times(tooMany, Failing(EINTR)), EINTR},
        {"EAGAIN without end", Times(tooMany, Failing(EAGAIN)), EAGAIN},
        {"EFBIG", {Failing(EFBIG)}, EFBIG},
        {"ENOSPC", {Failing(ENOSPC)}, ENOSPC},
        {"EIO", {Failing(EIO)}, EIO},
    };
    int wholeCalls = 0;  // the calls of a file written at the first try
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeStorage disk;
        disk.writes = {Outcome{}, Outcome{}};
        disk.writes.insert(disk.writes.end(), c.outcomes.begin(), c.outcomes.end());
        RecordedPasses seen(disk);
        Handed handed;
        {
            const auto writer = MakeWriter(GetParam(), disk, seen);
            handed = Hand(*writer, 6);
            EXPECT_EQ(handed.error, c.error) << std::strerror(handed.error);
            EXPECT_EQ(disk.inFlight, 0) << "an error came back with writes in flight";
        }
        if (c.outcomes.empty()) wholeCalls = disk.writeCalls;
        if (c.error == 0) {
            EXPECT_TRUE(disk.file == handed.expected) << "the file differs from what was handed";
            EXPECT_TRUE(disk.synced);
        } else {
            EXPECT_FALSE(handed.atFinish) << "the build went on after its write failed";
            EXPECT_FALSE(disk.synced);
        }
        // A retry pauses, with passes of window events in the pause, and gives up in time.
        const auto retries = std::count_if(c.outcomes.begin(), c.outcomes.end(), [](auto& o) {
            return o.error == EINTR || o.error == EAGAIN;
        });
        if (retries > 0) {
            // Never a busy loop: the calls stop with the allowed retries (and, on the ring, the
            // requests that were in flight).
            EXPECT_LE(disk.writeCalls, wholeCalls + tooMany + 4) << "calls made";
            EXPECT_GT(disk.slept, Clock::duration{0});
            EXPECT_LE(disk.slept, kMostRetries * kLongestBackOff);
            EXPECT_GE(seen.at.size(), static_cast<std::size_t>(retries));
        }
    }
}

struct WritebackCase {
    const char* name;
    std::deque<Outcome> writebacks, syncs;
    std::size_t buffers;  // enough for the build to wait on the disk before its end, or not
    int error;
    bool atFinish;
};

// The kernel reports that writing the file back failed: the writer says so, and a file that is
// not on the disk is never reported as written.
TEST_P(WriterFault, WritebackFailureFailsTheFile) {
    const std::size_t longBuild = (kMostNotOnDisk + 2 * kWritebackStep) / kBufferBytes;
    const std::vector<WritebackCase> cases = {
        {"on the disk", {}, {}, longBuild, 0, true},
        {"EIO at the last sync", {}, {Failing(EIO)}, 4, EIO, true},
        {"ENOSPC at the last sync", {}, {Failing(ENOSPC)}, 4, ENOSPC, true},
        {"EIO at the last sync of a long build", {}, {Failing(EIO)}, longBuild, EIO, true},
        {"EIO while the build waits for the disk", {Failing(EIO)}, {}, longBuild, EIO, false},
        {"EINTR a few times while waiting for the disk",
         Times(3, Failing(EINTR)),
         {},
         longBuild,
         0,
         true},
    };
    for (const WritebackCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Straight to the disk, a build has no writeback to wait for before its last lines.
        if (Direct(GetParam()) && !c.writebacks.empty()) continue;
        FakeStorage disk;
        disk.writebacks = c.writebacks;
        disk.syncs = c.syncs;
        RecordedPasses seen(disk);
        const auto writer = MakeWriter(GetParam(), disk, seen);
        const Handed handed = Hand(*writer, c.buffers);
        EXPECT_EQ(handed.error, c.error) << std::strerror(handed.error);
        EXPECT_EQ(handed.atFinish, c.atFinish);
        EXPECT_EQ(disk.inFlight, 0);
        if (c.error == 0) {
            EXPECT_TRUE(disk.synced);
            EXPECT_EQ(disk.onDisk, handed.expected.size());
        }
    }
}

// io_uring_enter failing after the ring was set up: the cause comes back, nothing is left in
// flight.
TEST(RingFault, FailingSubmissionAfterSetUpFailsTheWrite) {
    for (const int from : {1, 2, 5}) {
        SCOPED_TRACE(from);
        FakeStorage disk;
        disk.submitFailsFrom = from;
        disk.submitError = ENOMEM;
        RecordedPasses seen(disk);
        const auto writer = MakeWriter(Path::kRing, disk, seen);
        const Handed handed = Hand(*writer, 6);
        EXPECT_EQ(handed.error, ENOMEM);
        EXPECT_FALSE(handed.atFinish);
        EXPECT_EQ(disk.inFlight, 0);
    }
}

// A wait on the ring that a signal cuts short is made again after a pause, as often as a call
// of the plain path, and then fails the build with EINTR and nothing in flight.
TEST(RingFault, InterruptedWaitsAreMadeAgainAFewTimes) {
    for (const int interruptions : {1, kMostRetries, kMostRetries + 1}) {
        SCOPED_TRACE(interruptions);
        FakeStorage disk;
        disk.waitsFail = -EINTR;
        disk.waitFailures = interruptions;
        RecordedPasses seen(disk);
        const auto writer = MakeWriter(Path::kRing, disk, seen);
        const Handed handed = Hand(*writer, 6);
        const bool tooMany = interruptions > kMostRetries;
        EXPECT_EQ(handed.error, tooMany ? EINTR : 0) << std::strerror(handed.error);
        EXPECT_EQ(disk.inFlight, 0);
        EXPECT_EQ(disk.synced, !tooMany);
        if (!tooMany) {
            EXPECT_TRUE(disk.file == handed.expected);
        }
        EXPECT_GT(disk.slept, Clock::duration{0});
        EXPECT_LE(disk.slept, kMostRetries * kLongestBackOff);
        EXPECT_GE(seen.at.size(), static_cast<std::size_t>(std::min(interruptions, kMostRetries)));
    }
}

// A ring that stops telling what became of its writes: they are cancelled and waited for before
// the ring goes; a ring that cannot tell even then is kept, with the buffers, for as long as the
// program lives. Either way the build fails with the ring's error.
TEST(RingFault, WritesGivenUpOnAreCancelledAndNeverInFlightWhenTheRingGoes) {
    for (const bool everFails : {false, true}) {
        SCOPED_TRACE(everFails ? "the ring never tells again" : "the ring tells after the cancel");
        FakeStorage disk;
        disk.writes = {Outcome{}, {.takes = 10s}};
        RecordedPasses seen(disk);
        seen.onPass = [&](int) {
            if (disk.now < Clock::time_point{} + 1s || disk.waitsFail) return;
            disk.waitsFail = -EBADF;
            disk.waitFailures = everFails ? -1 : 1 + kMostRetries + 1;
        };
        {
            const auto writer = MakeWriter(Path::kRing, disk, seen);
            EXPECT_EQ(Hand(*writer, 8).error, EBADF);
        }
        EXPECT_GE(disk.cancels, 1);
        EXPECT_EQ(disk.ringsGoneWithRequests, 0);
        EXPECT_EQ(disk.ringsAlive, everFails ? 1 : 0);
    }
}

// A disk of 4 MB/s, where every write and writeback takes its time: the window is never held
// much longer than a slice, once the plain path has learnt how long its writes take, and the
// build stays within its distance of the disk.
TEST_P(WriterFault, SlowDiskLetsTheWindowHandleItsEvents) {
    storage.perMiB = 250ms;
    storage.writebackPerMiB = 250ms;
    HandPastTheDistanceToTheDisk();
    EXPECT_LE(passes.LongestGap(Clock::time_point{} + 1s), 3 * kWaitSlice);
    if (OnRing(GetParam())) {
        EXPECT_LE(passes.LongestGap({}), kWaitSlice);
    }
}

// Storage that stops answering: the window keeps its passes while the ring waits; a build
// stopped then (Exit) has its writes cut short, or, where the disk holds them and cannot, leaves
// once they are back.
TEST(RingFault, StalledStorageKeepsTheWindowAndExitCutsTheWritesShortOrWaitsForThem) {
    for (const bool uncancellable : {false, true}) {
        SCOPED_TRACE(uncancellable ? "the disk holds the write" : "the write can be cut short");
        FakeStorage disk;
        disk.writes = {Outcome{}, {.takes = 10s}};
        disk.uncancellable = uncancellable;
        RecordedPasses seen(disk);
        seen.onPass = [&](int) {
            if (disk.now >= Clock::time_point{} + 2s) throw Stop{};
        };
        const auto writer = MakeWriter(Path::kRing, disk, seen);
        EXPECT_THROW(Hand(*writer, 8), Stop);
        EXPECT_EQ(disk.inFlight, 0);
        if (uncancellable) {
            EXPECT_GE(disk.now, Clock::time_point{} + 10s);
        } else {
            EXPECT_LT(disk.now, Clock::time_point{} + 3s);
        }
        EXPECT_LE(seen.LongestGap({}), 10s);  // the drain after Exit has no passes
        const auto beforeExit = std::count_if(
            seen.at.begin(), seen.at.end(), [](auto at) { return at <= Clock::time_point{} + 2s; });
        EXPECT_GE(beforeExit, 2s / kWaitSlice - 1) << "passes while the storage did not answer";
    }
}

// A write that fails while others are held: the window keeps its passes while they are waited
// for, and the build then fails with the error.
TEST(RingFault, FailedWriteWaitsForTheOthersWithPasses) {
    FakeStorage disk;
    disk.writes = {{.takes = 10s}, Failing(EIO)};
    RecordedPasses seen(disk);
    const auto writer = MakeWriter(Path::kRing, disk, seen);
    EXPECT_EQ(Hand(*writer, 8).error, EIO);
    EXPECT_EQ(disk.inFlight, 0);
    EXPECT_GE(disk.now, Clock::time_point{} + 10s);
    EXPECT_LE(seen.LongestGap({}), 2 * kWaitSlice);
}

// Exit while a write is being retried stops the build at once, on both paths.
TEST_P(WriterFault, ExitDuringRetriesStopsTheBuild) {
    storage.writes = {Outcome{}, Outcome{}};
    storage.writes.insert(storage.writes.end(), 5, Failing(EAGAIN));
    int handedAtExit = -1;
    passes.onPass = [&](int) {
        if (storage.slept == Clock::duration{0}) return;
        handedAtExit = storage.writesHanded;
        throw Stop{};
    };
    const auto writer = MakeWriter(GetParam(), storage, passes);
    EXPECT_THROW(Hand(*writer, 6), Stop);
    EXPECT_EQ(storage.inFlight, 0);
    EXPECT_EQ(storage.writesHanded, handedAtExit) << "writes tried again after Exit";
}

// A kernel that cannot tell what it is writing back: the writers wait for the disk all the
// same, the ring still a slice at a time.
TEST_P(WriterFault, WithoutWritebackReportsTheFileStillReachesTheDisk) {
    storage.tellsWriteback = false;
    storage.writebackPerMiB = 250ms;
    HandPastTheDistanceToTheDisk();
    EXPECT_TRUE(storage.synced);
    if (OnRing(GetParam())) {
        EXPECT_LE(passes.LongestGap({}), kWaitSlice);
    }
}

// Exit while the build waits for a slow disk to take the file: the build stops at once, with
// nothing left in flight that would keep the program from ending.
TEST_P(WriterFault, ExitWhileWaitingForTheDiskStopsAtOnce) {
    storage.writebackPerMiB = 250ms;  // the writes are quick, the 7.5 MiB reach the disk in 1.9 s
    Clock::time_point stopped{};
    passes.onPass = [&](int) {
        if (storage.now < Clock::time_point{} + 1s) return;
        stopped = storage.now;
        throw Stop{};
    };
    const auto writer = MakeWriter(GetParam(), storage, passes);
    EXPECT_THROW(Hand(*writer, 6), Stop);
    EXPECT_EQ(storage.inFlight, 0);
    // A flush cannot be cut short: the build ends as soon as the one in flight is back.
    const auto end = Flushing(GetParam()) ? std::max(stopped, storage.writtenBackAt) : stopped;
    EXPECT_LE(storage.now - end, kWaitSlice);
    // The last flush may be that one; only a ring whose calls are cut short leaves it undone.
    if (!Flushing(GetParam())) {
        EXPECT_FALSE(storage.synced);
    }
}

// Memory kept until the end is written again and again, several writes of it at once on the
// ring; a failure among them comes back with none in flight.
TEST_P(WriterFault, KeptMemoryIsWrittenInOverlappingWrites) {
    const std::string block(kBufferBytes, 'K');
    const bool ring = OnRing(GetParam());
    for (const bool failing : {false, true}) {
        if (failing && !ring) continue;  // write(2) has nothing in flight to wait for
        FakeStorage disk;
        disk.perMiB = 5ms;
        if (failing) disk.writes = {Outcome{}, Outcome{}, Outcome{}, Failing(EIO)};
        RecordedPasses seen(disk);
        const auto writer = MakeWriter(GetParam(), disk, seen);
        int error = 0;
        int handed = 0;
        while (handed < 8 && !(error = writer->WriteKept(block.data(), block.size()))) ++handed;
        if (!error) error = writer->Finish();
        EXPECT_EQ(error, failing ? EIO : 0);
        EXPECT_EQ(disk.inFlight, 0);
        // A failed file goes; what must hold is what came before the failure.
        const std::size_t whole = (failing ? 3 : 8) * block.size();
        EXPECT_GE(disk.file.size(), whole);
        EXPECT_GE(disk.file.find_first_not_of('K'), whole);
        if (ring) {
            EXPECT_GT(disk.mostWritesInFlight, 1) << "the writes of kept memory never overlapped";
        }
    }
}

// Windows' ring flushes the file on the system's pool while the window's thread hands over the
// next writes: a disk that takes as long to flush as to write is kept busy, the window keeps its
// passes and the bound holds.
// What a build hands a writer that writes straight to the disk, in blocks of 4096: whole buffers,
// a block of its own aligned memory, then lines that end short of a block.
struct DirectCase {
    const char* name;
    std::size_t lastLines;       // after the whole buffers and the block
    std::deque<Outcome> writes;  // the outcomes of the writes
    bool refuses;                // the file system took the flag but refuses such writes
    int leaves;                  // how often the writer must go over to the page cache
};

// On the ring, everything aligned goes straight to the disk, several writes at once after the
// first, which goes alone; what cannot be aligned goes through the page cache, and only once no
// write is in flight; a file system that refuses the writes gets the same bytes through the
// cache; a short write is made again from the block it stopped in. write(2) writes through the
// cache from the start. Whatever the cache held leaves it at the end.
TEST(DirectWay, AlignedWritesGoStraightToTheDiskAndTheRestThroughTheCache) {
    const std::vector<DirectCase> cases = {
        {"whole blocks only", 0, {}, false, 0},
        {"last lines that fill a block", 4, {}, false, 0},
        {"last lines short of a block", 3, {}, false, 1},
        {"last lines past a block", 5, {}, false, 1},
        {"a write short by a few bytes", 3, {{}, {}, {.shortBy = 7}}, false, 1},
        {"a write short by a line", 1, {{}, {.shortBy = kLineBytes}}, false, 1},
        {"refused by the file system", 3, {}, true, 1},
        {"a failed write", 3, {{}, {}, Failing(EIO)}, false, 0},
    };
    for (const Path path : {Path::kDirectRing, Path::kDirectFlushingRing, Path::kDirectPlain}) {
        for (const DirectCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (OnRing(path) ? " on the ring" : " on write(2)") +
                         (Flushing(path) ? " of Windows" : ""));
            FakeStorage disk;
            disk.perMiB = 1ms;
            disk.writes = c.writes;
            disk.refusesDirect = c.refuses;
            RecordedPasses seen(disk);
            const auto writer = MakeWriter(path, disk, seen);
            std::string expected;
            int error = 0;
            for (int k = 0; k < 6 && !error; ++k) {
                char* buffer = writer->Buffer();
                for (std::size_t line = 0; line < kBufferLines; ++line) {
                    std::memset(buffer + line * kLineBytes, 'A' + k, kLineContent);
                }
                expected.append(buffer, kBufferBytes);
                error = writer->Submit(kBufferBytes);
            }
            const std::size_t blockBytes = 2 * kBufferBytes + kBufferBytes / 2;
            const AlignedLines block = MakeAlignedLines(blockBytes);
            std::memset(block.get(), '#', blockBytes);
            if (!error) error = writer->WriteKept(block.get(), blockBytes);
            expected.append(block.get(), blockBytes);
            char* last = writer->Buffer();
            std::memset(last, 'Z', c.lastLines * kLineBytes);
            expected.append(last, c.lastLines * kLineBytes);
            if (!error) error = writer->Submit(c.lastLines * kLineBytes);
            if (!error) error = writer->Finish();

            EXPECT_EQ(disk.leftWithWritesInFlight, 0);
            EXPECT_EQ(disk.inFlight, 0);
            if (c.writes.size() > 2 && c.writes[2].error) {
                EXPECT_EQ(error, c.writes[2].error);
                continue;
            }
            ASSERT_EQ(error, 0) << std::strerror(error);
            EXPECT_TRUE(disk.file == expected) << "the file differs from what was handed";
            EXPECT_TRUE(disk.synced);
            if (!OnRing(path)) {
                EXPECT_EQ(disk.leaves, 1);
                EXPECT_EQ(disk.refusedWrites, 0);
                EXPECT_EQ(disk.CachedPages(), 0u);
                continue;
            }
            EXPECT_EQ(disk.leaves, c.leaves);
            EXPECT_EQ(disk.refusedWrites, c.refuses ? 1 : 0) << "writes the disk refused";
            if (!c.refuses) {
                EXPECT_LE(disk.mostCached, 2u) << "pages that went through the cache";
                if (OnRing(path)) {
                    EXPECT_GT(disk.mostWritesInFlight, 1);
                }
            }
            if (!Flushing(path)) {
                EXPECT_EQ(disk.CachedPages(), 0u);
            }
        }
    }
}

// Room for lines starts where the disk can write straight from it, and room of whole huge pages
// on a huge page, so that Linux can give it them (a build's buffers, the fixed builds' block).
TEST(DirectWay, RoomForLinesIsAlignedForTheDiskAndForHugePages) {
#ifdef _WIN32
    constexpr std::size_t kHuge = kLinesAlignment;  // Windows gives a program no huge pages
#else
    constexpr std::size_t kHuge = kHugePageBytes;
#endif
    struct Case {
        std::size_t bytes;
        std::size_t alignment;
    };
    for (const Case c : {Case{1, kLinesAlignment}, Case{kLineBytes, kLinesAlignment},
                         Case{kBufferBytes + kLineBytes, kLinesAlignment},
                         Case{kHugePageBytes, kHuge}, Case{8 * kBufferBytes, kHuge}}) {
        const AlignedLines room = MakeAlignedLines(c.bytes);
        std::memset(room.get(), 'x', c.bytes);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(room.get()) % c.alignment, 0u) << c.bytes;
    }
}

// Straight to the disk, a write in flight is the disk's and cannot be cut short: on a slow disk
// few are in flight, so that Exit ends the build within about one write; on a quick one, many.
TEST(DirectWay, OnASlowDiskFewWritesAreInFlightAndExitEndsSoon) {
    for (const bool slow : {true, false}) {
        SCOPED_TRACE(slow ? "a slow disk" : "a quick disk");
        FakeStorage disk;
        disk.writebackPerMiB = slow ? 250ms : 1ms;
        disk.uncancellable = true;
        RecordedPasses seen(disk);
        Clock::time_point stopped{};
        seen.onPass = [&](int) {
            if (disk.now < Clock::time_point{} + 1s) return;
            stopped = disk.now;
            throw Stop{};
        };
        const auto writer = MakeWriter(Path::kDirectRing, disk, seen);
        std::size_t buffers = 0;
        try {
            for (; buffers < 64; ++buffers) {
                std::memset(writer->Buffer(), 'S', kBufferBytes);
                if (writer->Submit(kBufferBytes)) break;
            }
            EXPECT_EQ(writer->Finish(), 0);
        } catch (const Stop&) {
        }
        EXPECT_EQ(disk.inFlight, 0);
        if (slow) {
            EXPECT_LE(disk.mostWritesInFlight, 2);
            EXPECT_LE(disk.now - stopped, 2 * 250ms + kWaitSlice) << "from Exit to the end";
        } else {
            EXPECT_EQ(buffers, 64u);
            EXPECT_GE(disk.mostWritesInFlight, 4);
        }
    }
}

// A ring that stops telling what became of its requests once the file's data is on the disk
// fails no build: the drop of the file's pages then in flight is waited for, or cut short, when
// the writer goes, and nothing is left in flight.
TEST(RingFault, WaitsFailingOnceTheFileIsOnTheDiskFailNothing) {
    for (const int failures : {3, -1}) {
        SCOPED_TRACE(failures);
        FakeStorage disk;
        disk.waitsFail = -EIO;
        disk.waitsFailOnceSynced = failures;
        RecordedPasses seen(disk);
        {
            const auto writer = MakeWriter(Path::kRing, disk, seen);
            std::memset(writer->Buffer(), 'R', kBufferBytes);
            ASSERT_EQ(writer->Submit(kBufferBytes), 0);
            EXPECT_EQ(writer->Finish(), 0);
            EXPECT_TRUE(disk.synced);
        }
        disk.waitFailures = 0;
        EXPECT_EQ(disk.ringsGoneWithRequests, 0);
    }
}

TEST(FlushingRing, WritesGoOnWhileTheFileIsFlushed) {
    FakeStorage disk;
    disk.perMiB = 10ms;
    disk.writebackPerMiB = 10ms;
    RecordedPasses seen(disk);
    const auto writer = MakeWriter(Path::kFlushingRing, disk, seen);
    const std::size_t buffers = (kMostNotOnDisk + 3 * kWritebackStep) / kBufferBytes;
    const Handed handed = Hand(*writer, buffers);
    ASSERT_EQ(handed.error, 0);
    EXPECT_TRUE(disk.file == handed.expected);
    EXPECT_TRUE(disk.synced);
    EXPECT_GE(disk.writesDuringFlush, static_cast<int>(buffers / 2));
    // One flush a step, which puts the step on the disk: none waits again for what one did.
    EXPECT_LE(disk.flushes, static_cast<int>(buffers * kBufferBytes / kWritebackStep) + 1);
    EXPECT_LE(disk.mostAhead, kMostNotOnDisk + kWritebackStep + 4 * kBufferBytes);
    EXPECT_LE(seen.LongestGap({}), kWaitSlice);
}

struct StallCase {
    const char* name;
    std::deque<Outcome> writes, writebacks, syncs;
    bool cutShort;  // Exit cuts the stalled call short; else it waits until the call is back
};

// A write, a flush or the last flush that takes 10 s: the window keeps its passes throughout,
// and Exit ends the build with nothing in flight, a write cut short, a flush once it is back.
TEST(FlushingRing, StallsKeepTheWindowAndExitEndsTheBuildWithNothingInFlight) {
    const Outcome stalled{.takes = 10s};
    const std::vector<StallCase> cases = {
        {"a write", {Outcome{}, stalled}, {}, {}, true},
        {"a flush", {}, {stalled}, {}, false},
        {"the last flush", {}, {}, {stalled}, false},
    };
    const auto exitAt = Clock::time_point{} + 2s;
    for (const StallCase& c : cases) {
        for (const bool exits : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (exits ? ", Exit" : ""));
            FakeStorage disk;
            disk.writes = c.writes;
            disk.writebacks = c.writebacks;
            disk.syncs = c.syncs;
            RecordedPasses seen(disk);
            seen.onPass = [&](int) {
                if (exits && disk.now >= exitAt) throw Stop{};
            };
            {
                const auto writer = MakeWriter(Path::kFlushingRing, disk, seen);
                const std::size_t buffers = (kMostNotOnDisk + 2 * kWritebackStep) / kBufferBytes;
                if (exits) {
                    EXPECT_THROW(Hand(*writer, buffers), Stop);
                    EXPECT_EQ(disk.inFlight, 0);
                    if (c.cutShort) {
                        EXPECT_FALSE(disk.synced);
                        EXPECT_GE(disk.cancels, 1);
                        EXPECT_LT(disk.now, exitAt + kWaitSlice);
                    } else {
                        EXPECT_GE(disk.now, Clock::time_point{} + 10s);
                    }
                } else {
                    const Handed handed = Hand(*writer, buffers);
                    EXPECT_EQ(handed.error, 0);
                    EXPECT_TRUE(disk.file == handed.expected);
                    EXPECT_TRUE(disk.synced);
                    EXPECT_GE(disk.now, Clock::time_point{} + 10s);
                    EXPECT_LE(seen.LongestGap({}), kWaitSlice);
                }
            }
            EXPECT_EQ(disk.ringsGoneWithRequests, 0);
            EXPECT_LE(disk.mostAhead, kMostNotOnDisk + kWritebackStep + 4 * kBufferBytes);
            const auto beforeExit = std::count_if(seen.at.begin(), seen.at.end(),
                                                  [&](auto at) { return at <= exitAt; });
            EXPECT_GE(beforeExit, 2s / kWaitSlice - 1) << "passes while the call did not answer";
        }
    }
}

#ifdef _WIN32
// Windows flushes a whole file or nothing and cannot tell how far the disk has come. On a disk
// that takes 4 MB/s, the plain writer still keeps what is not on the disk within its bound,
// holds the window about a slice at a time once it has learnt how long a flush takes, and leaves
// the last flush, before "File Built.", as little.
TEST(PlainWriterOnWindows, FlushesInStepsThatKeepTheWindowAndTheBound) {
    FakeStorage disk;
    disk.tellsWriteback = false;
    disk.perMiB = 5ms;
    disk.writebackPerMiB = 250ms;
    RecordedPasses seen(disk);
    const auto writer = MakeWriter(Path::kPlain, disk, seen);
    const Handed handed = Hand(*writer, (kMostNotOnDisk + 3 * kWritebackStep) / kBufferBytes);
    ASSERT_EQ(handed.error, 0);
    EXPECT_TRUE(disk.file == handed.expected);
    EXPECT_TRUE(disk.synced);
    EXPECT_LE(disk.mostAhead, kMostNotOnDisk);
    EXPECT_LE(seen.LongestGap(Clock::time_point{} + 1s), 3 * kWaitSlice);
}

// Every flush also costs a fixed part (a journal commit, the disk's own cache). On a disk that
// takes 1 GB/s and 2 ms more a flush, the steps grow until a flush fills its slice, rather than
// stopping where one merely stops being quick: 128 MiB take few flushes, none past its bound.
TEST(PlainWriterOnWindows, FlushesInStepsAsLargeAsTheSliceAllows) {
    FakeStorage disk;
    disk.tellsWriteback = false;
    disk.writebackPerMiB = 1ms;
    constexpr int kPlenty = 1000;
    disk.writebacks = Times(kPlenty, Outcome{.takes = 2ms});
    RecordedPasses seen(disk);
    const auto writer = MakeWriter(Path::kPlain, disk, seen);
    const Handed handed = Hand(*writer, (128u << 20) / kBufferBytes);
    ASSERT_EQ(handed.error, 0);
    EXPECT_TRUE(disk.file == handed.expected);
    EXPECT_LE(disk.mostAhead, kMostNotOnDisk);
    EXPECT_LE(kPlenty - static_cast<int>(disk.writebacks.size()), 24);
    EXPECT_LE(seen.LongestGap(Clock::time_point{} + 1s), 3 * kWaitSlice);
}
#endif

INSTANTIATE_TEST_SUITE_P(EveryPath, WriterFault,
                         ::testing::Values(Path::kRing, Path::kFlushingRing, Path::kPlain,
                                           Path::kDirectRing, Path::kDirectFlushingRing,
                                           Path::kDirectPlain),
                         PathName);

}  // namespace
}  // namespace byteloom
