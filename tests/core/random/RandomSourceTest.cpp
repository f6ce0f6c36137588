#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "RandomLanes.h"
#include "random/RandomSource.h"

namespace byteloom {
namespace {

using Fill = void (RandomSource::*)(char*, std::size_t, std::size_t, std::size_t);

struct Kind {
    const char* name;
    Fill fill;
};
const Kind kKinds[] = {{"characters", &RandomSource::FillCharacterLines},
                       {"ones and zeroes", &RandomSource::FillOnesAndZeroesLines}};

// `n` characters of one line.
std::string Filled(RandomSource& source, Fill fill, std::size_t n) {
    std::string part(n, '\0');
    (source.*fill)(part.data(), 1, n, n);
    return part;
}

TEST(RandomSource, SameSeedSameSequenceOtherSeedOtherSequence) {
    for (const Kind& kind : kKinds) {
        RandomSource a(12345), b(12345), c(12346);
        const std::string fromA = Filled(a, kind.fill, 5000);
        EXPECT_EQ(fromA, Filled(b, kind.fill, 5000)) << kind.name;
        EXPECT_NE(fromA, Filled(c, kind.fill, 5000)) << kind.name;
        a.Seed(12345);
        EXPECT_EQ(Filled(a, kind.fill, 5000), fromA) << kind.name;
    }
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

// However the requests fall across the blocks, in both codes, filling in pieces gives what one
// fill gives; a fill of the other kind in between only drops what was left over.
TEST(RandomSource, FillingInPiecesGivesWhatOneFillGives) {
    const std::size_t pieces[] = {1, 15, 16, 17, 31, 32, 33, 1022, 3, 511, 512, 513, 255, 4096};
    for (const Kind& kind : kKinds) {
        for (const auto code : {RandomSource::Code::kFastest, RandomSource::Code::kPortable}) {
            RandomSource inPieces(99, code), atOnce(99, code);
            std::string filled;
            for (std::size_t n : pieces) filled += Filled(inPieces, kind.fill, n);
            EXPECT_EQ(filled, Filled(atOnce, kind.fill, filled.size())) << kind.name;

            const Kind& other = kind.fill == kKinds[0].fill ? kKinds[1] : kKinds[0];
            RandomSource between(99, code), without(99, code);
            Filled(between, kind.fill, 100);
            Filled(between, other.fill, 1);
            Filled(without, kind.fill, 100);
            Filled(without, other.fill, 1);
            const std::string next = Filled(between, kind.fill, 3000);
            EXPECT_EQ(next, Filled(without, kind.fill, 3000)) << kind.name;
        }
    }
}

// Whatever the processor, the portable code must give the same characters as the fastest, for
// the builds' lines and for other shapes of line: the bytes between the lines and after the last
// one stay as they were. Seed 2024 refuses parts in several of the blocks of the first shape, so
// the vector code's way round a refusal is compared too.
TEST(RandomSource, PortableAndFastestCodeGiveTheSameLines) {
    struct Shape {
        std::size_t lines, length, stride;
    };
    const Shape shapes[] = {{70, 1022, 1024}, {9, 32, 33},     {9, 40, 40},   {9, 31, 64},
                            {9, 100, 140},    {3, 1022, 1024}, {2, 600, 632}, {40, 33, 33}};
    constexpr std::size_t kGuard = 64;
    for (const Shape& shape : shapes) {
        for (const Kind& kind : kKinds) {
            RandomSource fastest(2024), portable(2024, RandomSource::Code::kPortable);
            const std::size_t bytes = shape.lines * shape.stride + kGuard;
            std::string fast(bytes, '#'), slow(bytes, '#');
            for (RandomSource* source : {&fastest, &portable}) {
                std::string& lines = source == &fastest ? fast : slow;
                Filled(*source, kind.fill, 5);  // start part of the way into a block
                (source->*kind.fill)(lines.data(), shape.lines, shape.length, shape.stride);
            }
            EXPECT_EQ(fast, slow) << kind.name << ", " << shape.length << "/" << shape.stride;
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

// The steps are xoshiro256++'s: outputs of lane 0 from the state 1, 2, 3, 4.
TEST(RandomLanes, StepIsXoshiro256PlusPlus) {
    State state{};
    for (std::size_t word = 0; word < 4; ++word) state.s[word][0] = word + 1;
    const std::uint64_t expected[] = {0x2800001, 0x3800067, 0xcc00003800067, 0xcc201994400b2};
    for (const std::uint64_t output : expected) {
        std::uint64_t block[kLanes];
        StepLanes(state, block);
        EXPECT_EQ(block[0], output);
        EXPECT_EQ(block[1], 0u);  // an all-zero lane stays zero
    }
}

// Over every 16-bit part: each of the 94 codes from exactly 697 parts, the other 18 refused, and
// the kept characters in the order of their parts.
TEST(RandomLanes, EveryCodeComesFromExactly697Parts) {
    std::array<int, 128> counts{};
    int refused = 0;
    for (std::uint32_t part = 0; part < 65536; ++part) {
        std::uint64_t block[kLanes];
        for (auto& word : block) word = part * 0x0001000100010001ULL;
        char characters[kMostCharacters];
        const std::size_t n = MakeCharacters(block, characters);
        ASSERT_TRUE(n == 0 || n == kMostCharacters) << part;
        if (n == 0) ++refused;
        if (n != 0) ++counts[static_cast<unsigned char>(characters[0])];
    }
    EXPECT_EQ(refused, 18);
    for (int code = 0; code < 128; ++code) {
        EXPECT_EQ(counts[code], code >= 32 && code <= 125 ? 697 : 0) << code;
    }

    // The 16-bit value 0 is refused; 65535 gives '}', 698 the second code; lane 4 follows lane 1.
    std::uint64_t block[kLanes] = {};
    block[0] = 0xFFFF'0000'02BA'0001;  // values 1, 698, 0 (refused), 65535
    for (std::size_t lane = 1; lane < kLanes; ++lane) block[lane] = 0x0001'0001'0001'0001;
    block[4] = 0x0001'0001'0001'FFFF;
    char characters[kMostCharacters];
    ASSERT_EQ(MakeCharacters(block, characters), kMostCharacters - 1);
    EXPECT_EQ(std::string(characters, 8), std::string(" !}    ") + "}");
}

// Every bit of a block makes exactly one character: bit j of byte i of the group's 32 bytes is
// character 32 * j + i of the group.
TEST(RandomLanes, EveryBitMakesOneOneOrZero) {
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
        for (int bit = 0; bit < 64; ++bit) {
            std::uint64_t block[kLanes] = {};
            block[lane] = std::uint64_t{1} << bit;
            char characters[RandomSource::kBlockCharacters];
            ASSERT_EQ(MakeOnesAndZeroes(block, characters), RandomSource::kBlockCharacters);
            const std::string made(characters, RandomSource::kBlockCharacters);
            const std::size_t byte = 8 * (lane % 4) + bit / 8;
            const std::size_t at = 256 * (lane / 4) + 32 * (bit % 8) + byte;
            EXPECT_EQ(made.find('1'), at) << lane << "/" << bit;
            EXPECT_EQ(std::count(made.begin(), made.end(), '0'), 511) << lane << "/" << bit;
        }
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
