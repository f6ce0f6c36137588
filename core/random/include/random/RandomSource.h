#pragma once

#include <cstddef>
#include <cstdint>

namespace byteloom {

// Random bits from eight interleaved xoshiro256++ generators, every bit of whose output is sound.
// One step of all eight lanes, a block, gives 512 bits, and the random lines are made from whole
// blocks: no bit feeds two characters, so the characters are independent, and the builds need
// far fewer steps than with one draw per character. The same seed gives the same lines, whichever
// instruction set runs it.
class RandomSource {
public:
    static constexpr std::size_t kLanes = 8;
    static constexpr std::size_t kBlockCharacters = 512;  // the most one block makes

    // The fastest code the processor runs, or the portable code alone (the same lines).
    enum class Code { kFastest, kPortable };

    explicit RandomSource(std::uint64_t seed = 0, Code code = Code::kFastest) : code_(code) {
        Seed(seed);
    }

    void Seed(std::uint64_t seed);

    // One draw on its own, k / 2^24 in [0, 1), as its 24-bit numerator k: the top bits of the
    // next output. The lines below never reuse its bits.
    std::uint32_t NextBits();
    float Next() { return static_cast<float>(NextBits()) * (1.0f / 16777216.0f); }

    // Fill `lines` lines of `length` characters each, the lines `stride` bytes apart (what lies
    // between them is left alone). Filling in pieces gives the same characters as filling at
    // once; a fill of the other kind in between drops what the last block made beyond its lines.
    // Random Characters: each code 32 to 125 with chance exactly 1/94. Every 16 bits v give the
    // character 32 + floor(v * 94 / 2^16), unless (v * 94) mod 2^16 < 18, when they give none;
    // that keeps 697 values of v for each code.
    void FillCharacterLines(char* first, std::size_t lines, std::size_t length, std::size_t stride);
    // Random 1's and 0's: each bit gives a character, 1 for a set bit, 0 for a clear one.
    void FillOnesAndZeroesLines(char* first, std::size_t lines, std::size_t length,
                                std::size_t stride);

    // The four state words of each lane.
    struct State {
        alignas(32) std::uint64_t s[4][kLanes];
    };

private:
    enum class Kind { kNone, kCharacters, kOnesAndZeroes };
    template <typename Made>
    void FillLines(char* first, std::size_t lines, std::size_t length, std::size_t stride);

    Code code_;
    State state_;
    // What the last block of a fill made beyond its lines, for the next fill of the same kind.
    char made_[kBlockCharacters];
    std::size_t madeAt_ = 0, madeEnd_ = 0;
    Kind madeKind_ = Kind::kNone;
    // The outputs of the last step taken for NextBits.
    std::uint64_t draws_[kLanes];
    std::size_t drawsAt_ = kLanes;
};

// Nanoseconds since local midnight: the time of day at the clock's full resolution.
std::uint64_t TimeOfDaySeed();

}  // namespace byteloom
