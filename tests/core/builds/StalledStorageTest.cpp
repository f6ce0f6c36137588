// A build on storage that holds one of its calls (a stalled mount): the window's events pass
// throughout, on the progress's clock, and Exit stops the build once the call is back.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "BuildFrame.h"
#include "FakeFolderRing.h"
#include "FileWriter.h"
#include "RecordingWindow.h"
#include "RingFolderCalls.h"
#include "builds/Builds.h"

namespace byteloom::testing {
namespace {

using namespace std::chrono_literals;
using Clock = FolderStorage::Clock;

FolderStorage* storage = nullptr;

Clock::time_point StorageNow() { return storage->now; }

// The file a build of Ones 10 K long writes.
std::string TenOnesLines() {
    std::string lines;
    for (int k = 0; k < 10; ++k) lines += std::string(1022, '1') + "\r\n";
    return lines;
}

// The look at the output folder before anything is opened, the look at the old name as the file
// opens, the new file's allocation where it is written straight to the disk, and the rename and
// the folder's sync as it takes its name.
const HeldCall kStalls[] = {
    {"the output folder's look", FolderRequest::kLook, 1, false},
    {"the old name's look", FolderRequest::kLook, 3, false},
    {"the new file's allocation", FolderRequest::kAllocate, 1, false},
    {"the rename over the old file", FolderRequest::kRename, 1, true},
    {"the folder's sync", FolderRequest::kSync, 1, true},
};

// A program folder with an old file under the name, whose storage holds one call 10 s.
class StalledStorage {
public:
    StalledStorage() {
        storage = &storage_;
        UseProgressClock(StorageNow);
        UseFolderRings([this] { return std::make_unique<FakeFolderRing>(storage_); });
        window_.executableFolder = folder_.root();
        window_.fileSize = "10";
        WriteFile(folder_.output() / "output.txt", "old");
    }
    StalledStorage(const StalledStorage&) = delete;
    StalledStorage& operator=(const StalledStorage&) = delete;
    ~StalledStorage() {
        UseFolderRings(nullptr);
        UseProgressClock(nullptr);
        storage = nullptr;
    }

    void Hold(const HeldCall& c) { storage_.Hold(c, 10s); }
    // Whether a call of this kind was made: a file is allocated only where it is written
    // straight to the disk, which the folder's file system may not take.
    bool Made(FolderRequest::Kind kind) const {
        return kind != FolderRequest::kAllocate || storage_.calls[kind] > 0;
    }

    std::set<std::string> Names() const {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder_.output())) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    FolderStorage storage_;
    BuildFolder folder_;
    RecordingWindow window_;
};

TEST(StalledStorage, TheWindowPassesItsEventsWhileACallIsHeld) {
    for (const HeldCall& c : kStalls) {
        SCOPED_TRACE(c.name);
        StalledStorage test;
        test.Hold(c);
        std::vector<Clock::time_point> passes;
        test.window_.onEvents = [&](int) {
            passes.push_back(test.storage_.now);
            return true;
        };
        BuildOnes(test.window_);
        if (!test.Made(c.kind)) continue;
        EXPECT_TRUE(test.window_.messages.empty());
        ASSERT_FALSE(test.window_.captions.empty());
        EXPECT_EQ(test.window_.captions.back(), "File Built.");
        EXPECT_EQ(ReadFile(test.folder_.output() / "output.txt").size(), 10u * 1024);
        EXPECT_EQ(test.Names(), std::set<std::string>{"output.txt"});
        const auto during = std::count_if(passes.begin(), passes.end(), [](auto at) {
            return at > Clock::time_point{} && at < Clock::time_point{} + 10s;
        });
        EXPECT_GE(during, 10s / 100ms - 2);
    }
}

// Exit while a call is held: the call is cut short and the build ends at once, or, where the
// mount's daemon has taken the call, once it is back; the name holds a whole file, the old one or
// the new, and nothing is beside it.
TEST(StalledStorage, ExitDuringAHeldCallCutsItShortOrStopsOnceItIsBack) {
    for (const bool uncancellable : {false, true}) {
        for (const HeldCall& c : kStalls) {
            SCOPED_TRACE(std::string(c.name) + (uncancellable ? ", taken by the daemon" : ""));
            StalledStorage test;
            test.Hold(c);
            test.storage_.uncancellable = uncancellable;
            Clock::time_point lastPass{};
            test.window_.onEvents = [&](int) {
                lastPass = test.storage_.now;
                return test.storage_.now < Clock::time_point{} + 2s;
            };
            BuildOnes(test.window_);
            if (!test.Made(c.kind)) continue;
            EXPECT_TRUE(test.window_.messages.empty());
            EXPECT_TRUE(test.window_.captions.empty() ||
                        test.window_.captions.back() != "File Built.");
            EXPECT_GE(lastPass, Clock::time_point{} + 2s);
            EXPECT_LT(lastPass, Clock::time_point{} + 3s) << "passes after Exit";
            if (uncancellable) {
                EXPECT_GE(test.storage_.now, Clock::time_point{} + 10s);
            } else {
                EXPECT_LT(test.storage_.now, Clock::time_point{} + 3s);
            }
            EXPECT_EQ(test.storage_.inFlight, 0);
            const bool renamed = c.renamed && (uncancellable || c.kind != FolderRequest::kRename);
            EXPECT_EQ(ReadFile(test.folder_.output() / "output.txt").size(),
                      renamed ? 10u * 1024 : 3u);
            EXPECT_EQ(test.Names(), std::set<std::string>{"output.txt"});
        }
    }
}

// A folder that cannot allocate the file ahead (a file system without fallocate, a disk that
// is nearly full, a failing one) still gets it whole: the writes then go in turn, or say why.
TEST(StalledStorage, AnAllocationTheFolderRefusesStillLeavesTheFileWhole) {
    for (const int error : {EOPNOTSUPP, ENOSPC, EIO}) {
        SCOPED_TRACE(error);
        StalledStorage test;
        test.storage_.answer = [error](const FolderRequest& request) {
            return request.kind == FolderRequest::kAllocate ? -error : 0;
        };
        BuildOnes(test.window_);
        if (!test.Made(FolderRequest::kAllocate)) GTEST_SKIP() << "no direct writes here";
        EXPECT_TRUE(test.window_.messages.empty());
        EXPECT_EQ(test.window_.captions.back(), "File Built.");
        EXPECT_EQ(ReadFile(test.folder_.output() / "output.txt"), TenOnesLines());
    }
}

// A ring that fails while the allocation is on it: refused for a moment (tried again), for good
// (made plain), or no longer telling (cut short and waited for). The build goes on and its file
// is whole; no request is left in the kernel.
TEST(StalledStorage, ARingThatFailsAtTheAllocationStillLeavesTheFileWhole) {
    struct Case {
        const char* name;
        std::deque<int> submitErrors, waitErrors;
    };
    const Case cases[] = {
        {"submission refused for a moment", {-EAGAIN, -EINTR}, {}},
        {"submission refused for good", {-ENOMEM}, {}},
        {"waits that keep failing", {}, std::deque<int>(kMostRetries + 1, -EBADF)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StalledStorage test;
        test.storage_.failsFor = FolderRequest::kAllocate;
        test.storage_.submitErrors = c.submitErrors;
        test.storage_.waitErrors = c.waitErrors;
        BuildOnes(test.window_);
        if (test.storage_.submitErrors.size() == c.submitErrors.size() &&
            test.storage_.waitErrors.size() == c.waitErrors.size()) {
            GTEST_SKIP() << "no direct writes here";
        }
        EXPECT_TRUE(test.window_.messages.empty());
        EXPECT_EQ(test.window_.captions.back(), "File Built.");
        EXPECT_EQ(ReadFile(test.folder_.output() / "output.txt"), TenOnesLines());
        EXPECT_EQ(test.Names(), std::set<std::string>{"output.txt"});
        EXPECT_EQ(test.storage_.inFlight, 0);
        EXPECT_EQ(test.storage_.ringsGoneWithRequests, 0);
    }
}

// Once the file has replaced the old one, it keeps the name whatever fails after: the folder not
// found again (moved away, or out of descriptors) is told, and the file stays where it is.
TEST(StalledStorage, FileThatHasItsNameIsNeverRemovedWhenItsFolderCannotBeFoundAgain) {
    for (const bool moved : {false, true}) {
        SCOPED_TRACE(moved ? "the folder moved" : "out of descriptors");
        StalledStorage test;
        const auto output = test.folder_.output().parent_path() / "builtfiles";
        const auto away = test.folder_.root() / "moved";
        bool renamed = false;
        test.storage_.answer = [&](const FolderRequest& request) {
            if (request.kind == FolderRequest::kRename) {
                renamed = true;
            } else if (renamed && request.kind == FolderRequest::kOpen &&
                       std::string(request.path) == output.string() + "/") {
                if (!moved) return -EMFILE;
                std::filesystem::rename(output, away);
            }
            return 0;
        };
        BuildOnes(test.window_);
        ASSERT_EQ(test.window_.messages.size(), 1u);
        EXPECT_NE(test.window_.messages[0].text.find("has its name, but it may not be on the disk"),
                  std::string::npos)
            << test.window_.messages[0].text;
        EXPECT_EQ(ReadFile((moved ? away : output) / "output.txt").size(), 10u * 1024);
    }
}

// The last close of the new file fails (a network folder may tell a failed write only then): the
// file has its name by then, so it stays, and the box says so with the reason.
TEST(StalledStorage, LastCloseThatFailsIsToldAndTheFileKeepsItsName) {
    StalledStorage test;
    test.storage_.answer = [](const FolderRequest& request) {
        struct stat seen {};
        if (request.kind == FolderRequest::kClose && ::fstat(request.at, &seen) == 0 &&
            S_ISREG(seen.st_mode) && seen.st_size == 10 * 1024) {
            ::close(request.at);  // as a close that fails: the descriptor goes all the same
            return -EIO;
        }
        return 0;
    };
    BuildOnes(test.window_);
    ASSERT_EQ(test.window_.messages.size(), 1u);
    EXPECT_NE(test.window_.messages[0].text.find(
                  "has its name, but it may not be on the disk: closing it failed (Input/output "
                  "error)"),
              std::string::npos)
        << test.window_.messages[0].text;
    EXPECT_EQ(ReadFile(test.folder_.output() / "output.txt").size(), 10u * 1024);
    EXPECT_EQ(test.Names(), std::set<std::string>{"output.txt"});
}

}  // namespace
}  // namespace byteloom::testing
