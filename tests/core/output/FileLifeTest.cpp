// The life of a build's file: what has the user's name before, during and after a build, however
// the build ends, on both ways a file comes to be (unnamed until it is whole, or under a hidden
// temporary name where the file system has no unnamed files).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "BuildFrame.h"
#include "BuiltSoFar.h"
#include "ChildProcess.h"
#include "FileWriter.h"
#include "FitCheck.h"
#include "OpenHeld.h"
#include "RecordingWindow.h"
#include "RingFolderCalls.h"
#include "builds/Builds.h"
#include "builds/FilesLeftBehind.h"
#include "builds/RunningBuild.h"

namespace byteloom {
namespace {

using testing::BuildFolder;
using testing::BuiltSoFar;
using testing::FileSizeLimit;
using testing::InChildProcess;
using testing::ReadFile;
using testing::RecordingWindow;
using testing::WriteFile;

const char kOldBytes[] = "the last build's file\r\n";

// What a test compares of a file that must be left exactly as it was.
struct FileState {
    std::string bytes;
    ino_t inode = 0;
    nlink_t links = 0;
    std::int64_t modifiedNs = 0;
    friend bool operator==(const FileState&, const FileState&) = default;
};

std::optional<FileState> StateOf(const std::filesystem::path& path) {
    struct stat seen {};
    if (::lstat(path.c_str(), &seen) != 0) return std::nullopt;
    return FileState{ReadFile(path), seen.st_ino, seen.st_nlink,
                     seen.st_mtim.tv_sec * 1'000'000'000LL + seen.st_mtim.tv_nsec};
}

std::vector<std::string> Names(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool FileBuilt(const RecordingWindow& window) {
    return !window.captions.empty() && window.captions.back() == "File Built.";
}

// Refuses one system call with the given error from now on, in this process only.
bool RefuseSystemCall(long call, int error) {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(call), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (error & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Both ways a file comes to be; every test below holds for each.
class FileLife : public ::testing::TestWithParam<bool> {
protected:
    FileLife() {
        UseUnnamedFiles(GetParam());
        window.executableFolder = folder.root();
    }
    ~FileLife() override {
        UseUnnamedFiles(true);
        CheckFitFirst(true);
    }

    std::filesystem::path File() const { return folder.output() / "output.txt"; }

    // Empties the output folder but for an old file under the name; what that file is.
    std::optional<FileState> OnlyTheOldFile() {
        std::filesystem::remove_all(folder.output());
        std::filesystem::create_directories(folder.output());
        WriteFile(File(), kOldBytes);
        return StateOf(File());
    }

    BuildFolder folder;
    RecordingWindow window;
};

std::string WayName(const ::testing::TestParamInfo<bool>& info) {
    return info.param ? "Unnamed" : "TemporaryName";
}

TEST_P(FileLife, HardLinkedOldFileKeepsItsOtherNamesContent) {
    const auto elsewhere = folder.root() / "elsewhere.txt";
    WriteFile(elsewhere, kOldBytes);
    std::filesystem::create_hard_link(elsewhere, File());
    window.fileSize = "2";
    BuildOnes(window);
    EXPECT_TRUE(FileBuilt(window));
    EXPECT_EQ(ReadFile(elsewhere), kOldBytes);
    EXPECT_EQ(std::filesystem::hard_link_count(elsewhere), 1u);
    const std::string built = ReadFile(File());
    EXPECT_EQ(built.size(), 2048u);
    EXPECT_EQ(built.substr(0, 1022), std::string(1022, '1'));
    EXPECT_EQ(Names(folder.output()), std::vector<std::string>{"output.txt"});
}

// A large old file is let go by a process of its own, which must hold nothing of the build: the
// name is free for the next build at once, and the old file's other name keeps every byte.
TEST_P(FileLife, LargeOldFileIsLetGoWithoutHoldingTheName) {
    const auto elsewhere = folder.root() / "elsewhere.txt";
    const std::string large(64 << 20, 'o');
    std::ofstream(elsewhere, std::ios::binary).write(large.data(), std::streamsize(large.size()));
    std::filesystem::create_hard_link(elsewhere, File());
    window.fileSize = "1";
    BuildOnes(window);
    EXPECT_TRUE(FileBuilt(window));
    window.captions.clear();
    BuildZeroes(window);
    EXPECT_TRUE(FileBuilt(window)) << "the name stayed held";
    EXPECT_TRUE(window.messages.empty());
    EXPECT_EQ(ReadFile(File()).substr(0, 1022), std::string(1022, '0'));
    ASSERT_EQ(std::filesystem::file_size(elsewhere), large.size());
    std::string kept(large.size(), '\0');
    std::ifstream(elsewhere, std::ios::binary).read(kept.data(), std::streamsize(kept.size()));
    EXPECT_TRUE(kept == large) << "the old file's other name lost bytes";
}

// Whatever stops or refuses a build, the old file is the same file with the same bytes and
// times, and nothing else is left in the folder.
TEST_P(FileLife, RefusedStoppedOrFailedBuildKeepsTheOldFileByteForByte) {
    struct Case {
        const char* what;
        const char* size;
        int stopAtPass;  // 0: never
        std::uintmax_t sizeLimit;
        const char* error;     // in the "Error" box; nullptr: none
        bool fitCheck = true;  // false: a file too large is met by the writes
    };
    const Case cases[] = {
        {"size out of range", "99999999999999999999999", 0, 0, "is out of range"},
        {"stopped by Exit", "3000", 3, 0, nullptr},
        {"refused as larger than the size limit", "3000", 0, 1 << 20, "file size limit"},
        {"write fails midway", "3000", 0, 1 << 20, "File too large", false},
    };
    WriteFile(File(), kOldBytes);
    const auto before = StateOf(File());
    for (const Case& c : cases) {
        window.messages.clear();
        window.captions.clear();
        window.eventPasses = 0;
        window.fileSize = c.size;
        window.onEvents = [&](int pass) { return pass != c.stopAtPass; };
        {
            std::optional<FileSizeLimit> limit;
            if (c.sizeLimit) limit.emplace(c.sizeLimit);
            CheckFitFirst(c.fitCheck);
            BuildRandomCharacters(window);
        }
        EXPECT_FALSE(FileBuilt(window)) << c.what;
        ASSERT_EQ(window.messages.size(), c.error ? 1u : 0u) << c.what;
        if (c.error) {
            EXPECT_NE(window.messages[0].text.find(c.error), std::string::npos) << c.what;
        }
        EXPECT_EQ(StateOf(File()), before) << c.what;
        EXPECT_EQ(Names(folder.output()), std::vector<std::string>{"output.txt"}) << c.what;
    }
}

// A stopped build removes its own file and nothing else: not a file that another program put
// under the name meanwhile.
TEST_P(FileLife, StoppedBuildRemovesOnlyItsOwnFile) {
    window.fileSize = "3000";
    window.onEvents = [&](int pass) {
        if (pass < 3) return true;
        WriteFile(folder.output() / "other.txt", "another program's file");
        std::filesystem::rename(folder.output() / "other.txt", File());
        return false;
    };
    BuildZeroes(window);
    EXPECT_EQ(ReadFile(File()), "another program's file");
    EXPECT_EQ(Names(folder.output()), std::vector<std::string>{"output.txt"});
}

// "File Built." comes only when the name in builtfiles leads to the file written; a folder
// deleted or replaced during the build gets the "Error" box instead, and the build's file is
// gone from wherever it went.
TEST_P(FileLife, FileBuiltOnlyWhenTheNameLeadsToTheWrittenFile) {
    const auto moved = folder.root() / "moved";
    struct Case {
        const char* what;
        void (*change)(const std::filesystem::path& output, const std::filesystem::path& moved);
    };
    const Case cases[] = {
        {"deleted", [](const std::filesystem::path& output,
                       const std::filesystem::path&) { std::filesystem::remove_all(output); }},
        {"moved away and made again",
         [](const std::filesystem::path& output, const std::filesystem::path& moved) {
             std::filesystem::rename(output, moved);
             std::filesystem::create_directory(output);
         }},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(moved);
        std::filesystem::create_directories(folder.output());
        window.messages.clear();
        window.captions.clear();
        window.fileSize = "3000";
        window.eventPasses = 0;
        window.onEvents = [&](int pass) {
            if (pass == 3) c.change(folder.output(), moved);
            return true;
        };
        BuildOnes(window);
        EXPECT_FALSE(FileBuilt(window)) << c.what;
        ASSERT_EQ(window.messages.size(), 1u) << c.what;
        EXPECT_EQ(window.messages[0].title, "Error");
        EXPECT_NE(window.messages[0].text.find("was deleted or replaced during the build"),
                  std::string::npos)
            << window.messages[0].text;
        EXPECT_NE(window.messages[0].text.find("was removed"), std::string::npos)
            << window.messages[0].text;
        EXPECT_FALSE(std::filesystem::exists(File())) << c.what;
        if (std::filesystem::exists(moved)) {
            EXPECT_TRUE(Names(moved).empty()) << c.what;
        }
    }
}

// Killed mid-build with SIGKILL, which runs no code of ours: the name holds the old file as it
// was, or nothing, never a part of the new one; and the name is free again for the next build.
TEST_P(FileLife, KilledBuildLeavesNothingUnderTheName) {
    for (const bool oldFile : {false, true}) {
        std::filesystem::remove_all(folder.output());
        std::filesystem::create_directories(folder.output());
        if (oldFile) WriteFile(File(), kOldBytes);
        const auto before = StateOf(File());
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            window.fileSize = "5000";
            window.onEvents = [&](int) {
                if (BuiltSoFar(File()) > 0) {
                    const char byte = 1;
                    if (::write(ready[1], &byte, 1) != 1) ::_exit(3);
                    ::pause();
                }
                return true;
            };
            BuildOnes(window);
            ::_exit(2);  // the build ended before it could be killed
        }
        char byte = 0;
        ::close(ready[1]);
        const bool started = ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(started) << "the child's build did not get going";
        ASSERT_TRUE(WIFSIGNALED(status));

        EXPECT_EQ(StateOf(File()), before) << (oldFile ? "old file" : "no old file");
        if (GetParam()) {
            EXPECT_EQ(Names(folder.output()), oldFile ? std::vector<std::string>{"output.txt"}
                                                      : std::vector<std::string>{});
        }
        window.captions.clear();
        window.fileSize = "1";
        BuildZeroes(window);
        EXPECT_TRUE(FileBuilt(window)) << "the name stayed held after the kill";
        EXPECT_TRUE(window.messages.empty());
        EXPECT_EQ(std::filesystem::file_size(File()), 1024u);
        // What the killed build left under a hidden name is gone with the next build.
        EXPECT_EQ(Names(folder.output()), std::vector<std::string>{"output.txt"});
    }
}

// The toolkit ends the program with exit() from inside a pass when its display server is lost:
// the build's hidden file is removed on the way out, by calls that are still there then, on both
// the ring and the plain path, and the program ends as exit() asked.
TEST_P(FileLife, ExitFromInsideAPassRemovesTheBuildsFile) {
    for (const WritePath path : {WritePath::kRing, WritePath::kPlain}) {
        const auto before = OnlyTheOldFile();
        const pid_t child = ::fork();
        if (child == 0) {
            PreferWritePath(path);
            window.fileSize = "5000";
            window.onEvents = [&](int) {
                if (BuiltSoFar(File()) > 0) std::exit(0);
                return true;
            };
            BuildOnes(window);
            ::_exit(2);  // the build ended before the pass that ends the program
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        const char* way = path == WritePath::kRing ? "ring" : "plain";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << way << ": " << status;
        EXPECT_EQ(StateOf(File()), before) << way;
        EXPECT_EQ(Names(folder.output()), std::vector<std::string>{"output.txt"}) << way;
    }
}

// Killed at the last step, with the new file whole under its hidden name and the rename not yet
// made: the old file keeps the name, byte for byte, and the next build cleans up after the dead
// one, whether or not it builds the same name.

void StopHere() { ::kill(::getpid(), SIGSTOP); }

TEST_P(FileLife, KilledAtTheRenameKeepsTheOldFileAndTheNextBuildCleansUp) {
    for (const char* next : {"output.txt", "other.txt"}) {
        const auto before = OnlyTheOldFile();
        const pid_t child = ::fork();
        if (child == 0) {
            BeforeRename(StopHere);
            window.fileSize = "300";
            BuildOnes(window);
            ::_exit(2);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
        ASSERT_TRUE(WIFSTOPPED(status)) << "the child ended before its rename";
        const auto hidden = Names(folder.output());
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);

        ASSERT_EQ(hidden.size(), 2u) << "the new file has no hidden name at the rename";
        EXPECT_TRUE(hidden[0].starts_with(".output.txt.") && hidden[0].ends_with(".part"))
            << hidden[0];
        EXPECT_EQ(StateOf(File()), before);
        window.captions.clear();
        window.filename = next;
        window.fileSize = "1";
        BuildZeroes(window);
        window.filename = "output.txt";
        EXPECT_TRUE(FileBuilt(window)) << next;
        EXPECT_TRUE(window.messages.empty()) << next;
        const bool same = std::string(next) == "output.txt";
        std::vector<std::string> left{"output.txt"};
        if (!same) left.insert(left.begin(), next);
        EXPECT_EQ(Names(folder.output()), left) << next;
        EXPECT_EQ(ReadFile(File()).size(), same ? 1024u : sizeof kOldBytes - 1) << next;
    }
}

// A reader that looks at the name over and over while it is built again and again, each build
// over the last one's file, never finds it missing: the name always holds a whole file.
TEST_P(FileLife, ReaderNeverFindsTheNameMissingDuringRebuilds) {
    WriteFile(File(), kOldBytes);
    int stop[2], result[2];
    ASSERT_EQ(::pipe(stop), 0);
    ASSERT_EQ(::pipe(result), 0);
    const pid_t reader = ::fork();
    if (reader == 0) {
        ::close(stop[1]);
        ::fcntl(stop[0], F_SETFL, O_NONBLOCK);
        long looks[2] = {0, 0};  // all, and those that found nothing
        char byte = 0;
        while (::read(stop[0], &byte, 1) < 0 && errno == EAGAIN) {
            struct stat seen {};
            ++looks[0];
            if (::lstat(File().c_str(), &seen) != 0) ++looks[1];
        }
        ::_exit(::write(result[1], looks, sizeof looks) == sizeof looks ? 0 : 3);
    }
    ::close(stop[0]);
    ::close(result[1]);
    int built = 0;
    for (int k = 0; k < 30; ++k) {
        window.captions.clear();
        window.fileSize = k % 2 ? "64" : "1";
        k % 2 ? BuildOnes(window) : BuildZeroes(window);
        built += FileBuilt(window);
    }
    ::close(stop[1]);
    long looks[2] = {0, 0};
    const bool told = ::read(result[0], looks, sizeof looks) == sizeof looks;
    ::close(result[0]);
    ::waitpid(reader, nullptr, 0);
    EXPECT_EQ(built, 30);
    ASSERT_TRUE(told);
    EXPECT_GT(looks[0], 0);
    EXPECT_EQ(looks[1], 0) << "of " << looks[0] << " looks";
    EXPECT_EQ(Names(folder.output()), std::vector<std::string>{"output.txt"});
}

// Calls the system's, but the writer's first wait passes window events, with the writer's own
// code below the pass: on the ring, the first wait for a completion comes back with none; on
// write(2), the first write is refused with EAGAIN.
class HeldOnce : public Storage {
public:
    explicit HeldOnce(bool ring) : ring_(ring) {}
    long long Write(int fd, const char* data, std::size_t bytes, std::uint64_t offset) override {
        holding = !std::exchange(held_, true);
        if (holding) return -EAGAIN;
        return SystemStorage().Write(fd, data, bytes, offset);
    }
    int Writeback(int fd, std::uint64_t offset, std::uint64_t bytes, bool wait) override {
        return SystemStorage().Writeback(fd, offset, bytes, wait);
    }
    int WritebackUnderway(int fd, std::uint64_t offset, std::uint64_t bytes) override {
        return SystemStorage().WritebackUnderway(fd, offset, bytes);
    }
    int SyncData(int fd) override { return SystemStorage().SyncData(fd); }
    int LeaveDirect(int fd) override { return SystemStorage().LeaveDirect(fd); }
    int Drop(int fd, std::uint64_t offset, std::uint64_t bytes) override {
        return SystemStorage().Drop(fd, offset, bytes);
    }
    std::unique_ptr<Ring> OpenRing(unsigned entries) override {
        if (!ring_) return nullptr;
        auto system = SystemStorage().OpenRing(entries);
        if (!system) return nullptr;
        return std::make_unique<FirstWaitEmpty>(std::move(system), *this);
    }
    Clock::time_point Now() override { return SystemStorage().Now(); }
    void Sleep(Clock::duration) override {}

private:
    class FirstWaitEmpty : public Ring {
    public:
        FirstWaitEmpty(std::unique_ptr<Ring> ring, HeldOnce& storage)
            : ring_(std::move(ring)), storage_(storage) {}
        bool QueueWrite(int fd, const char* data, unsigned bytes, std::uint64_t offset,
                        std::uint64_t tag) override {
            return ring_->QueueWrite(fd, data, bytes, offset, tag);
        }
        bool QueueWriteback(int fd, std::uint64_t offset, std::uint64_t bytes, bool wait,
                            std::uint64_t tag) override {
            return ring_->QueueWriteback(fd, offset, bytes, wait, tag);
        }
        bool QueueSyncData(int fd, std::uint64_t tag) override {
            return ring_->QueueSyncData(fd, tag);
        }
        int Submit() override { return ring_->Submit(); }
        int Wait(std::chrono::nanoseconds timeout, RingCompletion& completion) override {
            storage_.holding = !std::exchange(storage_.held_, true);
            if (storage_.holding) return 1;
            return ring_->Wait(timeout, completion);
        }

    private:
        std::unique_ptr<Ring> ring_;
        HeldOnce& storage_;
    };

    bool ring_;
    bool held_ = false;

public:
    bool holding = false;  // the writer waits in its first wait now
};

// The session ends while the writer waits: the name goes before the window answers, and the
// writer, whose code is below the pass, lives until the build has unwound (AddressSanitizer sees
// a writer freed under its own wait).
TEST_P(FileLife, SessionEndWhileTheWriterWaitsRemovesTheNameAndUnwinds) {
    // Every pass is due, the one inside the writer's wait too.
    UseProgressClock([] {
        static std::chrono::steady_clock::time_point now;
        return now += std::chrono::seconds(1);
    });
    for (const bool ring : {true, false}) {
        HeldOnce storage(ring);
        UseStorage(&storage);
        bool ended = false;
        std::vector<std::string> namesAfter{"not asked"};
        window.captions.clear();
        window.fileSize = "300";
        window.onEvents = [&](int) {
            if (!ended && storage.holding) {
                ended = true;
                RemoveBuildFileNow();
                namesAfter = Names(folder.output());
            }
            return !ended;
        };
        BuildOnes(window);
        UseStorage(nullptr);
        EXPECT_TRUE(ended) << ring;
        EXPECT_EQ(namesAfter, std::vector<std::string>{}) << ring;
        EXPECT_FALSE(FileBuilt(window)) << ring;
        EXPECT_TRUE(window.messages.empty()) << ring;
        EXPECT_EQ(Names(folder.output()), std::vector<std::string>{}) << ring;
    }
    UseProgressClock(nullptr);
}

INSTANTIATE_TEST_SUITE_P(BothWays, FileLife, ::testing::Values(true, false), WayName);

// Two copies of Byteloom build one name: the second is refused while the first writes and at the
// very moment the first is about to give its file the name; the old file has the name all along,
// the first ends whole, and the name is free for the next build after it.
int toParent = -1, fromParent = -1;

void TellAndWait() {
    char byte = 1;
    if (::write(toParent, &byte, 1) != 1 || ::read(fromParent, &byte, 1) != 1) ::_exit(3);
}

TEST(TwoCopies, SecondIsRefusedWhileTheFirstWritesAndAtItsRename) {
    for (const bool atRename : {false, true}) {
        BuildFolder folder;
        const auto file = folder.output() / "output.txt";
        WriteFile(file, kOldBytes);
        int ready[2], go[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(go), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            toParent = ready[1];
            fromParent = go[0];
            RecordingWindow first;
            first.executableFolder = folder.root();
            first.fileSize = "3000";
            if (atRename) {
                BeforeRename(TellAndWait);
            } else {
                first.onEvents = [](int pass) {
                    if (pass == 3) TellAndWait();
                    return true;
                };
            }
            BuildOnes(first);
            ::_exit(FileBuilt(first) ? 0 : 1);
        }
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        const auto during = StateOf(file);
        RecordingWindow second;
        second.executableFolder = folder.root();
        second.fileSize = "1";
        BuildZeroes(second);
        const auto afterRefusal = StateOf(file);
        ASSERT_EQ(::write(go[1], &byte, 1), 1);
        int status = -1;
        ::waitpid(child, &status, 0);
        for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);

        const char* moment = atRename ? "at the rename" : "while writing";
        ASSERT_EQ(second.messages.size(), 1u) << moment;
        EXPECT_NE(second.messages[0].text.find("is in use by another build"), std::string::npos)
            << second.messages[0].text;
        EXPECT_FALSE(FileBuilt(second)) << moment;
        EXPECT_EQ(afterRefusal, during) << moment;
        ASSERT_TRUE(during) << moment << ": the name was without a file";
        EXPECT_EQ(during->bytes, kOldBytes) << moment;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << moment << ": the first build did not end with \"File Built.\"";
        const std::string built = ReadFile(file);
        EXPECT_EQ(built.size(), 3000u * 1024) << moment;
        EXPECT_EQ(built.find('0'), std::string::npos) << moment;

        second.messages.clear();
        BuildZeroes(second);
        EXPECT_TRUE(FileBuilt(second)) << moment << ": the name stayed held";
    }
}

// A stopped build whose file cannot be removed (here a filter refuses unlinkat) says so, naming
// the file that stays, before the program ends; an unnamed file needs no removal and always
// goes.
std::string leftBehind;

TEST(FileLeftBehind, StoppedBuildThatCannotRemoveItsFileSaysWhereItIs) {
    for (const bool unnamed : {false, true}) {
        BuildFolder folder;
        RecordingWindow window;
        window.executableFolder = folder.root();
        const auto seen = InChildProcess(window, [&]() -> std::optional<std::string> {
            UseUnnamedFiles(unnamed);
            // A system call filter sees no call the ring makes: the plain calls here.
            UseFolderRings([] { return std::unique_ptr<Ring>(); });
            ReportFilesLeftBehindTo([](const std::string& text) { leftBehind += text; });
            window.fileSize = "3000";
            bool filtered = false;
            window.onEvents = [&](int pass) {
                if (pass < 3) return true;
                filtered = RefuseSystemCall(__NR_unlinkat, EPERM);
                return false;
            };
            BuildOnes(window);
            if (!filtered) return std::nullopt;
            std::string names;
            for (const auto& name : Names(folder.output())) names += name + "\n";
            return leftBehind + "\x02" + names;
        });
        if (!seen) GTEST_SKIP() << "no system call filter can be set here";
        const std::string told = seen->substr(0, seen->find('\x02'));
        const std::string names = seen->substr(seen->find('\x02') + 1);
        EXPECT_TRUE(window.messages.empty());
        EXPECT_FALSE(FileBuilt(window));
        if (unnamed) {
            EXPECT_EQ(told, "");
            EXPECT_EQ(names, "");
            continue;
        }
        ASSERT_FALSE(names.empty()) << "the filter did not hold the file";
        const std::string stays = names.substr(0, names.find('\n'));
        EXPECT_TRUE(stays.starts_with(".output.txt.")) << stays;
        EXPECT_NE(told.find("output.txt\" was stopped"), std::string::npos) << told;
        EXPECT_NE(told.find("Operation not permitted"), std::string::npos) << told;
        EXPECT_NE(told.find(stays), std::string::npos) << told;
        EXPECT_NE(told.find("delete it yourself"), std::string::npos) << told;
    }
}

// Where a container's filter answers openat2 with EPERM, as with ENOSYS, the folders are walked
// part by part, which still follows no link.
int OpenSubfoldersWithOpenat2Refused() {
    BuildFolder folder;
    std::filesystem::create_directories(folder.output() / "sub" / "deeper");
    std::filesystem::create_directory_symlink(folder.root(), folder.output() / "out");
    const int handle = ::open(folder.output().c_str(), O_PATH | O_DIRECTORY);
    if (handle < 0 || !RefuseSystemCall(__NR_openat2, EPERM)) return 2;
    const int inside = OpenSubfolder(handle, "sub/deeper");
    if (inside < 0) return 3;
    errno = 0;
    if (OpenSubfolder(handle, "out") >= 0 || errno != ELOOP) return 4;
    RecordingWindow window;
    window.executableFolder = folder.root();
    window.filename = "sub/deeper/output.txt";
    window.fileSize = "1";
    BuildOnes(window);
    return FileBuilt(window) ? 0 : 5;
}

TEST(OpenSubfolderDeathTest, Openat2RefusedWithEpermWalksThePartsInstead) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(OpenSubfoldersWithOpenat2Refused()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace byteloom
