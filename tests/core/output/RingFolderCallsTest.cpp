// The folder calls of a build through a ring, in a real folder: a call the storage holds keeps the
// window's events passing, a stop (Exit) while it is held ends the replace once the call is back,
// and the name always holds a whole file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "FakeFolderRing.h"
#include "FileWriter.h"
#include "RingFolderCalls.h"

namespace byteloom {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeFolderRing;
using testing::FolderStorage;
using testing::HeldCall;
using Clock = FolderStorage::Clock;

struct Stop {};

// Records when the window was let handle its events; stops at stopAt, when set.
struct Passes : WhileWaiting {
    explicit Passes(FolderStorage& storage) : storage(storage) {}
    void Pass() override {
        at.push_back(storage.now);
        if (stopAt && storage.now >= *stopAt) throw Stop{};
    }
    Clock::duration LongestGap() const {
        Clock::duration longest{0};
        Clock::time_point last{};
        for (const auto pass : at) {
            longest = std::max(longest, pass - last);
            last = pass;
        }
        return longest;
    }

    FolderStorage& storage;
    std::vector<Clock::time_point> at;
    std::optional<Clock::time_point> stopAt;
};

std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A folder with an old file under the name and what a build that no longer runs left there.
class RingFolder {
public:
    RingFolder() {
        root_ =
            fs::temp_directory_path() / ("byteloom-ring-" + std::to_string(std::random_device{}()));
        fs::create_directories(root_);
        std::ofstream(root_ / "out.txt") << "old\n";
        std::ofstream(root_ / HiddenName("out.txt", 0x1234)) << "left";
        folder_ = ::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    ~RingFolder() {
        ::close(folder_);
        fs::remove_all(root_);
    }
    RingFolder(const RingFolder&) = delete;
    RingFolder& operator=(const RingFolder&) = delete;

    // Makes the new file through calls, writes it and gives it the name.
    void Replace(RingFolderCalls& calls) {
        struct stat where {};
        ASSERT_EQ(::fstat(folder_, &where), 0);
        FilePlace place;
        const int fd = MakeBuildFile(calls, folder_, where, "out.txt", true, place);
        ASSERT_GE(fd, 0);
        place.folder = ::dup(folder_);
        ASSERT_EQ(::write(fd, "new\n", 4), 4);
        bool named = false;
        const std::string failed = GiveName(calls, place, fd, named);
        EXPECT_EQ(failed, "");
        EXPECT_TRUE(named);
        struct stat made {};
        EXPECT_EQ(::fstat(fd, &made), 0);
        EXPECT_EQ(place.device, made.st_dev);
        EXPECT_EQ(place.inode, made.st_ino);
        ::close(fd);
    }

    std::set<std::string> Names() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(root_)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    fs::path root_;
    int folder_ = -1;
    FolderStorage storage_;
    Passes passes_{storage_};
};

// Each kind of call of a replace, held for 10 s: once while the window goes on and once stopped
// after 2 s.
const HeldCall kHeld[] = {
    {"the leftover's look", FolderRequest::kLook, 1, false},
    {"the leftover's unlink", FolderRequest::kUnlink, 1, false},
    {"the old name's look", FolderRequest::kLook, 2, false},
    {"the folder's open for its list", FolderRequest::kOpen, 1, false},
    {"the new file's open", FolderRequest::kOpen, 2, false},
    {"the link of its hidden name", FolderRequest::kLink, 1, false},
    {"the rename over the old file", FolderRequest::kRename, 1, true},
    {"the folder's sync", FolderRequest::kSync, 1, true},
    {"the close of the old file", FolderRequest::kClose, 2, true},
};

TEST(RingFolderCalls, AHeldCallKeepsTheWindowsEventsPassing) {
    for (const HeldCall& c : kHeld) {
        SCOPED_TRACE(c.name);
        RingFolder folder;
        folder.storage_.Hold(c, 10s);
        RingFolderCalls calls(std::make_unique<FakeFolderRing>(folder.storage_), &folder.passes_);
        folder.Replace(calls);
        EXPECT_EQ(Read(folder.root_ / "out.txt"), "new\n");
        EXPECT_EQ(folder.Names(), std::set<std::string>{"out.txt"});
        EXPECT_GE(folder.storage_.now, Clock::time_point{} + 10s);
        EXPECT_GE(folder.passes_.at.size(), 10s / kWaitSlice - 1);
        EXPECT_LE(folder.passes_.LongestGap(), kWaitSlice);
        EXPECT_EQ(folder.storage_.inFlight, 0);
        for (int kind = 0; kind < FolderRequest::kKinds; ++kind) {
            // A replace allocates nothing: only a file written straight to the disk is.
            if (kind == FolderRequest::kAllocate) continue;
            EXPECT_GT(folder.storage_.calls[kind], 0) << "kind " << kind << " was a plain call";
        }
    }
}

// Exit while a call is held: the call is cut short, and the step ends at once; one that cannot
// be cut short (its mount's daemon has it) or a close is waited for, with no passes after the
// stop. Either way the name holds a whole file, and nothing but hidden names is left beside it.
TEST(RingFolderCalls, ExitDuringAHeldCallCutsItShortOrWaitsForIt) {
    for (const bool uncancellable : {false, true}) {
        for (const HeldCall& c : kHeld) {
            SCOPED_TRACE(std::string(c.name) + (uncancellable ? ", taken by the daemon" : ""));
            RingFolder folder;
            folder.storage_.Hold(c, 10s);
            folder.storage_.uncancellable = uncancellable;
            folder.passes_.stopAt = Clock::time_point{} + 2s;
            {
                RingFolderCalls calls(std::make_unique<FakeFolderRing>(folder.storage_),
                                      &folder.passes_);
                EXPECT_THROW(folder.Replace(calls), Stop);
            }
            EXPECT_EQ(folder.storage_.inFlight, 0);
            const bool waited = uncancellable || c.kind == FolderRequest::kClose;
            if (waited) {
                EXPECT_GE(folder.storage_.now, Clock::time_point{} + 10s);
            } else {
                EXPECT_LT(folder.storage_.now, Clock::time_point{} + 3s);
            }
            EXPECT_LE(folder.passes_.at.back(), Clock::time_point{} + 2s);
            const bool renamed = c.renamed && (waited || c.kind != FolderRequest::kRename);
            EXPECT_EQ(Read(folder.root_ / "out.txt"), renamed ? "new\n" : "old\n");
            for (const std::string& name : folder.Names()) {
                std::string of;
                bool aside = false;
                EXPECT_TRUE(name == "out.txt" || (IsHiddenName(name, of, aside) && of == "out.txt"))
                    << name;
            }
        }
    }
}

// The writers' storage, for the pauses between tries: it sleeps on the folder storage's clock.
struct PausingStorage : Storage {
    explicit PausingStorage(FolderStorage& folder) : folder(folder) {}
    long long Write(int, const char*, std::size_t, std::uint64_t) override { return -ENOSYS; }
    int Writeback(int, std::uint64_t, std::uint64_t, bool) override { return -ENOSYS; }
    int WritebackUnderway(int, std::uint64_t, std::uint64_t) override { return -ENOSYS; }
    int SyncData(int) override { return -ENOSYS; }
    int LeaveDirect(int) override { return -ENOSYS; }
    int Drop(int, std::uint64_t, std::uint64_t) override { return -ENOSYS; }
    std::unique_ptr<Ring> OpenRing(unsigned) override { return nullptr; }
    Clock::time_point Now() override { return folder.now; }
    void Sleep(Clock::duration duration) override {
        folder.now += duration;
        slept += duration;
    }
    FolderStorage& folder;
    Clock::duration slept{0};
};

// A submission refused for a moment is tried again after a pause, with the request still queued
// (and so made once); one refused for good leaves the ring unused from then on, its queued
// request never handed over, and the calls made plain.
TEST(RingFolderCalls, RefusedSubmissionIsTriedAgainAfterAPauseOrTheRingLeftForGood) {
    struct Case {
        std::deque<int> errors;
        bool through;
    };
    const Case cases[] = {
        {{-EAGAIN, -EINTR, -EAGAIN}, true},
        {{-ENOMEM}, false},
        {std::deque<int>(kMostRetries + 1, -EAGAIN), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.errors.size());
        RingFolder folder;
        PausingStorage pausing(folder.storage_);
        UseStorage(&pausing);
        folder.storage_.submitErrors = c.errors;
        {
            RingFolderCalls calls(std::make_unique<FakeFolderRing>(folder.storage_),
                                  &folder.passes_);
            struct stat seen {};
            EXPECT_EQ(calls.Look(folder.folder_, "out.txt", seen), 0);
            EXPECT_EQ(calls.Look(folder.folder_, "missing", seen), -ENOENT);
        }
        UseStorage(nullptr);
        EXPECT_EQ(folder.storage_.calls[FolderRequest::kLook], c.through ? 2 : 0);
        EXPECT_GE(pausing.slept, c.errors.size() > 1 ? kFirstBackOff : Clock::duration{0});
        EXPECT_EQ(folder.storage_.inFlight, 0);
    }
}

// A ring that stops telling what became of a call: the call is cancelled and waited for before
// the ring and the memory the call fills go; a ring that cannot tell even then is kept, with
// that memory, for as long as the program lives. Either way the call fails.
TEST(RingFolderCalls, CallGivenUpOnIsCancelledAndNeverLeftInFlightWhenItsRingGoes) {
    for (const bool everFails : {false, true}) {
        SCOPED_TRACE(everFails ? "the ring never tells again" : "the ring tells after the cancel");
        RingFolder folder;
        folder.storage_.Hold({"a look", FolderRequest::kLook, 1, false}, 10s);
        folder.storage_.waitErrors = std::deque<int>(kMostRetries + 1, -EBADF);
        int result = 0;
        {
            RingFolderCalls calls(std::make_unique<FakeFolderRing>(folder.storage_),
                                  &folder.passes_);
            if (everFails) folder.storage_.waitsFail = -EBADF;
            struct stat seen {};
            result = calls.Look(folder.folder_, "out.txt", seen);
            folder.storage_.waitsFail = 0;
        }
        EXPECT_LT(result, 0);
        EXPECT_EQ(folder.storage_.cancels, 1);
        EXPECT_EQ(folder.storage_.ringsGoneWithRequests, 0);
        EXPECT_EQ(folder.storage_.ringsAlive, everFails ? 1 : 0);
    }
}

// A kernel whose ring makes none of the calls: the plain ones, with the same result.
TEST(RingFolderCalls, ARingWithoutTheCallsLeavesThemPlain) {
    RingFolder folder;
    folder.storage_.has = false;
    RingFolderCalls calls(std::make_unique<FakeFolderRing>(folder.storage_), &folder.passes_);
    folder.Replace(calls);
    EXPECT_EQ(Read(folder.root_ / "out.txt"), "new\n");
    EXPECT_EQ(folder.Names(), std::set<std::string>{"out.txt"});
    for (int kind = 0; kind < FolderRequest::kKinds; ++kind) {
        EXPECT_EQ(folder.storage_.calls[kind], 0);
    }
}

#ifdef BYTELOOM_TEST_RING
// The system's ring: the same replace, and what it sees of the files is what fstat sees.
TEST(RingFolderCalls, TheSystemsRingReplacesTheFile) {
    RingFolder folder;
    auto ring = OpenFolderRing();
    ASSERT_TRUE(ring);
    for (int kind = 0; kind < FolderRequest::kKinds; ++kind) {
        EXPECT_TRUE(ring->Has(static_cast<FolderRequest::Kind>(kind))) << "kind " << kind;
    }
    RingFolderCalls calls(std::move(ring), &folder.passes_);
    struct stat seen {
    }, plain{};
    ASSERT_EQ(calls.LookAt(folder.folder_, seen), 0);
    ASSERT_EQ(::fstat(folder.folder_, &plain), 0);
    EXPECT_EQ(seen.st_dev, plain.st_dev);
    EXPECT_EQ(seen.st_ino, plain.st_ino);
    EXPECT_EQ(calls.Look(folder.folder_, "missing", seen), -ENOENT);
    folder.Replace(calls);
    EXPECT_EQ(Read(folder.root_ / "out.txt"), "new\n");
    EXPECT_EQ(folder.Names(), std::set<std::string>{"out.txt"});
}
#endif

}  // namespace
}  // namespace byteloom
