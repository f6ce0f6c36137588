#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "random/RandomSource.h"

// What the random source's portable core shares with the code of an instruction set.
namespace byteloom {

// Where the next character goes: lines of `length` characters, `stride` bytes apart.
struct LineCursor {
    char* line;
    std::size_t at;
    std::size_t length;
    std::size_t stride;

    void Put(const char* characters, std::size_t n) {
        while (n > 0) {
            const std::size_t take = std::min(n, length - at);
            std::memcpy(line + at, characters, take);
            characters += take;
            n -= take;
            at += take;
            if (at == length) {
                line += stride;
                at = 0;
            }
        }
    }
};

using State = RandomSource::State;
constexpr std::size_t kLanes = RandomSource::kLanes;

constexpr std::uint64_t Rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

// One xoshiro256++ step of one generator; returns its output.
inline std::uint64_t Step(std::uint64_t& s0, std::uint64_t& s1, std::uint64_t& s2,
                          std::uint64_t& s3) {
    const std::uint64_t output = Rotl(s0 + s3, 23) + s0;
    const std::uint64_t t = s1 << 17;
    s2 ^= s0;
    s3 ^= s1;
    s1 ^= s2;
    s0 ^= s3;
    s2 ^= t;
    s3 = Rotl(s3, 45);
    return output;
}

// One step of every lane: a block, lane by lane.
inline void StepLanes(State& state, std::uint64_t* block) {
    auto& [s0, s1, s2, s3] = state.s;
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
        block[lane] = Step(s0[lane], s1[lane], s2[lane], s3[lane]);
    }
}

// Writes the low `n` bytes of `value`, the lowest first.
template <int n>
inline void PutLowBytes(char* out, std::uint64_t value) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, &value, n);
    } else {
        for (int k = 0; k < n; ++k) out[k] = static_cast<char>(value >> (8 * k));
    }
}

// The characters of one block; each returns how many it made.
//
// Random 1's and 0's: lanes 0-3, then lanes 4-7, each group as 32 bytes b (lane 0's output in
// bytes 0-7, low byte first, ...) giving 256 characters: character 32 * j + i is bit j of byte i.
// The vector code takes each bit plane of a register in one shift.
inline std::size_t MakeOnesAndZeroes(const std::uint64_t* block, char* out) {
    constexpr std::uint64_t kLowBits = 0x0101010101010101ULL;
    constexpr std::uint64_t kZeroes = kLowBits * '0';
    for (std::size_t group = 0; group < 2; ++group) {
        for (int bit = 0; bit < 8; ++bit) {
            for (std::size_t lane = 4 * group; lane < 4 * group + 4; ++lane) {
                PutLowBytes<8>(out, ((block[lane] >> bit) & kLowBits) | kZeroes);
                out += 8;
            }
        }
    }
    return RandomSource::kBlockCharacters;
}

// Random Characters. Every 32 bits x of a block give four characters: the base-94 digits of
// floor(x * 94^4 / 2^32), unless (x * 94^4) mod 2^32 < 2^32 mod 94^4, when x is refused. That
// keeps exactly 55 values of x for each of the 94^4 four-character strings. The places of a
// refused x take the spare generator's next kept characters instead, so that every block makes
// the same number of characters.
constexpr std::uint32_t kCharacterScale = 94;
constexpr std::uint32_t kPairScale = kCharacterScale * kCharacterScale;         // 8836
constexpr std::uint64_t kQuadScale = std::uint64_t{kPairScale} * kPairScale;    // 94^4
constexpr std::uint32_t kRefusedQuads = (std::uint64_t{1} << 32) % kQuadScale;  // 848016
constexpr std::size_t kMostCharacters = 8 * kLanes;                             // of one block

// The spare generator's characters come one from every 16-bit part v: 32 + floor(v * 94 / 2^16),
// unless (v * 94) mod 2^16 < 18, which keeps 697 values of v for each code. Returns the
// character, or 0 for a refused v.
constexpr std::uint32_t kRefusedParts = 65536 % kCharacterScale;  // 18
constexpr char CharacterOfPart(std::uint16_t v) {
    const std::uint32_t scaled = std::uint32_t{v} * kCharacterScale;
    return (scaled & 0xFFFF) < kRefusedParts ? '\0' : static_cast<char>(32 + (scaled >> 16));
}

// The next kept character of the spare generator.
inline char SpareCharacter(RandomSource::Spare& spare) {
    for (;;) {
        if (spare.partsLeft == 0) {
            spare.parts = Step(spare.s[0], spare.s[1], spare.s[2], spare.s[3]);
            spare.partsLeft = 4;
        }
        const char made = CharacterOfPart(static_cast<std::uint16_t>(spare.parts));
        spare.parts >>= 16;
        --spare.partsLeft;
        if (made != '\0') return made;
    }
}

// The two characters of every pair of digits p below 94^2, the first in the low byte.
inline constexpr auto kPairCharacters = [] {
    std::array<std::uint16_t, kPairScale> characters{};
    for (std::uint32_t p = 0; p < kPairScale; ++p) {
        characters[p] = static_cast<std::uint16_t>((32 + p / kCharacterScale) |
                                                   (32 + p % kCharacterScale) << 8);
    }
    return characters;
}();

// The x of a block, lane by lane and the low half of each lane's output first, make its places
// four by four. Each x gives two pairs of digits: the top half of x * 94^2, and the top half of
// its low half times 94^2; the low half of that decides whether x is refused.
inline std::size_t MakeCharacters(const std::uint64_t* block, char* out,
                                  RandomSource::Spare& spare) {
    constexpr std::size_t kXs = 2 * kLanes;
    std::uint32_t lowest = 0xFFFF'FFFF;
    for (std::size_t i = 0; i < kXs; ++i) {
        const auto x = static_cast<std::uint32_t>(block[i / 2] >> (32 * (i % 2)));
        const std::uint64_t firstPair = std::uint64_t{x} * kPairScale;
        const std::uint64_t secondPair = (firstPair & 0xFFFF'FFFF) * kPairScale;
        PutLowBytes<4>(out + 4 * i, kPairCharacters[firstPair >> 32] |
                                        std::uint32_t{kPairCharacters[secondPair >> 32]} << 16);
        lowest = std::min(lowest, static_cast<std::uint32_t>(secondPair));
    }
    if (lowest < kRefusedQuads) [[unlikely]] {
        // x by x, in the order of the places, so that both codes draw the spares alike.
        for (std::size_t i = 0; i < kXs; ++i) {
            const auto x = static_cast<std::uint32_t>(block[i / 2] >> (32 * (i % 2)));
            const std::uint64_t rest = (std::uint64_t{x} * kPairScale) & 0xFFFF'FFFF;
            if (static_cast<std::uint32_t>(rest * kPairScale) >= kRefusedQuads) continue;
            for (std::size_t place = 4 * i; place < 4 * i + 4; ++place) {
                out[place] = SpareCharacter(spare);
            }
        }
    }
    return kMostCharacters;
}

// Writes the characters of whole blocks while `left` characters are still wanted and a block
// cannot make more than that; returns how many are still wanted.
using BlockFill = std::size_t (*)(State& state, LineCursor& out, std::size_t left);

// The fills of one instruction set, or none where the processor lacks it.
struct BlockFills {
    BlockFill characters = nullptr;
    BlockFill onesAndZeroes = nullptr;
};
BlockFills Avx2Fills();

}  // namespace byteloom
