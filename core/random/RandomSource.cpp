#include "random/RandomSource.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <type_traits>

#include "RandomLanes.h"

namespace byteloom {
namespace {

std::uint64_t SplitMix64(std::uint64_t& x) {
    std::uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// Whole blocks, one after another. The cursor is copied in, where the compiler can keep it in
// registers: the stores of characters may alias anything in memory. The lanes are left where
// they are: a copy of all 32 words would not fit in registers either, and its spills made the
// map wait for them.
template <typename Made>
std::size_t ScalarBlocks(State& state, LineCursor& out, std::size_t left) {
    LineCursor cursor = out;
    std::uint64_t block[kLanes];
    char characters[RandomSource::kBlockCharacters];
    while (left >= Made::kMost) {
        StepLanes(state, block);
        std::size_t n;
        // Where the line has room for the most a block makes, the block goes straight in.
        if (cursor.at + Made::kMost <= cursor.length) {
            n = Made::Make(block, cursor.line + cursor.at, state.spare);
            cursor.at += n;
            if (cursor.at == cursor.length) {
                cursor.line += cursor.stride;
                cursor.at = 0;
            }
        } else {
            n = Made::Make(block, characters, state.spare);
            cursor.Put(characters, n);
        }
        left -= n;
    }
    out = cursor;
    return left;
}

// The vector code of the best instruction set this processor has, found once.
const BlockFills& FastestFills() {
    static const BlockFills fills = Avx2Fills();
    return fills;
}

struct Characters {
    static constexpr std::size_t kMost = kMostCharacters;
    static std::size_t Make(const std::uint64_t* block, char* out, RandomSource::Spare& spare) {
        return MakeCharacters(block, out, spare);
    }
    static BlockFill Vector(const BlockFills& fills) { return fills.characters; }
};

struct OnesAndZeroes {
    static constexpr std::size_t kMost = RandomSource::kBlockCharacters;
    static std::size_t Make(const std::uint64_t* block, char* out, RandomSource::Spare&) {
        return MakeOnesAndZeroes(block, out);
    }
    static BlockFill Vector(const BlockFills& fills) { return fills.onesAndZeroes; }
};

}  // namespace

void RandomSource::Seed(std::uint64_t seed) {
    std::uint64_t x = seed;
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
        std::uint64_t any = 0;
        for (auto& word : state_.s) any |= word[lane] = SplitMix64(x);
        if (any == 0) state_.s[0][lane] = 1;  // an all-zero state would stay zero
    }
    Spare& spare = state_.spare;
    std::uint64_t any = 0;
    for (auto& word : spare.s) any |= word = SplitMix64(x);
    if (any == 0) spare.s[0] = 1;
    spare.parts = 0;
    spare.partsLeft = 0;
    madeAt_ = madeEnd_ = 0;
    madeKind_ = Kind::kNone;
    drawsAt_ = kLanes;
}

std::uint32_t RandomSource::NextBits() {
    if (drawsAt_ == kLanes) {
        StepLanes(state_, draws_);
        drawsAt_ = 0;
    }
    return static_cast<std::uint32_t>(draws_[drawsAt_++] >> 40);
}

template <typename Made>
void RandomSource::FillLines(char* first, std::size_t lines, std::size_t length,
                             std::size_t stride) {
    if (length == 0 || lines == 0) return;
    constexpr Kind kind =
        std::is_same_v<Made, Characters> ? Kind::kCharacters : Kind::kOnesAndZeroes;
    // Characters left over by a fill of the other kind are dropped: their bits are not reused.
    if (madeKind_ != kind) madeAt_ = madeEnd_ = 0;
    madeKind_ = kind;
    LineCursor out{first, 0, length, stride};
    std::size_t left = lines * length;
    const std::size_t kept = std::min(left, madeEnd_ - madeAt_);
    out.Put(made_ + madeAt_, kept);
    madeAt_ += kept;
    left -= kept;
    if (left == 0) return;

    const BlockFill vector = code_ == Code::kFastest ? Made::Vector(FastestFills()) : nullptr;
    left = vector ? vector(state_, out, left) : ScalarBlocks<Made>(state_, out, left);
    // The last few come from blocks made aside; what the last one made beyond them waits for
    // the next fill.
    while (left > 0) {
        std::uint64_t block[kLanes];
        StepLanes(state_, block);
        madeEnd_ = Made::Make(block, made_, state_.spare);
        madeAt_ = std::min(left, madeEnd_);
        out.Put(made_, madeAt_);
        left -= madeAt_;
    }
}

void RandomSource::FillCharacterLines(char* first, std::size_t lines, std::size_t length,
                                      std::size_t stride) {
    FillLines<Characters>(first, lines, length, stride);
}

void RandomSource::FillOnesAndZeroesLines(char* first, std::size_t lines, std::size_t length,
                                          std::size_t stride) {
    FillLines<OnesAndZeroes>(first, lines, length, stride);
}

std::uint64_t TimeOfDaySeed() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &seconds);
#else
    localtime_r(&seconds, &local);
#endif
    const auto sinceSecond =
        duration_cast<nanoseconds>(now - system_clock::from_time_t(seconds)).count();
    const std::uint64_t secondOfDay =
        static_cast<std::uint64_t>(local.tm_hour) * 3600 + local.tm_min * 60 + local.tm_sec;
    return secondOfDay * 1000000000ULL + static_cast<std::uint64_t>(sinceSecond);
}

}  // namespace byteloom
