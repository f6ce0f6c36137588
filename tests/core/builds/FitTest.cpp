#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "BuildTest.h"
#include "RecordingWindow.h"
#include "builds/Builds.h"

#ifndef _WIN32
#include "ChildProcess.h"
#endif

namespace byteloom {
namespace {

using testing::BuildFolder;
using testing::ReadFile;
using testing::RecordingWindow;
using testing::WriteFile;

using testing::Command;
using testing::kAllBuilds;
using testing::NamedCommand;

std::vector<std::string> Names(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

// A build that cannot fit is refused before its first line: one "Error" box naming what it
// needs and what there is, no progress, the old file as it was and nothing else in the folder.
class FitRefusal : public ::testing::TestWithParam<NamedCommand> {
protected:
    FitRefusal() { window.executableFolder = folder.root(); }

    void Build(const std::string& size) {
        window.fileSize = size;
        window.messages.clear();
        window.captions.clear();
        window.progress.clear();
        GetParam().command(window);
    }

    // The last build was refused with a box that says each part, before any progress.
    void ExpectRefused(const std::vector<std::string>& parts) {
        ASSERT_EQ(window.messages.size(), 1u);
        EXPECT_EQ(window.messages[0].title, "Error");
        for (const std::string& part : parts) {
            EXPECT_NE(window.messages[0].text.find(part), std::string::npos)
                << window.messages[0].text;
        }
        EXPECT_EQ(window.progress, std::vector<int>{-1}) << "lines came before the refusal";
        EXPECT_EQ(window.captions.back(), "Byteloom");
    }

    BuildFolder folder;
    RecordingWindow window;
};

// Larger than any disk: refused by the free space, on Windows as on Linux.
TEST_P(FitRefusal, FileLargerThanItsDiskIsRefusedAndTheOldFileKept) {
    const auto file = folder.output() / "output.txt";
    WriteFile(file, "keep me");
    // 2 TiB, or some 838,000 TiB where the build takes it; should it start all the same, the
    // window closes at its first percentage (after "Building...", which comes first).
    const bool random = std::string(GetParam().name) == "RandomCharacters";
    window.onEvents = [random](int pass) { return random && pass == 1; };
    Build(random ? "900000000000000" : "2147483647");
    if (window.messages.empty()) {
        GTEST_SKIP() << "this disk tells no plain free space (it may compress what it stores)";
    }
    ExpectRefused({"\"" + std::filesystem::path(file).make_preferred().string() +
                       "\" was not built: it needs " + (random ? "838190.4 TiB" : "2.0 TiB"),
                   "free.", "The old file of that name was kept: it stays until the new one"});
    EXPECT_EQ(ReadFile(file), "keep me");
    EXPECT_EQ(Names(folder.output()), std::vector<std::string>{"output.txt"});
}

#ifndef _WIN32
// A size limit is exact: a file of just the limit is built, one line more is refused.
TEST_P(FitRefusal, FileOverTheSizeLimitIsRefusedAndOneOfTheLimitBuilt) {
    const auto file = folder.output() / "output.txt";
    WriteFile(file, "keep me");
    {
        const testing::FileSizeLimit limit(1 << 20);
        Build("1025");
        ExpectRefused({"it needs 1.1 MiB, and Byteloom may write files of at most 1.0 MiB here",
                       "The old file of that name was kept."});
        EXPECT_EQ(ReadFile(file), "keep me");
        EXPECT_EQ(Names(folder.output()), std::vector<std::string>{"output.txt"});
        Build("1024");
    }
    EXPECT_TRUE(window.messages.empty());
    EXPECT_EQ(window.captions.back(), "File Built.");
    EXPECT_EQ(std::filesystem::file_size(file), 1u << 20);
}

// The old file stays until the new one is whole, so its space is not free: on a disk of 1 MiB
// that holds an old file of 600 KiB, a new file of 600 K is refused and one of 300 K built.
TEST_P(FitRefusal, OldAndNewFileMustFitTogether) {
    const auto file = folder.output() / "output.txt";
    const std::string old(600 << 10, 'o');
    const auto seen = testing::InChildProcess(window, [&]() -> std::optional<std::string> {
        if (!testing::MountSmallDisk(folder.output())) return std::nullopt;
        WriteFile(file, old);
        Build("600");
        std::string result = ReadFile(file) == old ? "kept" : "lost";
        result += Names(folder.output()) == std::vector<std::string>{"output.txt"} ? " alone" : "";
        window.fileSize = "300";  // the first box stays in the records brought back
        GetParam().command(window);
        return result + " " + std::to_string(std::filesystem::file_size(file));
    });
    if (!seen) GTEST_SKIP() << "this system mounts no disk for an unprivileged test";
    EXPECT_EQ(*seen, "kept alone 307200");
    ASSERT_EQ(window.messages.size(), 1u);
    EXPECT_NE(window.messages[0].text.find("it needs 600.0 KiB, and its disk has only "),
              std::string::npos)
        << window.messages[0].text;
    EXPECT_NE(window.messages[0].text.find("both must fit at once"), std::string::npos);
    EXPECT_EQ(window.captions.back(), "File Built.");
}

// What a dead build left is cleaned before the free space is judged: on a disk of 1 MiB that
// holds a leftover of 600 KiB, a new file of 600 K is built, and the leftover is gone.
TEST(FitCheck, LeftoverOfADeadBuildIsCleanedBeforeTheFreeSpaceIsJudged) {
    BuildFolder folder;
    RecordingWindow window;
    window.executableFolder = folder.root();
    window.fileSize = "600";
    const auto seen = testing::InChildProcess(window, [&]() -> std::optional<std::string> {
        if (!testing::MountSmallDisk(folder.output())) return std::nullopt;
        WriteFile(folder.output() / ".output.txt.0123456789abcdef.part",
                  std::string(600 << 10, 'p'));
        BuildOnes(window);
        const auto names = Names(folder.output());
        return names.size() == 1
                   ? names[0] + " " +
                         std::to_string(std::filesystem::file_size(folder.output() / names[0]))
                   : std::to_string(names.size()) + " files";
    });
    if (!seen) GTEST_SKIP() << "this system mounts no disk for an unprivileged test";
    EXPECT_EQ(*seen, "output.txt 614400");
    EXPECT_TRUE(window.messages.empty()) << window.messages[0].text;
    EXPECT_EQ(window.captions.back(), "File Built.");
}
#endif

INSTANTIATE_TEST_SUITE_P(AllBuilds, FitRefusal, ::testing::ValuesIn(kAllBuilds),
                         [](const ::testing::TestParamInfo<NamedCommand>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace byteloom
