#pragma once

#include <cstddef>
#include <cstdint>

namespace byteloom {

// Random bits from eight interleaved xoshiro256++ generators, every bit of whose output is sound.
// One step of all eight lanes, a block, gives 512 bits, and the random lines are made from whole
// blocks: no bit feeds two draws, so the characters are independent, and the builds need far
// fewer steps than with one draw per character. The same seed gives the same lines, whichever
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
    // Random Characters: each code 32 to 125 with chance exactly 1/94, independently. Every 32
    // bits x give four characters, the base-94 digits of floor(x * 94^4 / 2^32), unless
    // (x * 94^4) mod 2^32 < 2^32 mod 94^4: that keeps exactly 55 values of x for each of the
    // 94^4 strings of four. A refused x's places take the spare generator's next characters, one
    // from every 16 bits v, 32 + floor(v * 94 / 2^16), unless (v * 94) mod 2^16 < 18 (697 values
    // for each code); so every block makes the same number of characters.
    void FillCharacterLines(char* first, std::size_t lines, std::size_t length, std::size_t stride);
    // Random 1's and 0's: each bit gives a character, 1 for a set bit, 0 for a clear one.
    void FillOnesAndZeroesLines(char* first, std::size_t lines, std::size_t length,
                                std::size_t stride);

    // A ninth xoshiro256++ generator, drawn from only for the places of refused parts: the 16-bit
    // parts of its outputs, the lowest first.
    struct Spare {
        std::uint64_t s[4];
        std::uint64_t parts;  // what is left of its last output
        int partsLeft;
    };

    // The four state words of each lane, and the spare generator.
    struct State {
        alignas(32) std::uint64_t s[4][kLanes];
        Spare spare;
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
