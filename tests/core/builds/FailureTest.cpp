#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
#include <sstream>
#include <tuple>

#include "BuildFrame.h"
#include "BuildTest.h"
#include "BuiltSoFar.h"
#include "FitCheck.h"
#include "RecordingWindow.h"
#include "builds/Builds.h"
#include "builds/FilesLeftBehind.h"
#include "output/OutputFile.h"
#include "output/WritePath.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ChildProcess.h"
#include "OpenHeld.h"
#endif

namespace byteloom {
namespace {

using testing::BuildFolder;
using testing::BuiltSoFar;
#ifndef _WIN32
using testing::FileSizeLimit;
using testing::InChildProcess;
using testing::MountSmallDisk;
#endif
using testing::ReadFile;
using testing::RecordingWindow;
using testing::WriteFile;

using testing::Command;
using testing::kAllBuilds;
using testing::NamedCommand;

using FailureCase = std::tuple<NamedCommand, WritePath>;

std::string CaseName(const ::testing::TestParamInfo<FailureCase>& info) {
    return std::string(std::get<0>(info.param).name) +
           (std::get<1>(info.param) == WritePath::kRing ? "Ring" : "Plain");
}

// Every build meets the same failures the same way: one "Error" box that says what went wrong,
// no "File Built.", the caption back at "Byteloom", and no incomplete file left behind.
class FailureChecks {
protected:
    FailureChecks() { window.executableFolder = folder.root(); }
    ~FailureChecks() { CheckFitFirst(true); }

    void ExpectOneErrorContaining(const std::string& part) {
        ASSERT_EQ(window.messages.size(), 1u);
        EXPECT_EQ(window.messages[0].title, "Error");
        EXPECT_NE(window.messages[0].text.find(part), std::string::npos) << window.messages[0].text;
        ASSERT_FALSE(window.captions.empty());
        EXPECT_EQ(window.captions.back(), "Byteloom");
        for (const auto& caption : window.captions) EXPECT_NE(caption, "File Built.");
    }

    BuildFolder folder;
    RecordingWindow window;
};

// Refused before anything is written, so the write path plays no part: each build once.
class BuildRefusal : public ::testing::TestWithParam<NamedCommand>, protected FailureChecks {
protected:
    const NamedCommand& Command() const { return GetParam(); }
    void Build() { Command().command(window); }
};

// Failures while the file is written, or once it is held: each build on either write path.
class BuildFailure : public ::testing::TestWithParam<FailureCase>, protected FailureChecks {
protected:
    BuildFailure() { PreferWritePath(std::get<1>(GetParam())); }
    ~BuildFailure() override { PreferWritePath(WritePath::kRing); }

    const NamedCommand& Command() const { return std::get<0>(GetParam()); }
    void Build() { Command().command(window); }
};

TEST_P(BuildRefusal, MissingOutputFolderIsNamedAndNotCreated) {
    std::filesystem::remove(folder.output());
    Build();
    ExpectOneErrorContaining((folder.root() / "builtfiles" / "").string());
    EXPECT_FALSE(std::filesystem::exists(folder.output()));
}

TEST_P(BuildRefusal, NameLeadingOutOfTheOutputFolderIsRefused) {
    const std::filesystem::path outside = folder.root() / "outside.txt";
    std::vector<std::string> names = {"../outside.txt", outside.string(), "sub/../../outside.txt"};
#ifdef _WIN32
    names.insert(names.end(), {"..\\outside.txt", "C:outside.txt", "\\outside.txt",
                               "\\\\server\\share\\outside.txt"});
#endif
    for (const std::string& name : names) {
        window.messages.clear();
        window.filename = name;
        Build();
        ExpectOneErrorContaining("leads outside the folder");
        EXPECT_FALSE(std::filesystem::exists(outside)) << name;
    }
}

TEST_P(BuildRefusal, SizeOutOfRangeLeavesAnExistingFileUntouched) {
    WriteFile(folder.output() / "output.txt", "keep me");
    for (const char* size :
         {"922337203685477.5808", "99999999999999999999999",
          std::string(Command().name).starts_with("RandomCharacters") ? "-922337203685478"
                                                                      : "2147483648"}) {
        window.messages.clear();
        window.fileSize = size;
        Build();
        ExpectOneErrorContaining("is out of range");
        EXPECT_EQ(ReadFile(folder.output() / "output.txt"), "keep me") << size;
    }
}

TEST_P(BuildRefusal, FileTheSystemRefusesToOpenIsReportedWithItsReason) {
    std::filesystem::create_directory(folder.output() / "a folder");
    // Each system gives its own reason.
    const std::pair<std::string, std::string> cases[] = {
#ifdef _WIN32
        {"a folder", "Permission denied"},
        {std::string(300, 'n'), "the name is too long"},
#else
        {"a folder", "Is a directory"},
        {std::string(300, 'n'), "File name too long"},
#endif
        {"no such folder/output.txt", "No such file or directory"},
    };
    for (const auto& [name, reason] : cases) {
        window.messages.clear();
        window.filename = name;
        Build();
        ExpectOneErrorContaining("Could not create the file");
        ExpectOneErrorContaining(reason);
    }
    EXPECT_TRUE(std::filesystem::is_directory(folder.output() / "a folder"));
}

#ifndef _WIN32
// A disk of 1 MiB that fills up part of the way through the file, mounted over builtfiles in a
// child process of its own (its own user and mount namespaces), which hands back what the window
// recorded. The check before the first write is off, as where the free space is an estimate.
TEST_P(BuildFailure, DiskThatFillsUpLosesNothingAndLeavesNoFile) {
    window.filename = "full.txt";
    window.fileSize = "3000";
    const auto left = InChildProcess(window, [&]() -> std::optional<std::string> {
        if (!MountSmallDisk(folder.output())) return std::nullopt;
        CheckFitFirst(false);
        Build();
        return std::filesystem::exists(folder.output() / "full.txt") ? "left" : "gone";
    });
    if (!left) GTEST_SKIP() << "this system mounts no disk for an unprivileged test";
    ExpectOneErrorContaining("No space left on device");
    ExpectOneErrorContaining("full.txt");
    ExpectOneErrorContaining("The incomplete file was removed.");
    EXPECT_EQ(*left, "gone");
}

// A file-size limit makes the write fail part of the way through the file, with the check
// before the first write off.
TEST_P(BuildFailure, WriteThatFailsMidwayRemovesTheIncompleteFile) {
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    small.rlim_cur = 1536 * 1024;
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    window.fileSize = "4000";
    CheckFitFirst(false);
    Build();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    ExpectOneErrorContaining("File too large");
    ExpectOneErrorContaining("The incomplete file was removed.");
    EXPECT_FALSE(std::filesystem::exists(folder.output() / "output.txt"));
    EXPECT_GT(window.captions.size(), 2u) << "the failure came before any progress";
}
#endif

TEST_P(BuildFailure, ClosingWindowStopsTheBuildAndRemovesItsFile) {
    window.fileSize = "1000";
    window.onEvents = [](int pass) { return pass < 5; };
    Build();
    EXPECT_TRUE(window.messages.empty());
    EXPECT_EQ(window.eventPasses, 5);
    for (const auto& caption : window.captions) EXPECT_NE(caption, "File Built.");
    EXPECT_FALSE(std::filesystem::exists(folder.output() / "output.txt"));
    ASSERT_FALSE(window.progress.empty());
    EXPECT_EQ(window.progress.back(), -1) << "a stopped build leaves its progress shown";
}

TEST_P(BuildFailure, WindowStaysUsableAfterAFailure) {
    std::filesystem::create_directory(folder.output() / "a folder");
    window.filename = "a folder";
    Build();
    ASSERT_EQ(window.messages.size(), 1u);
    EXPECT_EQ(window.progress, std::vector<int>{-1});
    window.filename = "after.txt";
    window.fileSize = "2";
    Build();
    EXPECT_EQ(window.messages.size(), 1u);
    EXPECT_EQ(window.captions.back(), "File Built.");
    EXPECT_EQ(std::filesystem::file_size(folder.output() / "after.txt"), 2048u);
}

TEST_P(BuildRefusal, FileInTheWayOfTheOutputFolderIsNamedAsSuch) {
    std::filesystem::remove(folder.output());
    WriteFile(folder.output(), "keep me");
    Build();
    ExpectOneErrorContaining("A file named \"builtfiles\" is in the way");
    EXPECT_EQ(ReadFile(folder.output()), "keep me");
}

TEST_P(BuildRefusal, OutOfRangeSizeGivesTheRangeOfTheBuild) {
    const bool randomCharacters = std::string(Command().name) == "RandomCharacters";
    window.fileSize = "-99999999999999999999";
    Build();
    ExpectOneErrorContaining(randomCharacters ? "from -922337203685477 to 922337203685477 K"
                                              : "from -2147483648 to 2147483647 K");
}

TEST_P(BuildRefusal, NameWithACharacterNoFileNameCanHoldIsRefusedByThatCharacter) {
    const std::pair<std::string, std::string> cases[] = {
        {std::string("x\0y.txt", 7), "NUL (code 0)"},
#ifdef _WIN32
        {"tab\there.txt", "with code 9"},
        {"ab:c.txt", "\":\""},
        {"a<b.txt", "\"<\""},
        {"a>b.txt", "\">\""},
        {"a\"b.txt", "\"\"\""},
        {"a|b.txt", "\"|\""},
        {"a?b.txt", "\"?\""},
        {"a*b.txt", "\"*\""},
#endif
    };
    for (const auto& [name, character] : cases) {
        window.messages.clear();
        window.filename = name;
        Build();
        ExpectOneErrorContaining("holds the character " + character);
    }
    EXPECT_TRUE(std::filesystem::is_empty(folder.output()));
}

// A clock that moves on by a fixed step each time the progress reads it.
struct SteppingClock {
    static inline std::chrono::milliseconds step{0};
    static inline int reads = 0;
    static std::chrono::steady_clock::time_point Now() {
        return std::chrono::steady_clock::time_point{} + step * reads++;
    }
};

// Size 2147483647 has its first percent some 21 GB away; Exit must still be heard once a tenth
// of a second has passed, counted on the clock the test moves: the clock is read every 1024
// lines, so the pass comes at the first read at least 0.1 s after the build started.
TEST_P(BuildFailure, BuildWhoseFirstPercentIsFarAwayStillStopsAtExit) {
    const bool randomCharacters = std::string(Command().name) == "RandomCharacters";
    const int firstTimedPass = randomCharacters ? 2 : 1;  // after "Building..."
    // The fixed builds write every 2048 lines; a random build hands its first 1024 lines over
    // when it starts line 1025. So the first pass, at line 1024, comes before any writing, and
    // a later one after some. On the ring path, that may still be in flight when the window is
    // asked.
    const bool plain = std::get<1>(GetParam()) == WritePath::kPlain;
    const auto file = folder.output() / "output.txt";
    window.fileSize = "2147483647";
#ifndef _WIN32
    const FileSizeLimit limit(std::uintmax_t{1} << 30);  // should the pass never come
#endif
    CheckFitFirst(false);  // 2 TiB fits on no test disk
    UseProgressClock(SteppingClock::Now);
    struct Case {
        int stepMs;
        int readsAtPass;  // the build's first read included
    };
    for (const Case c : {Case{100, 2}, Case{50, 3}, Case{30, 5}}) {
        SteppingClock::step = std::chrono::milliseconds(c.stepMs);
        SteppingClock::reads = 0;
        window.eventPasses = 0;
        window.captions.clear();
        std::uintmax_t writtenAtExit = 0;
        int readsAtExit = 0;
        window.onEvents = [&](int pass) {
            if (pass < firstTimedPass) return true;
            readsAtExit = SteppingClock::reads;
            writtenAtExit = BuiltSoFar(file);
            return false;
        };
        Build();
        EXPECT_EQ(window.eventPasses, firstTimedPass) << c.stepMs;
        EXPECT_EQ(readsAtExit, c.readsAtPass) << c.stepMs;
        if (plain && c.readsAtPass > 2) {
            EXPECT_GT(writtenAtExit, 0u) << "the pass came before any writing";
        }
        EXPECT_EQ(window.captions, randomCharacters ? std::vector<std::string>{"Building..."}
                                                    : std::vector<std::string>{});
        EXPECT_TRUE(window.messages.empty());
        EXPECT_FALSE(std::filesystem::exists(file));
    }
    UseProgressClock(nullptr);
}

// A second build of the file that a build is writing is refused and leaves it alone; the first
// build ends whole.
TEST_P(BuildFailure, SecondBuildOfAFileInUseIsRefusedAndTouchesNothing) {
    const auto file = folder.output() / "output.txt";
    WriteFile(file, "the last build's file");
    RecordingWindow second;
    second.executableFolder = folder.root();
    second.fileSize = "1";
    std::uintmax_t before = 0, after = 0;
    std::string oldFile;
    window.fileSize = "5000";
    window.onEvents = [&](int) {
        // From the first percent on, the build holds its file.
        if (!second.messages.empty() || !window.captions.back().starts_with("Building-")) {
            return true;
        }
        before = BuiltSoFar(file);
        Command().command(second);
        after = BuiltSoFar(file);
        oldFile = ReadFile(file);
        return true;
    };
    Build();
    ASSERT_EQ(second.messages.size(), 1u);
    EXPECT_NE(second.messages[0].text.find("is in use by another build"), std::string::npos)
        << second.messages[0].text;
    // The first build's own writes may still be landing; the second must have emptied nothing.
    EXPECT_GE(after, before);
    // The old file stays whole until the new one replaces it.
    EXPECT_EQ(oldFile, "the last build's file");
    EXPECT_EQ(window.captions.back(), "File Built.");
    const std::string built = ReadFile(file);
    EXPECT_EQ(built.size(), 5000u * 1024);
    EXPECT_EQ(built.find('\0'), std::string::npos);
}

#ifndef _WIN32
TEST_P(BuildFailure, SecondProcessCannotTouchTheFileABuildHolds) {
    const auto file = folder.output() / "output.txt";
    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        bool told = false;
        window.fileSize = "5000";
        window.onEvents = [&](int) {
            if (told || BuiltSoFar(file) == 0) return true;
            told = true;
            char byte = 1;
            return ::write(ready[1], &byte, 1) == 1 && ::read(go[0], &byte, 1) == 1;
        };
        Build();
        ::_exit(window.captions.back() == "File Built." ? 0 : 1);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    const bool before = std::filesystem::exists(file);
    window.fileSize = "1";
    Build();
    ExpectOneErrorContaining("is in use by another build");
    EXPECT_EQ(std::filesystem::exists(file), before);
    ASSERT_EQ(::write(go[1], &byte, 1), 1);
    int status = -1;
    ::waitpid(child, &status, 0);
    for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
    EXPECT_EQ(status, 0) << "the first build did not end with \"File Built.\"";
    const std::string built = ReadFile(file);
    EXPECT_EQ(built.size(), 5000u * 1024);
    EXPECT_EQ(built.find('\0'), std::string::npos);
}

// What stopping a build removes is the file it wrote, not another that took its name meanwhile.
TEST_P(BuildFailure, StoppedBuildLeavesAFileThatHasTakenItsName) {
    const auto file = folder.output() / "output.txt";
    window.fileSize = "5000";
    window.onEvents = [&](int) {
        WriteFile(folder.output() / "other.txt", "another file");
        std::filesystem::rename(folder.output() / "other.txt", file);
        return false;
    };
    Build();
    EXPECT_EQ(ReadFile(file), "another file");
}

TEST_P(BuildRefusal, LinkInsideTheFolderIsNotFollowed) {
    const auto elsewhere = folder.root() / "elsewhere";
    std::filesystem::create_directory(elsewhere);
    WriteFile(elsewhere / "victim.txt", "victim");
    std::filesystem::create_directory_symlink(elsewhere, folder.output() / "dirlink");
    std::filesystem::create_symlink(elsewhere / "victim.txt", folder.output() / "filelink");
    std::filesystem::create_symlink("/dev/full", folder.output() / "device");
    const std::pair<const char*, const char*> cases[] = {
        {"dirlink/new.txt", "its name goes through a link"},
        {"filelink", "that name is a link"},
        {"device", "that name is a link"},
    };
    for (const auto& [name, refusal] : cases) {
        window.messages.clear();
        window.filename = name;
        Build();
        ExpectOneErrorContaining(refusal);
    }
    EXPECT_EQ(ReadFile(elsewhere / "victim.txt"), "victim");
    EXPECT_FALSE(std::filesystem::exists(elsewhere / "new.txt"));
    EXPECT_TRUE(std::filesystem::is_symlink(folder.output() / "filelink"));
    EXPECT_TRUE(std::filesystem::is_symlink(folder.output() / "device"));
}

TEST_P(BuildRefusal, PipeIsRefusedWithoutWaitingAndLeftAsItWas) {
    const auto pipe = folder.output() / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    for (const bool withReader : {false, true}) {
        const int reader = withReader ? ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        window.messages.clear();
        window.filename = "pipe";
        Build();
        ExpectOneErrorContaining("that name is not a regular file");
        EXPECT_TRUE(std::filesystem::is_fifo(pipe));
        if (reader >= 0) {
            char byte;
            EXPECT_LE(::read(reader, &byte, 1), 0) << "something was written into the pipe";
            ::close(reader);
        }
    }
}
#endif

#ifdef _WIN32
TEST_P(BuildRefusal, DeviceNameIsRefusedAndLeftAsItWas) {
    window.filename = "NUL";
    Build();
    ExpectOneErrorContaining("that name is not a regular file");
}
#endif

INSTANTIATE_TEST_SUITE_P(AllBuilds, BuildRefusal, ::testing::ValuesIn(kAllBuilds),
                         [](const ::testing::TestParamInfo<NamedCommand>& info) {
                             return std::string(info.param.name);
                         });
INSTANTIATE_TEST_SUITE_P(AllBuilds, BuildFailure,
                         ::testing::Combine(::testing::ValuesIn(kAllBuilds),
                                            ::testing::Values(WritePath::kRing, WritePath::kPlain)),
                         CaseName);

#ifndef _WIN32
// The folder builtfiles itself may be a link: where it lives is the user's choice.
TEST(OutputFolder, MayItselfBeALink) {
    BuildFolder folder;
    const auto elsewhere = folder.root() / "elsewhere";
    std::filesystem::create_directory(elsewhere);
    std::filesystem::remove(folder.output());
    std::filesystem::create_directory_symlink(elsewhere, folder.output());
    RecordingWindow window;
    window.executableFolder = folder.root();
    window.fileSize = "2";
    BuildOnes(window);
    EXPECT_TRUE(window.messages.empty());
    EXPECT_EQ(std::filesystem::file_size(elsewhere / "output.txt"), 2048u);
}

// Sub-folders are opened beneath the output folder: openat2 follows only links that stay inside,
// and the part-by-part walk for kernels without it follows none.
TEST(OutputFolder, SubfolderIsOpenedOnlyBeneathTheFolder) {
    BuildFolder folder;
    std::filesystem::create_directories(folder.output() / "sub" / "deeper");
    std::filesystem::create_directory_symlink("sub", folder.output() / "inner");
    std::filesystem::create_directory_symlink(folder.root(), folder.output() / "out");
    std::filesystem::create_directory_symlink("../..", folder.output() / "sub" / "up");
    const int handle = ::open(folder.output().c_str(), O_PATH | O_DIRECTORY);
    ASSERT_GE(handle, 0);
    struct Case {
        const char* parts;
        bool useOpenat2;
        int error;  // 0: opened
    };
    const Case cases[] = {
        {"sub/deeper", true, 0}, {"sub/deeper", false, 0}, {"./sub", false, 0},
        {"inner", true, 0},      {"inner", false, ELOOP},  {"out", true, EXDEV},
        {"out", false, ELOOP},   {"sub/up", true, EXDEV},  {"sub/up", false, ELOOP},
    };
    for (const Case& c : cases) {
        errno = 0;
        const int fd = OpenSubfolder(handle, c.parts, c.useOpenat2);
        EXPECT_EQ(fd >= 0 ? 0 : errno, c.error) << c.parts << (c.useOpenat2 ? " openat2" : " walk");
        if (fd >= 0) ::close(fd);
    }
    ::close(handle);
}
#endif

}  // namespace
}  // namespace byteloom

namespace byteloom {
namespace {

// Both faces tell a file left behind through one reporter: a box of the window, or standard
// error while no box may open, and nothing of the window once it is gone.
TEST(FilesLeftBehind, TheWindowShowsThemInAnErrorBoxUnlessQuiet) {
    RecordingWindow window;
    bool quiet = false;
    ShowFilesLeftBehindIn(window, [&] { return quiet; });
    TellFileLeftBehind("left");
    quiet = true;
    TellFileLeftBehind("ending");
    StopShowingFilesLeftBehind();
    TellFileLeftBehind("after");
    EXPECT_EQ(window.messages, (std::vector<testing::Message>{{"left", "Error"}}));
}

}  // namespace
}  // namespace byteloom
