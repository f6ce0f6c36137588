// The folder calls of a build through a ring, in a real folder: a call the storage holds keeps the
// window's events passing, a stop (Exit) while it is held ends the replace once the call is back,
// and the name always holds a whole file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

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
            EXPECT_GT(folder.storage_.calls[kind], 0) << "kind " << kind << " was a plain call";
        }
    }
}

TEST(RingFolderCalls, ExitDuringAHeldCallStopsOnceItIsBack) {
    for (const HeldCall& c : kHeld) {
        SCOPED_TRACE(c.name);
        RingFolder folder;
        folder.storage_.Hold(c, 10s);
        folder.passes_.stopAt = Clock::time_point{} + 2s;
        {
            RingFolderCalls calls(std::make_unique<FakeFolderRing>(folder.storage_),
                                  &folder.passes_);
            EXPECT_THROW(folder.Replace(calls), Stop);
        }
        EXPECT_EQ(folder.storage_.inFlight, 0);
        // The call was waited for, with no passes after the stop.
        EXPECT_GE(folder.storage_.now, Clock::time_point{} + 10s);
        EXPECT_LE(folder.passes_.at.back(), Clock::time_point{} + 2s);
        EXPECT_EQ(Read(folder.root_ / "out.txt"), c.renamed ? "new\n" : "old\n");
        // Nothing but hidden names, which the next build removes, is left beside it.
        for (const std::string& name : folder.Names()) {
            std::string of;
            bool aside = false;
            EXPECT_TRUE(name == "out.txt" || (IsHiddenName(name, of, aside) && of == "out.txt"))
                << name;
        }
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
