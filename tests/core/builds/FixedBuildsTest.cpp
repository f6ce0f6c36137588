#include <gtest/gtest.h>

#include "BuildFrame.h"
#include "BuildTest.h"
#include "FixedBuilds.h"
#include "builds/Builds.h"
#include "output/OutputFile.h"

namespace byteloom {
namespace {

using testing::Message;
using testing::ReadFile;
using testing::WriteFile;

using testing::Command;

std::vector<std::string> ProgressCaptions(std::initializer_list<int> percents) {
    std::vector<std::string> captions;
    for (int p : percents) captions.push_back("Building-" + std::to_string(p) + "%");
    return captions;
}

using FixedBuildTest = testing::BuildTest;

struct FileCase {
    Command command;
    const char* size;
    char first, second;  // the line alternates these two characters
    std::size_t lines;
};

void PrintTo(const FileCase& c, std::ostream* os) {
    *os << c.first << c.second << " size \"" << c.size << '"';
}

class FixedBuildFile : public FixedBuildTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(FixedBuildFile, WritesExactlyTheLinesItsSizeRoundsTo) {
    const FileCase& c = GetParam();
    std::string line;
    for (int k = 0; k < 511; ++k) line += {c.first, c.second};
    line += "\r\n";
    std::string expected;
    for (std::size_t k = 0; k < c.lines; ++k) expected += line;

    EXPECT_EQ(Build(c.command, c.size), expected) << c.size;
    EXPECT_EQ(window.captions.back(), "File Built.");
    EXPECT_TRUE(window.messages.empty());
}

INSTANTIATE_TEST_SUITE_P(
    SizesAndPatterns, FixedBuildFile,
    ::testing::Values(
        FileCase{BuildOnes, "1", '1', '1', 1}, FileCase{BuildZeroes, "2", '0', '0', 2},
        FileCase{BuildAlternatingOnesAndZeroes, "2", '1', '0', 2},
        FileCase{BuildOnes, "2.5", '1', '1', 2}, FileCase{BuildZeroes, "3.5", '0', '0', 4},
        FileCase{BuildOnes, "0.5", '1', '1', 0}, FileCase{BuildOnes, "0", '1', '1', 0},
        FileCase{BuildZeroes, "-3", '0', '0', 0},
        FileCase{BuildAlternatingOnesAndZeroes, "", '1', '0', 0},
        FileCase{BuildOnes, "abc", '1', '1', 0},
        // More lines than one buffer holds, and not a multiple of it.
        FileCase{BuildAlternatingOnesAndZeroes, "2500", '1', '0', 2500}));

TEST_F(FixedBuildTest, CaptionsFollowThePercentageOfTheSizeNotTheLineCount) {
    struct {
        const char* size;
        std::vector<std::string> progress;
    } cases[] = {
        {"4", ProgressCaptions({25, 50, 75, 100})},
        {"3.5", ProgressCaptions({28, 57, 85, 114})},
        {"1", ProgressCaptions({100})},
        {"0", {}},
    };
    for (const auto& c : cases) {
        Build(BuildOnes, c.size);
        std::vector<std::string> expected = c.progress;
        expected.push_back("File Built.");
        EXPECT_EQ(window.captions, expected) << c.size;
        EXPECT_EQ(window.eventPasses, static_cast<int>(c.progress.size())) << c.size;
    }
}

TEST_F(FixedBuildTest, ProgressIsToldWithEachPercentCaptionAndEndedOnce) {
    Build(BuildOnes, "3.5");
    EXPECT_EQ(window.progress, (std::vector<int>{28, 57, 85, 114, -1}));
    Build(BuildOnes, "0");
    EXPECT_EQ(window.progress, std::vector<int>{-1});
}

TEST_F(FixedBuildTest, SizeOf1000ShowsEveryPercentOnce) {
    const std::string file = Build(BuildZeroes, "1000");
    EXPECT_EQ(file.size(), 1024000u);
    std::vector<std::string> expected;
    for (int p = 1; p <= 100; ++p) expected.push_back("Building-" + std::to_string(p) + "%");
    expected.push_back("File Built.");
    EXPECT_EQ(window.captions, expected);
    EXPECT_EQ(window.eventPasses, 100);
}

TEST_F(FixedBuildTest, ReplacesAnExistingFile) {
    WriteFile(folder.output() / "output.txt", std::string(5000, 'x'));
    EXPECT_EQ(Build(BuildOnes, "1"), std::string(1022, '1') + "\r\n");
}

TEST_F(FixedBuildTest, BlankNameShowsTheErrorBoxAndDoesNothingElse) {
    for (const char* name : {"", "   "}) {
        window.messages.clear();
        window.filename = name;
        BuildOnes(window);
        EXPECT_EQ(window.messages,
                  (std::vector<Message>{
                      {"No Filename entered.  Enter a filename to make a file!", "Error"}}));
    }
    EXPECT_TRUE(window.captions.empty());
    EXPECT_TRUE(std::filesystem::is_empty(folder.output()));
}

TEST_F(FixedBuildTest, NameIsTrimmedAndOtherwiseUsedAsTyped) {
    window.filename = "  with inner space.bin ";
    window.fileSize = "1";
    BuildOnes(window);
    EXPECT_TRUE(std::filesystem::exists(folder.output() / "with inner space.bin"));

    std::filesystem::create_directory(folder.output() / "sub");
    window.filename = "sub/inside.txt";
    BuildZeroes(window);
    EXPECT_EQ(ReadFile(folder.output() / "sub" / "inside.txt"), std::string(1022, '0') + "\r\n");
    EXPECT_TRUE(window.messages.empty());
}

TEST_F(FixedBuildTest, NameKeepsItsUnicodeCharactersOnDisk) {
    const std::u8string name = u8"Pr\u00fcfdaten \u00e9t\u00e9 \u65e5\u672c.txt";
    window.filename = std::string(name.begin(), name.end());
    window.fileSize = "1";
    BuildOnes(window);
    ASSERT_TRUE(window.messages.empty()) << window.messages[0].text;
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.output())) {
        const std::u8string onDisk = entry.path().filename().u8string();
        names.emplace_back(onDisk.begin(), onDisk.end());
    }
    EXPECT_EQ(names, std::vector<std::string>{window.filename});
}

TEST(RepeatPattern, RepeatsTheTextCountTimes) {
    EXPECT_EQ(RepeatPattern("10", 3), "101010");
    EXPECT_EQ(RepeatPattern("1", 1022), std::string(1022, '1'));
    EXPECT_EQ(RepeatPattern("10", 0), "");
    EXPECT_EQ(RepeatPattern("10", -4), "");
}

TEST(OutputFolder, IsBuiltfilesBesideTheProgramWithItsClosingSeparator) {
    const std::filesystem::path folder = OutputFolder(std::filesystem::path("/opt/byteloom"));
    EXPECT_EQ(folder, std::filesystem::path("/opt/byteloom/builtfiles/"));
    EXPECT_TRUE(folder.filename().empty());
#ifdef _WIN32
    // Shown to the user with the platform's separators, the closing one included.
    EXPECT_EQ(DisplayPath(OutputFolder(std::filesystem::path("C:\\Program Files\\Byteloom"))),
              "C:\\Program Files\\Byteloom\\builtfiles\\");
#else
    EXPECT_EQ(DisplayPath(folder), "/opt/byteloom/builtfiles/");
#endif
}

}  // namespace
}  // namespace byteloom
