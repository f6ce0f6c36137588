/*
 * Drives the five build commands into failures and checks what the window and the disk show
 * afterwards. The fixture points a RecordingWindow at its own BuildFolder and selects the write
 * path; a test then prepares the folder, sets the name or size, calls Build() and inspects the
 * recorded messages and captions. Messages pile up from build to build, so a test that expects one
 * box per build in a loop clears them first.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <tuple>

#include "Builds.h"
#include "FileWriter.h"
#include "RecordingWindow.h"

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace byteloom {
namespace {

using testing::BuildFolder;
using testing::ReadFile;
using testing::RecordingWindow;
using testing::WriteFile;

using Command = void (*)(BuildWindow&);

struct NamedCommand {
    const char* name;
    Command command;
};

// GoogleTest finds this by argument-dependent lookup and prints the build's name for a parameter
// instead of its raw bytes.
void PrintTo(const NamedCommand& c, std::ostream* os) { *os << c.name; }

const NamedCommand kAllBuilds[] = {
    {"Ones", BuildOnes},
    {"Zeroes", BuildZeroes},
    {"Alternating", BuildAlternatingOnesAndZeroes},
    {"RandomCharacters", BuildRandomCharacters},
    {"RandomOnesAndZeroes", BuildRandomOnesAndZeroes},
};

using FailureCase = std::tuple<NamedCommand, WritePath>;

// Joins build and write path into the test's suffix, such as "OnesRing" or "ZeroesPlain".
// GoogleTest needs these to be unique and free of spaces and punctuation.
std::string CaseName(const ::testing::TestParamInfo<FailureCase>& info) {
    return std::string(std::get<0>(info.param).name) +
           (std::get<1>(info.param) == WritePath::kRing ? "Ring" : "Plain");
}

// Every build meets the same failures the same way, on either write path: one "Error" box that
// says what went wrong, no "File Built.", the caption back at "Byteloom", and no incomplete file
// left behind.
class BuildFailure : public ::testing::TestWithParam<FailureCase> {
protected:
    BuildFailure() {
        window.executableFolder = folder.root();
        PreferWritePath(std::get<1>(GetParam()));
    }
    // The preference is set outside the fixture's own members, so it is put back to the ring for
    // whatever test runs next.
    ~BuildFailure() override { PreferWritePath(WritePath::kRing); }

    const NamedCommand& Command() const { return std::get<0>(GetParam()); }
    void Build() { Command().command(window); }

    void ExpectOneErrorContaining(const std::string& part) {
        // A fatal failure here leaves only this helper, not the test that called it; it keeps
        // messages[0] below from reading an empty vector.
        ASSERT_EQ(window.messages.size(), 1u);
        EXPECT_EQ(window.messages[0].title, "Error");
        EXPECT_NE(window.messages[0].text.find(part), std::string::npos) << window.messages[0].text;
        ASSERT_FALSE(window.captions.empty());
        EXPECT_EQ(window.captions.back(), "Byteloom");
        // Captions are not cleared between builds, so in a loop this covers the earlier rounds as
        // well.
        for (const auto& caption : window.captions) EXPECT_NE(caption, "File Built.");
    }

    BuildFolder folder;
    RecordingWindow window;
};

TEST_P(BuildFailure, MissingOutputFolderIsNamedAndNotCreated) {
    std::filesystem::remove(folder.output());
    Build();
    // The empty last part gives the expected path a trailing separator.
    ExpectOneErrorContaining((folder.root() / "builtfiles" / "").string());
    EXPECT_FALSE(std::filesystem::exists(folder.output()));
}

TEST_P(BuildFailure, NameLeadingOutOfTheOutputFolderIsRefused) {
    const std::filesystem::path outside = folder.root() / "outside.txt";
    // One name climbs directly, one is absolute, and one enters a folder before climbing:
    // "sub/../../outside.txt" reduces to "../outside.txt".
    std::vector<std::string> names = {"../outside.txt", outside.string(), "sub/../../outside.txt"};
#ifdef _WIN32
    // Windows has more ways out: backslashes, a path relative to a drive, one relative to the
    // drive's root, and a network share.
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

TEST_P(BuildFailure, SizeOutOfRangeLeavesAnExistingFileUntouched) {
    WriteFile(folder.output() / "output.txt", "keep me");
    // The last size depends on the build: RandomCharacters gets a negative one, the other four get
    // 2147483648, one more than a signed 32-bit integer holds. "RandomOnesAndZeroes" does not
    // start with "RandomCharacters", so it is among the four.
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

TEST_P(BuildFailure, FileTheSystemRefusesToOpenIsReportedWithItsReason) {
    std::filesystem::create_directory(folder.output() / "a folder");
    // Each system gives its own reason.
    const std::pair<std::string, std::string> cases[] = {
#ifdef _WIN32
        {"a folder", "Permission denied"},
        {std::string(300, 'n'), "No such file or directory"},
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
        // Both checks look at the same single box, which must hold the general sentence and the
        // system's reason.
        ExpectOneErrorContaining(reason);
    }
    // Cleaning up after the refused build must not remove the folder that already had the name.
    EXPECT_TRUE(std::filesystem::is_directory(folder.output() / "a folder"));
}

#ifndef _WIN32
TEST_P(BuildFailure, DiskThatFillsUpLosesNothingAndLeavesNoFile) {
    // Opening /dev/full succeeds, but writing to it fails with ENOSPC, so the error comes from a
    // write and not from creating the file.
    std::filesystem::create_symlink("/dev/full", folder.output() / "full.txt");
    window.filename = "full.txt";
    window.fileSize = "3000";
    Build();
    ExpectOneErrorContaining("No space left on device");
    ExpectOneErrorContaining("full.txt");
    // symlink_status examines the link itself, so the check is about the entry in the output
    // folder and not the device it points to.
    EXPECT_FALSE(
        std::filesystem::exists(std::filesystem::symlink_status(folder.output() / "full.txt")));
}

// A file-size limit makes the write fail part of the way through the file.
TEST_P(BuildFailure, WriteThatFailsMidwayRemovesTheIncompleteFile) {
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    // The limit is 1,572,864 bytes and the build wants 4000 * 1024 = 4,096,000, so writing fails a
    // little over a third of the way. Only the soft limit is lowered, which lets the process raise
    // it again.
    small.rlim_cur = 1536 * 1024;
    // By default SIGXFSZ ends the process; ignored, it lets the write fail with EFBIG, which the
    // build can report.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    window.fileSize = "4000";
    Build();
    // The limit belongs to the whole process, so it is lifted before the checks, and before the
    // signal gets its old handler back.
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
    // Passes 1 to 4 let the build go on and pass 5 answers false. A count of exactly 5 afterwards
    // shows that the build did not ask again.
    window.onEvents = [](int pass) { return pass < 5; };
    Build();
    // Closing the window is no error, so no box may appear.
    EXPECT_TRUE(window.messages.empty());
    EXPECT_EQ(window.eventPasses, 5);
    for (const auto& caption : window.captions) EXPECT_NE(caption, "File Built.");
    EXPECT_FALSE(std::filesystem::exists(folder.output() / "output.txt"));
}

TEST_P(BuildFailure, WindowStaysUsableAfterAFailure) {
    std::filesystem::create_directory(folder.output() / "a folder");
    window.filename = "a folder";
    Build();
    ASSERT_EQ(window.messages.size(), 1u);
    window.filename = "after.txt";
    window.fileSize = "2";
    Build();
    // The messages are deliberately kept here: still one means that the second build added none.
    EXPECT_EQ(window.messages.size(), 1u);
    EXPECT_EQ(window.captions.back(), "File Built.");
    EXPECT_EQ(std::filesystem::file_size(folder.output() / "after.txt"), 2048u);
}

// Five builds on two write paths make ten runs of each test above.
INSTANTIATE_TEST_SUITE_P(AllBuilds, BuildFailure,
                         ::testing::Combine(::testing::ValuesIn(kAllBuilds),
                                            ::testing::Values(WritePath::kRing, WritePath::kPlain)),
                         CaseName);

}  // namespace
}  // namespace byteloom
