#include "random/RandomSource.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>

#include "RandomLanes.h"

namespace byteloom {
namespace {

using State = RandomSource::State;
constexpr std::size_t kLanes = RandomSource::kLanes;
constexpr std::size_t kChunk = RandomSource::kChunk;

std::uint64_t SplitMix64(std::uint64_t& x) {
    std::uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// One xoshiro128+ step of every lane; out receives each lane's output, lane by lane.
void Step(State& s, std::uint32_t* out) {
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
        out[lane] = s.s0[lane] + s.s3[lane];
        const std::uint32_t t = s.s1[lane] << 9;
        s.s2[lane] ^= s.s0[lane];
        s.s3[lane] ^= s.s1[lane];
        s.s1[lane] ^= s.s2[lane];
        s.s0[lane] ^= s.s3[lane];
        s.s2[lane] ^= t;
        s.s3[lane] = (s.s3[lane] << 11) | (s.s3[lane] >> 21);
    }
}

// Chunks of kChunk characters, one lane after another.
template <typename Map>
void ScalarChunks(State& state, LineCursor& out, std::size_t chunks, Map map) {
    alignas(32) std::uint32_t raw[kChunk];
    char characters[kChunk];
    for (std::size_t chunk = 0; chunk < chunks; ++chunk) {
        Step(state, raw);
        Step(state, raw + kLanes);
        for (std::size_t k = 0; k < kChunk; ++k) characters[k] = map(raw[k] >> 8);
        out.Put(characters, kChunk);
    }
}

// The vector code of the best instruction set this processor has, found once.
const ChunkFills& FastestFills() {
    static const ChunkFills fills = Avx2Fills();
    return fills;
}

struct Characters {
    static char Map(std::uint32_t k) { return CharacterFromBits(k); }
    static ChunkFill Vector(const ChunkFills& fills) { return fills.characters; }
};

struct OnesAndZeroes {
    static char Map(std::uint32_t k) { return OneOrZeroFromBits(k); }
    static ChunkFill Vector(const ChunkFills& fills) { return fills.onesAndZeroes; }
};

}  // namespace

void RandomSource::Seed(std::uint64_t seed) {
    std::uint64_t x = seed;
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
        const std::uint64_t a = SplitMix64(x);
        const std::uint64_t b = SplitMix64(x);
        state_.s0[lane] = static_cast<std::uint32_t>(a);
        state_.s1[lane] = static_cast<std::uint32_t>(a >> 32);
        state_.s2[lane] = static_cast<std::uint32_t>(b);
        state_.s3[lane] = static_cast<std::uint32_t>(b >> 32);
        if ((a | b) == 0) state_.s0[lane] = 1;  // an all-zero state would stay zero
    }
    pending_ = kChunk;
}

void RandomSource::Refill() {
    Step(state_, block_);
    Step(state_, block_ + kLanes);
    pending_ = 0;
}

template <typename Kind>
void RandomSource::FillLines(char* first, std::size_t lines, std::size_t length,
                             std::size_t stride) {
    if (length == 0) return;
    LineCursor out{first, 0, length, stride};
    std::size_t left = lines * length;
    for (; left > 0 && pending_ < kChunk; --left) {
        const char character = Kind::Map(block_[pending_++] >> 8);
        out.Put(&character, 1);
    }
    const ChunkFill vector = code_ == Code::kFastest ? Kind::Vector(FastestFills()) : nullptr;
    if (vector) {
        vector(state_, out, left / kChunk);
    } else {
        ScalarChunks(state_, out, left / kChunk, Kind::Map);
    }
    for (left %= kChunk; left > 0; --left) {
        const char character = Kind::Map(NextBits());
        out.Put(&character, 1);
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
