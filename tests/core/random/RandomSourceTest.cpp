#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "random/RandomSource.h"

namespace byteloom {
namespace {

TEST(RandomSource, SameSeedSameSequenceOtherSeedOtherSequence) {
    RandomSource a(12345), b(12345), c(12346);
    std::vector<std::uint32_t> fromA, fromB, fromC;
    for (int k = 0; k < 1000; ++k) {
        fromA.push_back(a.NextBits());
        fromB.push_back(b.NextBits());
        fromC.push_back(c.NextBits());
    }
    EXPECT_EQ(fromA, fromB);
    EXPECT_NE(fromA, fromC);
    a.Seed(12345);
    EXPECT_EQ(a.NextBits(), fromA[0]);
}

TEST(RandomSource, DrawsLieInZeroToOneAndNeverReachOne) {
    RandomSource random(7);
    float lowest = 1, highest = 0;
    for (int k = 0; k < 1000000; ++k) {
        const float r = random.Next();
        ASSERT_GE(r, 0.0f);
        ASSERT_LT(r, 1.0f);
        lowest = std::min(lowest, r);
        highest = std::max(highest, r);
    }
    EXPECT_LT(lowest, 0.0001f);
    EXPECT_GT(highest, 0.9999f);
}

// The bulk fills must give, character for character, what one draw at a time gives, however the
// requests fall across the generator's blocks.
TEST(RandomSource, BulkFillsTakeOneDrawPerCharacterInOrder) {
    for (bool characters : {true, false}) {
        RandomSource bulk(99), single(99);
        std::string filled, drawn;
        for (std::size_t n : {1u, 15u, 16u, 17u, 1022u, 3u, 1022u, 255u, 4096u}) {
            std::string part(n, '\0');
            if (characters) {
                bulk.FillCharacterLines(part.data(), 1, n, n);
            } else {
                bulk.FillOnesAndZeroesLines(part.data(), 1, n, n);
            }
            filled += part;
            for (std::size_t k = 0; k < n; ++k) {
                const double r = single.Next();
                drawn += characters ? static_cast<char>(std::floor(r * 94) + 32)
                                    : (std::floor(r * 1000) + 1 > 500 ? '1' : '0');
            }
        }
        EXPECT_EQ(filled, drawn) << (characters ? "characters" : "ones and zeroes");
    }
}

// Whatever the processor, the portable code must give the same characters as the fastest, for
// the builds' lines and for other shapes of line: the bytes between the lines and after the last
// one stay as they were.
TEST(RandomSource, PortableAndFastestCodeGiveTheSameLines) {
    struct Shape {
        std::size_t lines, length, stride;
    };
    const Shape shapes[] = {{70, 1022, 1024}, {9, 32, 33},   {9, 40, 40},
                            {9, 31, 64},      {9, 100, 140}, {3, 1022, 1024}};
    constexpr std::size_t kGuard = 64;
    for (const Shape& shape : shapes) {
        for (bool characters : {true, false}) {
            RandomSource fastest(2024), portable(2024, RandomSource::Code::kPortable);
            const std::size_t bytes = shape.lines * shape.stride + kGuard;
            std::string fast(bytes, '#'), slow(bytes, '#');
            for (RandomSource* source : {&fastest, &portable}) {
                std::string& lines = source == &fastest ? fast : slow;
                source->NextBits();  // start part of the way into a block
                if (characters) {
                    source->FillCharacterLines(lines.data(), shape.lines, shape.length,
                                               shape.stride);
                } else {
                    source->FillOnesAndZeroesLines(lines.data(), shape.lines, shape.length,
                                                   shape.stride);
                }
            }
            EXPECT_EQ(fast, slow) << shape.length << "/" << shape.stride;
            for (std::size_t line = 0; line < shape.lines; ++line) {
                const std::size_t end = line * shape.stride + shape.length;
                EXPECT_EQ(fast.substr(end, shape.stride - shape.length),
                          std::string(shape.stride - shape.length, '#'))
                    << "between lines, " << shape.length << "/" << shape.stride;
            }
            EXPECT_EQ(fast.substr(shape.lines * shape.stride), std::string(kGuard, '#'));
        }
    }
}

// The mappings are exact for every possible draw, including the largest one.
TEST(RandomSource, CharacterMappingsMatchTheirFormulasForEveryDraw) {
    for (std::uint32_t k = 0; k < (1u << 24); ++k) {
        const double r = static_cast<float>(k) * (1.0f / 16777216.0f);
        const char character = CharacterFromBits(k);
        ASSERT_EQ(character, static_cast<char>(std::floor(r * 94) + 32)) << k;
        ASSERT_GE(character, 32);
        ASSERT_LE(character, 125);
        ASSERT_EQ(OneOrZeroFromBits(k), std::floor(r * 1000) + 1 > 500 ? '1' : '0') << k;
    }
}

TEST(TimeOfDaySeed, IsWithinADayAndMovesOn) {
    const std::uint64_t first = TimeOfDaySeed();
    std::uint64_t second = TimeOfDaySeed();
    for (int k = 0; k < 1000 && second == first; ++k) second = TimeOfDaySeed();
    EXPECT_LT(first, 86400ull * 1000000000ull);
    EXPECT_NE(first, second);
}

}  // namespace
}  // namespace byteloom
