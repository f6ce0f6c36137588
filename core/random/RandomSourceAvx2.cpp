// The random source's lanes with AVX2: lanes 0-7 and 8-15 of each state word in two registers,
// two steps a pass. A map gathers the 32 draws' characters, or what decides them, into one
// register, and the last touches are made on all 32 characters at once.
// Vector shifts are the scarce resource here, so the steps use as few as xoshiro allows and the
// maps fewer still.
#include <cpuid.h>
#include <immintrin.h>

#include <algorithm>

#include "RandomLanes.h"

namespace byteloom {
namespace {

using State = RandomSource::State;
constexpr std::size_t kChunk = RandomSource::kChunk;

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

// The draws of two steps of both halves, 32 in four registers, reach their characters in 32
// bytes whose 4-byte groups hold draws 0-3, 8-11, 16-19, 24-27, 4-7, ... in that order.
// Moves the top byte of each 32-bit lane of a 128-bit half into 4-byte group `group`.
__attribute__((target("avx2"))) inline __m256i TopBytesTo(int group, __m256i lanes) {
    alignas(16) std::int8_t pick[16];
    for (int p = 0; p < 16; ++p) {
        pick[p] = static_cast<std::int8_t>(p / 4 == group ? 4 * (p % 4) + 3 : -128);
    }
    const __m128i half = _mm_load_si128(reinterpret_cast<const __m128i*>(pick));
    return _mm256_shuffle_epi8(lanes, _mm256_broadcastsi128_si256(half));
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
    __attribute__((target("avx2"))) __m256i Gather(__m256i d0, __m256i d8, __m256i d16,
                                                   __m256i d24) const {
        return _mm256_or_si256(_mm256_or_si256(TopBytesTo(0, Lane(d0)), TopBytesTo(1, Lane(d8))),
                               _mm256_or_si256(TopBytesTo(2, Lane(d16)), TopBytesTo(3, Lane(d24))));
    }
    __attribute__((target("avx2"))) __m256i Finish(__m256i top) const {
        return _mm256_add_epi8(top, _mm256_set1_epi8(32));
    }
};

// The draw is at least 2^23 exactly when the output's top bit is set. Packing with saturation
// keeps the sign, so two packs bring the 32 signs into bytes.
struct Avx2OnesAndZeroes {
    __attribute__((target("avx2"))) __m256i Gather(__m256i d0, __m256i d8, __m256i d16,
                                                   __m256i d24) const {
        return _mm256_packs_epi16(_mm256_packs_epi32(d0, d8), _mm256_packs_epi32(d16, d24));
    }
    __attribute__((target("avx2"))) __m256i Finish(__m256i top) const {
        const __m256i one =
            _mm256_and_si256(_mm256_cmpgt_epi8(_mm256_setzero_si256(), top), _mm256_set1_epi8(1));
        return _mm256_add_epi8(one, _mm256_set1_epi8('0'));
    }
};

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

// The lines are written a few KiB ahead of where the kernel's worker last read them; asking for
// them to be owned for writing before they are reached saves the stores a wait each.
constexpr std::size_t kOwnAhead = 4096;

template <typename Map, bool kPrefetchForWriting>
__attribute__((target("avx2,prfchw"))) void Avx2Chunks(State& state, LineCursor& out,
                                                       std::size_t chunks) {
    const Map map;
    Avx2Lanes low = Avx2Load(state, 0), high = Avx2Load(state, 8);
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    // A chunk goes straight into its line. Where a line ends inside it, the chunk is stored
    // across the line end, the bytes between the lines are put back, and the rest of the chunk
    // starts the next line: that line is filled to its end later in the same call, so what the
    // wide store leaves behind there is overwritten. Odd shapes go through LineCursor::Put.
    const bool direct =
        out.length >= kChunk && out.stride >= out.length && out.stride - out.length <= kChunk;
    const std::size_t between = out.stride - out.length;
    alignas(32) char staged[2 * kChunk] = {};
    for (std::size_t chunk = 0; chunk < chunks; ++chunk) {
        const __m256i draws0 = Avx2Step(low), draws8 = Avx2Step(high);
        const __m256i draws16 = Avx2Step(low), draws24 = Avx2Step(high);
        const __m256i gathered = map.Gather(draws0, draws8, draws16, draws24);
        const __m256i bytes = map.Finish(_mm256_permutevar8x32_epi32(gathered, order));
        if (kPrefetchForWriting) __builtin_prefetch(out.line + out.at + kOwnAhead, 1);
        if (out.at + kChunk <= out.length) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.line + out.at), bytes);
            out.at += kChunk;
            if (out.at == out.length) {
                out.line += out.stride;
                out.at = 0;
            }
            continue;
        }
        _mm256_store_si256(reinterpret_cast<__m256i*>(staged), bytes);
        if (!direct) {
            out.Put(staged, kChunk);
            continue;
        }
        char* end = out.line + out.length;
        char kept[kChunk];
        for (std::size_t k = 0; k < between; ++k) kept[k] = end[k];
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.line + out.at), bytes);
        for (std::size_t k = 0; k < between; ++k) end[k] = kept[k];
        const std::size_t first = out.length - out.at;
        out.line += out.stride;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.line),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(staged + first)));
        out.at = kChunk - first;
    }
    Avx2Store(state, 0, low);
    Avx2Store(state, 8, high);
}

// PREFETCHW is announced in the extended features (leaf 0x80000001, ECX bit 8); asking cpuid
// works with every compiler, where __builtin_cpu_supports("prfchw") does not.
bool HasPrefetchForWriting() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __get_cpuid(0x80000001, &eax, &ebx, &ecx, &edx) && (ecx & bit_PRFCHW) != 0;
}

}  // namespace

ChunkFills Avx2Fills() {
    if (!__builtin_cpu_supports("avx2")) return {};
    if (!HasPrefetchForWriting()) {
        return {Avx2Chunks<Avx2Characters, false>, Avx2Chunks<Avx2OnesAndZeroes, false>};
    }
    return {Avx2Chunks<Avx2Characters, true>, Avx2Chunks<Avx2OnesAndZeroes, true>};
}

}  // namespace byteloom
