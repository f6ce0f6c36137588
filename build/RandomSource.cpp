#include "RandomSource.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>

#if defined(__x86_64__) && defined(__GNUC__)
#define BYTELOOM_AVX2 1
#include <immintrin.h>
#endif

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

// Where the next character goes: lines of `length` characters, `stride` bytes apart.
struct LineWriter {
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

// Chunks of kChunk characters, one lane after another.
template <typename Map>
void ScalarChunks(State& state, LineWriter& out, std::size_t chunks, Map map) {
    alignas(32) std::uint32_t raw[kChunk];
    char characters[kChunk];
    for (std::size_t chunk = 0; chunk < chunks; ++chunk) {
        Step(state, raw);
        Step(state, raw + kLanes);
        for (std::size_t k = 0; k < kChunk; ++k) characters[k] = map(raw[k] >> 8);
        out.Put(characters, kChunk);
    }
}

#ifdef BYTELOOM_AVX2
// The same chunks with AVX2, chosen when the processor has it: lanes 0-7 and 8-15 of each state
// word in two registers, two steps a pass. A map leaves each draw's character in the top byte
// of its 32-bit lane; byte shuffles gather the 32 top bytes, and the last touches are made on
// all 32 characters at once. Vector shifts are the scarce resource here, so the steps use as
// few as xoshiro allows and the maps fewer still.
struct Avx2Lanes {
    __m256i s0, s1, s2, s3;
};

// One xoshiro128+ step of eight lanes; returns their outputs.
__attribute__((target("avx2"))) inline __m256i Avx2Step(Avx2Lanes& s) {
    const __m256i output = _mm256_add_epi32(s.s0, s.s3);
    const __m256i t = _mm256_slli_epi32(s.s1, 9);
    s.s2 = _mm256_xor_si256(s.s2, s.s0);
    s.s3 = _mm256_xor_si256(s.s3, s.s1);
    s.s1 = _mm256_xor_si256(s.s1, s.s2);
    s.s0 = _mm256_xor_si256(s.s0, s.s3);
    s.s2 = _mm256_xor_si256(s.s2, t);
    s.s3 = _mm256_or_si256(_mm256_slli_epi32(s.s3, 11), _mm256_srli_epi32(s.s3, 21));
    return output;
}

// floor(k * 94 / 2^24) is the top byte of k * 94, for the draw k = output >> 8; then + 32.
struct Avx2Characters {
    __attribute__((target("avx2"))) __m256i Lane(__m256i output) const {
        // The compiler would turn a multiply by 94 into three shifts, the scarce kind; hiding
        // the constant leaves one multiply.
        int times = 94;
        asm("" : "+r"(times));
        return _mm256_mullo_epi32(_mm256_srli_epi32(output, 8), _mm256_set1_epi32(times));
    }
    __attribute__((target("avx2"))) __m256i Finish(__m256i top) const {
        return _mm256_add_epi8(top, _mm256_set1_epi8(32));
    }
};

// The draw is at least 2^23 exactly when the output's top bit is set: the top byte is negative.
struct Avx2OnesAndZeroes {
    __attribute__((target("avx2"))) __m256i Lane(__m256i output) const { return output; }
    __attribute__((target("avx2"))) __m256i Finish(__m256i top) const {
        const __m256i one =
            _mm256_and_si256(_mm256_cmpgt_epi8(_mm256_setzero_si256(), top), _mm256_set1_epi8(1));
        return _mm256_add_epi8(one, _mm256_set1_epi8('0'));
    }
};

// Moves the top byte of each 32-bit lane of a 128-bit half into 4-byte group `group`.
__attribute__((target("avx2"))) inline __m256i TopBytesTo(int group, __m256i lanes) {
    alignas(16) std::int8_t pick[16];
    for (int p = 0; p < 16; ++p) {
        pick[p] = static_cast<std::int8_t>(p / 4 == group ? 4 * (p % 4) + 3 : -128);
    }
    const __m128i half = _mm_load_si128(reinterpret_cast<const __m128i*>(pick));
    return _mm256_shuffle_epi8(lanes, _mm256_broadcastsi128_si256(half));
}

__attribute__((target("avx2"))) inline Avx2Lanes Avx2Load(const State& state, std::size_t from) {
    const auto* s0 = reinterpret_cast<const __m256i*>(state.s0 + from);
    const auto* s1 = reinterpret_cast<const __m256i*>(state.s1 + from);
    const auto* s2 = reinterpret_cast<const __m256i*>(state.s2 + from);
    const auto* s3 = reinterpret_cast<const __m256i*>(state.s3 + from);
    return {_mm256_load_si256(s0), _mm256_load_si256(s1), _mm256_load_si256(s2),
            _mm256_load_si256(s3)};
}

__attribute__((target("avx2"))) inline void Avx2Store(State& state, std::size_t from,
                                                      const Avx2Lanes& lanes) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(state.s0 + from), lanes.s0);
    _mm256_store_si256(reinterpret_cast<__m256i*>(state.s1 + from), lanes.s1);
    _mm256_store_si256(reinterpret_cast<__m256i*>(state.s2 + from), lanes.s2);
    _mm256_store_si256(reinterpret_cast<__m256i*>(state.s3 + from), lanes.s3);
}

template <typename Map>
__attribute__((target("avx2"))) void Avx2Chunks(State& state, LineWriter& out, std::size_t chunks,
                                                Map map) {
    Avx2Lanes low = Avx2Load(state, 0), high = Avx2Load(state, 8);
    // After the gathering the 4-byte groups hold draws 0-3, 8-11, 16-19, 24-27, 4-7, ...
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    alignas(32) char characters[kChunk];
    for (std::size_t chunk = 0; chunk < chunks; ++chunk) {
        const __m256i draws0 = map.Lane(Avx2Step(low)), draws8 = map.Lane(Avx2Step(high));
        const __m256i draws16 = map.Lane(Avx2Step(low)), draws24 = map.Lane(Avx2Step(high));
        const __m256i top =
            _mm256_or_si256(_mm256_or_si256(TopBytesTo(0, draws0), TopBytesTo(1, draws8)),
                            _mm256_or_si256(TopBytesTo(2, draws16), TopBytesTo(3, draws24)));
        const __m256i bytes = map.Finish(_mm256_permutevar8x32_epi32(top, order));
        if (out.at + kChunk < out.length) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.line + out.at), bytes);
            out.at += kChunk;
        } else {
            _mm256_store_si256(reinterpret_cast<__m256i*>(characters), bytes);
            out.Put(characters, kChunk);
        }
    }
    Avx2Store(state, 0, low);
    Avx2Store(state, 8, high);
}

bool HaveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}
#endif

struct Characters {
    static char Map(std::uint32_t k) { return CharacterFromBits(k); }
    static void Chunks(State& state, LineWriter& out, std::size_t chunks, bool vector) {
#ifdef BYTELOOM_AVX2
        if (vector && HaveAvx2()) return Avx2Chunks(state, out, chunks, Avx2Characters{});
#endif
        (void)vector;
        ScalarChunks(state, out, chunks, CharacterFromBits);
    }
};

struct OnesAndZeroes {
    static char Map(std::uint32_t k) { return OneOrZeroFromBits(k); }
    static void Chunks(State& state, LineWriter& out, std::size_t chunks, bool vector) {
#ifdef BYTELOOM_AVX2
        if (vector && HaveAvx2()) return Avx2Chunks(state, out, chunks, Avx2OnesAndZeroes{});
#endif
        (void)vector;
        ScalarChunks(state, out, chunks, OneOrZeroFromBits);
    }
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
    LineWriter out{first, 0, length, stride};
    std::size_t left = lines * length;
    for (; left > 0 && pending_ < kChunk; --left) {
        const char character = Kind::Map(block_[pending_++] >> 8);
        out.Put(&character, 1);
    }
    Kind::Chunks(state_, out, left / kChunk, code_ == Code::kFastest);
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
