#pragma once

#include <algorithm>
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

// One xoshiro256++ step of every lane: a block, lane by lane.
inline void StepLanes(State& state, std::uint64_t* block) {
    auto& [s0, s1, s2, s3] = state.s;
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
        block[lane] = Rotl(s0[lane] + s3[lane], 23) + s0[lane];
        const std::uint64_t t = s1[lane] << 17;
        s2[lane] ^= s0[lane];
        s3[lane] ^= s1[lane];
        s1[lane] ^= s2[lane];
        s0[lane] ^= s3[lane];
        s2[lane] ^= t;
        s3[lane] = Rotl(s3[lane], 45);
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

// Random Characters: the 16-bit parts of lanes 0, 1, 4, 5, 2, 3, 6, 7 in that order (the order
// in which the vector code packs them), each lane's from its low bits up.
constexpr std::uint32_t kCharacterScale = 94;
constexpr std::uint32_t kRefused = 65536 % kCharacterScale;  // 18
constexpr std::size_t kCharacterLaneOrder[kLanes] = {0, 1, 4, 5, 2, 3, 6, 7};
constexpr std::size_t kMostCharacters = 4 * kLanes;  // of one block

// Written for the compiler to turn into vector multiplies where the processor has any.
inline std::size_t MakeCharacters(const std::uint64_t* block, char* out) {
    std::uint16_t parts[kMostCharacters];
    for (std::size_t k = 0; k < kLanes; ++k) {
        const std::uint64_t word = block[kCharacterLaneOrder[k]];
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(parts + 4 * k, &word, 8);
        } else {
            for (int part = 0; part < 4; ++part) {
                parts[4 * k + part] = static_cast<std::uint16_t>(word >> (16 * part));
            }
        }
    }
    std::uint16_t refused = 0;
    for (std::size_t k = 0; k < kMostCharacters; ++k) {
        const auto top = static_cast<std::uint16_t>((parts[k] * kCharacterScale) >> 16);
        const auto low = static_cast<std::uint16_t>(parts[k] * kCharacterScale);
        out[k] = static_cast<char>(32 + top);
        refused |= static_cast<std::uint16_t>(low < kRefused);
    }
    if (refused == 0) return kMostCharacters;
    // A part was refused: the kept ones close up.
    std::size_t n = 0;
    for (std::size_t k = 0; k < kMostCharacters; ++k) {
        const std::uint32_t scaled = parts[k] * kCharacterScale;
        if ((scaled & 0xFFFF) >= kRefused) out[n++] = static_cast<char>(32 + (scaled >> 16));
    }
    return n;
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
