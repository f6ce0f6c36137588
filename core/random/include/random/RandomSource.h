#pragma once

#include <cstddef>
#include <cstdint>

namespace byteloom {

// Uniform draws in [0, 1) as single-precision values with 24 random bits, from sixteen
// interleaved xoshiro128+ generators: draw t comes from lane t % 16. Interleaving lets the bulk
// fills below run as vector code while every character still takes its own draw, in order.
// The same seed gives the same sequence, whichever instruction set runs it.
class RandomSource {
public:
    static constexpr std::size_t kLanes = 16;
    static constexpr std::size_t kChunk = 2 * kLanes;  // draws made in one pass

    // The fastest code the processor runs, or the portable code alone (the same sequence).
    enum class Code { kFastest, kPortable };

    explicit RandomSource(std::uint64_t seed = 0, Code code = Code::kFastest) : code_(code) {
        Seed(seed);
    }

    void Seed(std::uint64_t seed);

    // The next draw as its 24-bit numerator k: the draw is k / 2^24.
    std::uint32_t NextBits() {
        if (pending_ == kChunk) Refill();
        return block_[pending_++] >> 8;
    }

    float Next() { return static_cast<float>(NextBits()) * (1.0f / 16777216.0f); }

    // Fill `lines` lines of `length` characters each, the lines `stride` bytes apart (what lies
    // between them is left alone), one draw per character in the order of the characters.
    // Random Characters: the character with code floor(r * 94) + 32.
    void FillCharacterLines(char* first, std::size_t lines, std::size_t length, std::size_t stride);
    // Random 1's and 0's: 1 when floor(r * 1000) + 1 is above 500, else 0.
    void FillOnesAndZeroesLines(char* first, std::size_t lines, std::size_t length,
                                std::size_t stride);

    struct State {
        alignas(32) std::uint32_t s0[kLanes];
        alignas(32) std::uint32_t s1[kLanes];
        alignas(32) std::uint32_t s2[kLanes];
        alignas(32) std::uint32_t s3[kLanes];
    };

private:
    void Refill();
    template <typename Kind>
    void FillLines(char* first, std::size_t lines, std::size_t length, std::size_t stride);

    Code code_;
    State state_;
    alignas(32) std::uint32_t block_[kChunk];
    std::size_t pending_ = kChunk;
};

// The character of one draw k / 2^24, computed exactly: floor(k * 94 / 2^24) + 32.
constexpr char CharacterFromBits(std::uint32_t k) {
    return static_cast<char>(32 + ((k * 94) >> 24));
}
// floor(k * 1000 / 2^24) + 1 > 500 holds exactly when k >= 2^23.
constexpr char OneOrZeroFromBits(std::uint32_t k) { return static_cast<char>('0' + (k >> 23)); }

// Nanoseconds since local midnight: the time of day at the clock's full resolution.
std::uint64_t TimeOfDaySeed();

}  // namespace byteloom
