#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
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
// one stay as they were. A refused x comes about once in 5,000, so the first shape, a million
// characters, holds about fifty, and the vector code's way round them is compared too.
TEST(RandomSource, PortableAndFastestCodeGiveTheSameLines) {
    struct Shape {
        std::size_t lines, length, stride;
    };
    const Shape shapes[] = {{1000, 1022, 1024}, {9, 32, 33},     {9, 40, 40},   {9, 31, 64},
                            {9, 100, 140},      {3, 1022, 1024}, {2, 600, 632}, {40, 33, 33}};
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
            // The first difference, not the whole of a million characters.
            const auto differs = std::mismatch(fast.begin(), fast.end(), slow.begin()).first;
            EXPECT_EQ(differs, fast.end()) << kind.name << ", " << shape.length << "/"
                                           << shape.stride << ": at " << (differs - fast.begin());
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

// Over every 16-bit part of the spare generator: each of the 94 codes from exactly 697 parts, the
// other 18 refused.
TEST(RandomLanes, EverySpareCodeComesFromExactly697Parts) {
    std::array<int, 128> counts{};
    int refused = 0;
    for (std::uint32_t part = 0; part < 65536; ++part) {
        const char made = CharacterOfPart(static_cast<std::uint16_t>(part));
        if (made == '\0') {
            ++refused;
        } else {
            ++counts[static_cast<unsigned char>(made)];
        }
    }
    EXPECT_EQ(refused, 18);
    for (int code = 0; code < 128; ++code) {
        EXPECT_EQ(counts[code], code >= 32 && code <= 125 ? 697 : 0) << code;
    }
}

// What a 32-bit x must give, worked out the plain way: the base-94 digits of
// floor(x * 94^4 / 2^32), the first digit first, or nothing where (x * 94^4) mod 2^32 is below
// 2^32 mod 94^4.
std::string FourCharacters(std::uint32_t x) {
    const std::uint64_t scaled = std::uint64_t{x} * (94ULL * 94 * 94 * 94);
    if (static_cast<std::uint32_t>(scaled) < (std::uint64_t{1} << 32) % (94ULL * 94 * 94 * 94)) {
        return "";
    }
    std::uint64_t n = scaled >> 32;
    std::string made(4, ' ');
    for (int digit = 3; digit >= 0; --digit, n /= 94) made[digit] = static_cast<char>(32 + n % 94);
    return made;
}

// The block whose 16 x are `xs`, the low half of each lane first.
std::array<std::uint64_t, kLanes> BlockOf(const std::array<std::uint32_t, 2 * kLanes>& xs) {
    std::array<std::uint64_t, kLanes> block{};
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
        block[lane] = xs[2 * lane] | std::uint64_t{xs[2 * lane + 1]} << 32;
    }
    return block;
}

RandomSource::Spare SpareFrom(std::uint64_t seed) {
    return {{seed, seed + 1, seed + 2, seed + 3}, 0, 0};
}

// Every x makes the four places after the ones of the x before it; a refused x's places hold the
// spare generator's next four kept characters, and nothing else draws from it.
TEST(RandomLanes, EveryXMakesItsFourPlaces) {
    std::array<std::uint32_t, 2 * kLanes> xs{};
    for (std::size_t i = 0; i < xs.size(); ++i)
        xs[i] = 0x9E37'79B9u * static_cast<std::uint32_t>(i + 1);
    xs[5] = 0;            // refused: 0 * 94^4 leaves 0
    xs[6] = 0xFFFF'FFFF;  // the last x: "}}}}"
    xs[9] = 56;           // the first x that makes "   !"
    const auto block = BlockOf(xs);
    RandomSource::Spare spare = SpareFrom(7), expectedSpare = SpareFrom(7);
    char characters[kMostCharacters];
    ASSERT_EQ(MakeCharacters(block.data(), characters, spare), kMostCharacters);
    for (std::size_t i = 0; i < xs.size(); ++i) {
        std::string expected = FourCharacters(xs[i]);
        if (expected.empty()) {
            for (int k = 0; k < 4; ++k) expected += SpareCharacter(expectedSpare);
        }
        EXPECT_EQ(std::string(characters + 4 * i, 4), expected) << "x number " << i;
    }
    EXPECT_EQ(FourCharacters(0xFFFF'FFFF), "}}}}");
    EXPECT_EQ(FourCharacters(56), "   !");
    EXPECT_EQ(spare.partsLeft, expectedSpare.partsLeft);
    EXPECT_EQ(spare.parts, expectedSpare.parts);
    EXPECT_EQ(spare.s[0], expectedSpare.s[0]);
}

// Every four-character string comes from exactly 55 values of x: over runs of consecutive x at
// the bottom, in the middle and at the top of the range, each string that lies wholly inside a
// run is made by 55 of its x, and no x makes anything other than what it must.
TEST(RandomLanes, EveryFourCharactersComeFromExactly55Values) {
    const std::uint32_t starts[] = {0, 0x8000'0000u - 100'000, 0xFFFF'FFFFu - 200'000};
    for (const std::uint32_t start : starts) {
        std::map<std::string, int> counts;
        std::string first, last;
        for (std::uint32_t x = start; x - start <= 200'000; ++x) {
            std::array<std::uint32_t, 2 * kLanes> xs;
            xs.fill(x);
            RandomSource::Spare spare = SpareFrom(1);
            char characters[kMostCharacters];
            MakeCharacters(BlockOf(xs).data(), characters, spare);
            const std::string expected = FourCharacters(x);
            const bool drawn = spare.s[0] != SpareFrom(1).s[0];
            ASSERT_EQ(drawn, expected.empty()) << x;
            if (expected.empty()) continue;
            for (std::size_t i = 0; i < xs.size(); ++i) {
                ASSERT_EQ(std::string(characters + 4 * i, 4), expected) << x;
            }
            if (first.empty()) first = expected;
            last = expected;
            ++counts[expected];
        }
        ASSERT_GT(counts.size(), 3000u);
        for (const auto& [made, count] : counts) {
            if (made == first || made == last) continue;  // only partly inside the run
            EXPECT_EQ(count, 55) << made << " from " << start;
        }
    }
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
