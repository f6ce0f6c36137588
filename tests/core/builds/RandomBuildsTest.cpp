#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "BuildFrame.h"
#include "BuildTest.h"
#include "builds/Builds.h"

namespace byteloom {
namespace {

using testing::Command;

class RandomBuildTest : public testing::BuildTest {
protected:
    // Every line is 1022 characters that pass the check, then CR LF.
    template <typename Check>
    static void ExpectLines(const std::string& file, Check check) {
        ASSERT_EQ(file.size() % 1024, 0u);
        for (std::size_t at = 0; at < file.size(); at += 1024) {
            ASSERT_EQ(file.substr(at + 1022, 2), "\r\n") << "line " << at / 1024;
            for (std::size_t k = 0; k < 1022; ++k) ASSERT_TRUE(check(file[at + k])) << at + k;
        }
    }
};

TEST_F(RandomBuildTest, RandomCharactersUseCodes32To125AllAboutEquallyOften) {
    const std::string file = Build(BuildRandomCharacters, "4096");
    ExpectLines(file, [](char c) { return c >= 32 && c <= 125; });
    std::array<double, 94> counts{};
    for (std::size_t at = 0; at < file.size(); at += 1024) {
        for (std::size_t k = 0; k < 1022; ++k) ++counts[file[at + k] - 32];
    }
    const double expected = 4096.0 * 1022 / 94;
    double chiSquare = 0;
    for (double n : counts) {
        EXPECT_GT(n, 0);
        chiSquare += (n - expected) * (n - expected) / expected;
    }
    // 93 degrees of freedom: a fair source exceeds 170 less than once in a million builds.
    EXPECT_LT(chiSquare, 170.0);
}

TEST_F(RandomBuildTest, RandomOnesAndZeroesAreAboutHalfEach) {
    const std::string file = Build(BuildRandomOnesAndZeroes, "4096");
    ExpectLines(file, [](char c) { return c == '0' || c == '1'; });
    const double characters = 4096.0 * 1022;
    const double ones = static_cast<double>(std::count(file.begin(), file.end(), '1'));
    // Six standard deviations of a fair coin.
    EXPECT_LT(std::fabs(ones - characters / 2), 6 * std::sqrt(characters) / 2);
}

TEST_F(RandomBuildTest, LineCountsFollowEachCommandsOwnRule) {
    struct {
        const char* size;
        std::size_t characters, onesAndZeroes;
    } cases[] = {{"0.5", 0, 0}, {"2.5", 2, 2}, {"3.5", 3, 4}, {"0", 0, 0},
                 {"-2", 0, 0},  {"1", 1, 1},   {"", 0, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(Build(BuildRandomCharacters, c.size).size(), c.characters * 1024) << c.size;
        EXPECT_EQ(window.captions.back(), "File Built.");
        EXPECT_EQ(Build(BuildRandomOnesAndZeroes, c.size).size(), c.onesAndZeroes * 1024) << c.size;
        EXPECT_EQ(window.captions.back(), "File Built.");
    }
}

TEST_F(RandomBuildTest, CaptionSequences) {
    using Captions = std::vector<std::string>;
    Build(BuildRandomCharacters, "1");
    EXPECT_EQ(window.captions, (Captions{"Building...", "Building-100%", "File Built."}));
    EXPECT_EQ(window.eventPasses, 2);

    Build(BuildRandomCharacters, "4");
    EXPECT_EQ(window.captions, (Captions{"Building...", "Building-25%", "Building-50%",
                                         "Building-75%", "Building-100%", "File Built."}));

    Build(BuildRandomCharacters, "0.5");
    EXPECT_EQ(window.captions, (Captions{"Building...", "File Built."}));
    EXPECT_EQ(window.eventPasses, 1);

    Build(BuildRandomOnesAndZeroes, "3.5");
    EXPECT_EQ(window.captions, (Captions{"Building-28%", "Building-57%", "Building-85%",
                                         "Building-114%", "File Built."}));
    EXPECT_EQ(window.eventPasses, 4);
}

TEST_F(RandomBuildTest, TwoBuildsAMomentApartDiffer) {
    for (Command command : {BuildRandomCharacters, BuildRandomOnesAndZeroes}) {
        const std::string first = Build(command, "1", "first.txt");
        const std::string second = Build(command, "1", "second.txt");
        EXPECT_EQ(first.size(), 1024u);
        EXPECT_NE(first, second);
    }
}

}  // namespace
}  // namespace byteloom
