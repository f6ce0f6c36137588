// The random source's lanes with AVX2: lanes 0-3 and 4-7 of each state word in two registers, so
// that one step of both is a block. The maps work on whole registers of outputs: a shift, a mask
// and an or give 32 characters of Random 1's and 0's, six multiplies 32 of Random Characters.
#include <cpuid.h>
#include <immintrin.h>

#include <array>
#include <bit>

#include "RandomLanes.h"

namespace byteloom {
namespace {

struct Avx2Lanes {
    __m256i s0, s1, s2, s3;
};

__attribute__((target("avx2"))) inline __m256i Avx2Rotl(__m256i x, int k) {
    return _mm256_or_si256(_mm256_slli_epi64(x, k), _mm256_srli_epi64(x, 64 - k));
}

// One xoshiro256++ step of four lanes; returns their outputs.
__attribute__((target("avx2"))) inline __m256i Avx2Step(Avx2Lanes& s) {
    const __m256i output = _mm256_add_epi64(Avx2Rotl(_mm256_add_epi64(s.s0, s.s3), 23), s.s0);
    const __m256i t = _mm256_slli_epi64(s.s1, 17);
    s.s2 = _mm256_xor_si256(s.s2, s.s0);
    s.s3 = _mm256_xor_si256(s.s3, s.s1);
    s.s1 = _mm256_xor_si256(s.s1, s.s2);
    s.s0 = _mm256_xor_si256(s.s0, s.s3);
    s.s2 = _mm256_xor_si256(s.s2, t);
    s.s3 = Avx2Rotl(s.s3, 45);
    return output;
}

__attribute__((target("avx2"))) inline Avx2Lanes Avx2Load(const State& state, std::size_t from) {
    const auto* s0 = reinterpret_cast<const __m256i*>(state.s[0] + from);
    const auto* s1 = reinterpret_cast<const __m256i*>(state.s[1] + from);
    const auto* s2 = reinterpret_cast<const __m256i*>(state.s[2] + from);
    const auto* s3 = reinterpret_cast<const __m256i*>(state.s[3] + from);
    return {_mm256_load_si256(s0), _mm256_load_si256(s1), _mm256_load_si256(s2),
            _mm256_load_si256(s3)};
}

__attribute__((target("avx2"))) inline void Avx2Store(State& state, std::size_t from,
                                                      const Avx2Lanes& lanes) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(state.s[0] + from), lanes.s0);
    _mm256_store_si256(reinterpret_cast<__m256i*>(state.s[1] + from), lanes.s1);
    _mm256_store_si256(reinterpret_cast<__m256i*>(state.s[2] + from), lanes.s2);
    _mm256_store_si256(reinterpret_cast<__m256i*>(state.s[3] + from), lanes.s3);
}

// The lines are written a few KiB ahead of where the kernel's worker last read them; asking for
// them to be owned for writing before they are reached saves the stores a wait each.
constexpr std::size_t kOwnAhead = 4096;

// The bytes of `bytes` from byte n on (0 < n < 32), moved to the start, in registers: a copy
// stored and loaded back at n would wait for the store. Each half of the result takes its bytes
// from the same half of `bytes` and from the half above it, through byte shuffles whose controls
// are read from kDropControls at n and at 32 + n; a control byte of 0x80 makes a zero.
constexpr auto kDropControls = [] {
    std::array<std::uint8_t, 80> controls{};
    for (std::size_t k = 0; k < controls.size(); ++k) {
        // Bytes 0-15 for the own half, read at n; 48-63 for the half above, read at 32 + n.
        const bool used = k < 16 || (k >= 48 && k < 64);
        controls[k] = used ? static_cast<std::uint8_t>(k % 16) : 0x80;
    }
    return controls;
}();

__attribute__((target("avx2"))) inline __m256i Dropped(__m256i bytes, std::size_t n) {
    const auto* own = reinterpret_cast<const __m128i*>(kDropControls.data() + n);
    const auto* above = reinterpret_cast<const __m128i*>(kDropControls.data() + 32 + n);
    const __m256i higher = _mm256_permute2x128_si256(bytes, bytes, 0x81);  // high half, then 0
    return _mm256_or_si256(
        _mm256_shuffle_epi8(bytes, _mm256_broadcastsi128_si256(_mm_loadu_si128(own))),
        _mm256_shuffle_epi8(higher, _mm256_broadcastsi128_si256(_mm_loadu_si128(above))));
}

// Puts 32 characters at a time straight into the lines. Where a line ends inside them, they are
// stored across the line end, the bytes between the lines are put back, and the rest starts the
// next line: that line is filled to its end later in the same fill, so what the wide store
// leaves behind there is overwritten. Odd shapes go through LineCursor::Put.
// It works on a copy of the cursor, which the compiler can keep in registers: the stores of
// characters may alias anything in memory.
class Avx2Lines {
public:
    explicit Avx2Lines(const LineCursor& out)
        : out_(out),
          direct_(out.length >= 32 && out.stride >= out.length && out.stride - out.length <= 32) {}

    template <bool kPrefetchForWriting>
    __attribute__((target("avx2,prfchw"))) void Ask() const {
        if (kPrefetchForWriting) __builtin_prefetch(out_.line + out_.at + kOwnAhead, 1);
    }

    __attribute__((target("avx2"))) void Put(__m256i bytes) {
        if (out_.at + 32 <= out_.length) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out_.line + out_.at), bytes);
            out_.at += 32;
            if (out_.at == out_.length) {
                out_.line += out_.stride;
                out_.at = 0;
            }
            return;
        }
        if (!direct_) {
            alignas(32) char staged[32];
            _mm256_store_si256(reinterpret_cast<__m256i*>(staged), bytes);
            out_.Put(staged, 32);
            return;
        }
        // The 32 bytes from the line end cover what lies between the lines and the part of the
        // next line that the store below them rewrites.
        char* end = out_.line + out_.length;
        const __m256i kept = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(end));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out_.line + out_.at), bytes);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(end), kept);
        const std::size_t first = out_.length - out_.at;
        out_.line += out_.stride;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out_.line), Dropped(bytes, first));
        out_.at = 32 - first;
    }

    // Two registers, with one test of the room where the line has it for both.
    __attribute__((target("avx2"))) void Put(__m256i first, __m256i second) {
        if (out_.at + 64 < out_.length) [[likely]] {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out_.line + out_.at), first);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out_.line + out_.at + 32), second);
            out_.at += 64;
            return;
        }
        Put(first);
        Put(second);
    }

    void Put(const char* characters, std::size_t n) { out_.Put(characters, n); }

    const LineCursor& Cursor() const { return out_; }

private:
    LineCursor out_;
    const bool direct_;
};

// Bit plane j of a register of outputs, as 32 characters: bit j of each byte, '0' or '1'. The
// register is passed by value, so that it stays in a register: the stores may alias memory.
template <bool kPrefetchForWriting>
__attribute__((target("avx2,prfchw"))) inline void Avx2PutPlanes(Avx2Lines& lines, __m256i bits) {
    const __m256i lowBits = _mm256_set1_epi8(1), zeroes = _mm256_set1_epi8('0');
    for (int bit = 0; bit < 8; ++bit) {
        if (bit % 2 == 0) lines.Ask<kPrefetchForWriting>();
        lines.Put(_mm256_or_si256(_mm256_and_si256(bits, lowBits), zeroes));
        bits = _mm256_srli_epi64(bits, 1);
    }
}

template <bool kPrefetchForWriting>
__attribute__((target("avx2,prfchw"))) std::size_t Avx2OnesAndZeroes(State& state, LineCursor& out,
                                                                     std::size_t left) {
    Avx2Lanes low = Avx2Load(state, 0), high = Avx2Load(state, 4);
    Avx2Lines lines(out);
    for (; left >= RandomSource::kBlockCharacters; left -= RandomSource::kBlockCharacters) {
        const __m256i first = Avx2Step(low), second = Avx2Step(high);
        Avx2PutPlanes<kPrefetchForWriting>(lines, first);
        Avx2PutPlanes<kPrefetchForWriting>(lines, second);
    }
    Avx2Store(state, 0, low);
    Avx2Store(state, 4, high);
    out = lines.Cursor();
    return left;
}

// 32 characters from a register of outputs, eight 32-bit x, as MakeCharacters orders them. Two
// 32 x 32-bit multiplies by 94^2 give each x's first pair of digits (the top half of
// x * 94^2) and its second pair (the top half of the low half times 94^2); the low half of that
// decides whether x is refused. A pair p splits into p / 94 and p mod 94 in 16 bits.
class Avx2CharacterMap {
public:
    __attribute__((target("avx2"))) Avx2CharacterMap()
        : pairScale_(_mm256_set1_epi32(kPairScale)),
          // floor(p * 5578 / 2^19) is floor(p / 94) for every p below 94^2.
          byDigit_(_mm256_set1_epi16(5578)),
          space_(_mm256_set1_epi8(32)),
          highPart_(_mm256_set1_epi64x(0xFFFF'0000)),
          mayBeRefused_(_mm256_set1_epi16((kRefusedQuads >> 16) + 1)),
          // From the digits as Characters packs them to each x's four in turn.
          inTurn_(_mm256_setr_epi8(0, 8, 2, 10, 4, 12, 6, 14, 1, 9, 3, 11, 5, 13, 7, 15, 0, 8, 2,
                                   10, 4, 12, 6, 14, 1, 9, 3, 11, 5, 13, 7, 15)) {
        // The compiler would turn a multiply by 94 into shifts and subtractions, more work than
        // the one multiply; hiding the constant keeps it.
        int times = kCharacterScale;
        asm("" : "+r"(times));
        digit_ = _mm256_set1_epi16(static_cast<short>(times));
    }

    // The characters, and in `low` what decides the refusals: at bits 16-31 of each 64, the
    // smaller of two x's high 16 bits of x * 94^4 mod 2^32.
    __attribute__((target("avx2"))) __m256i Characters(__m256i x, __m256i& low) const {
        const __m256i even = _mm256_mul_epu32(x, pairScale_);
        const __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(x, 32), pairScale_);
        const __m256i evenRest = _mm256_mul_epu32(even, pairScale_);
        const __m256i oddRest = _mm256_mul_epu32(odd, pairScale_);
        low = _mm256_min_epu16(evenRest, oddRest);
        // The pairs are the high halves of the products. In each half of the register, x number
        // 0, 1, 2, 3 of those four: first pairs of 0, 2, second pairs of 0, 2, then the same of
        // 1 and 3.
        const __m256i pairs =
            _mm256_packus_epi32(HighHalves(even, evenRest), HighHalves(odd, oddRest));
        const __m256i tops = _mm256_srli_epi16(_mm256_mulhi_epu16(pairs, byDigit_), 3);
        const __m256i rests = _mm256_sub_epi16(pairs, _mm256_mullo_epi16(tops, digit_));
        const __m256i digits = _mm256_shuffle_epi8(_mm256_packus_epi16(tops, rests), inTurn_);
        return _mm256_add_epi8(digits, space_);
    }

    // The high 32 bits of the 64-bit products in a and b: in each half, a's two, then b's two.
    __attribute__((target("avx2"))) static __m256i HighHalves(__m256i a, __m256i b) {
        return _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b),
                                                     _MM_SHUFFLE(3, 1, 3, 1)));
    }

    // Whether an x of the two registers whose `low` these are may be refused: a low half below
    // 2^32 mod 94^4 has its high 16 bits at most 12. WithSpares decides exactly.
    __attribute__((target("avx2"))) bool MayBeRefused(__m256i first, __m256i second) const {
        const __m256i below = _mm256_subs_epu16(mayBeRefused_, _mm256_min_epu16(first, second));
        return !_mm256_testz_si256(below, highPart_);
    }

    // The characters of a register of outputs whose x may be refused, with the places of the
    // refused ones taken by the spare generator's characters, place by place. Out of line, so
    // that the loop keeps the lanes in registers.
    __attribute__((target("avx2"), noinline)) __m256i WithSpares(__m256i x, __m256i characters,
                                                                 RandomSource::Spare& spare) const {
        const __m256i evenRest = _mm256_mul_epu32(_mm256_mul_epu32(x, pairScale_), pairScale_);
        const __m256i oddRest =
            _mm256_mul_epu32(_mm256_mul_epu32(_mm256_srli_epi64(x, 32), pairScale_), pairScale_);
        // x * 94^4 mod 2^32 of each x, in the x's place, and all ones where it is refused.
        const __m256i low = _mm256_blend_epi32(evenRest, _mm256_slli_epi64(oddRest, 32), 0xAA);
        const __m256i refused =
            _mm256_cmpeq_epi32(_mm256_min_epu32(low, _mm256_set1_epi32(kRefusedQuads - 1)), low);
        auto places = static_cast<std::uint32_t>(_mm256_movemask_epi8(refused));
        const __m256i place =
            _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                             20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
        for (; places != 0; places &= places - 1) {
            const auto at = static_cast<char>(std::countr_zero(places));
            characters = _mm256_blendv_epi8(characters, _mm256_set1_epi8(SpareCharacter(spare)),
                                            _mm256_cmpeq_epi8(place, _mm256_set1_epi8(at)));
        }
        return characters;
    }

private:
    __m256i pairScale_, byDigit_, space_, highPart_, mayBeRefused_, inTurn_, digit_;
};

template <bool kPrefetchForWriting>
__attribute__((target("avx2,prfchw"))) std::size_t Avx2Characters(State& state, LineCursor& out,
                                                                  std::size_t left) {
    Avx2Lanes low = Avx2Load(state, 0), high = Avx2Load(state, 4);
    Avx2Lines lines(out);
    const Avx2CharacterMap map;
    for (; left >= kMostCharacters; left -= kMostCharacters) {
        const __m256i first = Avx2Step(low), second = Avx2Step(high);
        lines.Ask<kPrefetchForWriting>();
        __m256i firstLow, secondLow;
        __m256i firstCharacters = map.Characters(first, firstLow);
        __m256i secondCharacters = map.Characters(second, secondLow);
        if (map.MayBeRefused(firstLow, secondLow)) [[unlikely]] {
            firstCharacters = map.WithSpares(first, firstCharacters, state.spare);
            secondCharacters = map.WithSpares(second, secondCharacters, state.spare);
        }
        lines.Put(firstCharacters, secondCharacters);
    }
    Avx2Store(state, 0, low);
    Avx2Store(state, 4, high);
    out = lines.Cursor();
    return left;
}

// PREFETCHW is announced in the extended features (leaf 0x80000001, ECX bit 8); asking cpuid
// works with every compiler, where __builtin_cpu_supports("prfchw") does not.
bool HasPrefetchForWriting() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __get_cpuid(0x80000001, &eax, &ebx, &ecx, &edx) && (ecx & bit_PRFCHW) != 0;
}

}  // namespace

BlockFills Avx2Fills() {
    if (!__builtin_cpu_supports("avx2")) return {};
    if (!HasPrefetchForWriting()) return {Avx2Characters<false>, Avx2OnesAndZeroes<false>};
    return {Avx2Characters<true>, Avx2OnesAndZeroes<true>};
}

}  // namespace byteloom
