// The random source's lanes with AVX2: lanes 0-3 and 4-7 of each state word in two registers, so
// that one step of both is a block. The maps work on whole registers of outputs: a shift, a mask
// and an or give 32 characters of Random 1's and 0's, two multiplies 16 of Random Characters.
#include <cpuid.h>
#include <immintrin.h>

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
        // Both halves hold the characters, so the load at `first` below reads only set bytes.
        alignas(32) char staged[64];
        _mm256_store_si256(reinterpret_cast<__m256i*>(staged), bytes);
        _mm256_store_si256(reinterpret_cast<__m256i*>(staged + 32), bytes);
        if (!direct_) {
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
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out_.line),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(staged + first)));
        out_.at = 32 - first;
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

// 32 characters from the 16-bit parts v of a block, two registers of outputs: the top half of
// v * 94, the low half deciding whether v is refused. Packing the two registers' tops orders the
// parts as MakeCharacters takes them. A refusal is rare (18 in 65536 parts), and its block goes
// through the portable map.
class Avx2CharacterMap {
public:
    __attribute__((target("avx2"))) Avx2CharacterMap() {
        // The compiler would turn a multiply by 94 into shifts and subtractions, more work than
        // the one multiply; hiding the constant keeps it.
        int times = kCharacterScale;
        asm("" : "+r"(times));
        scale_ = _mm256_set1_epi16(static_cast<short>(times));
        refused_ = _mm256_set1_epi16(kRefused);
        space_ = _mm256_set1_epi8(32);
    }

    // The lowest low half of the block's parts.
    __attribute__((target("avx2"))) __m256i Lowest(__m256i first, __m256i second) const {
        return _mm256_min_epu16(_mm256_mullo_epi16(first, scale_),
                                _mm256_mullo_epi16(second, scale_));
    }

    __attribute__((target("avx2"))) bool AnyRefused(__m256i lowest) const {
        const __m256i refused = _mm256_subs_epu16(refused_, lowest);
        return !_mm256_testz_si256(refused, refused);
    }

    __attribute__((target("avx2"))) __m256i Characters(__m256i first, __m256i second) const {
        const __m256i tops = _mm256_packus_epi16(_mm256_mulhi_epu16(first, scale_),
                                                 _mm256_mulhi_epu16(second, scale_));
        return _mm256_add_epi8(tops, space_);
    }

    // Puts the block's characters and returns how many there were.
    __attribute__((target("avx2"))) std::size_t Put(Avx2Lines& lines, __m256i first,
                                                    __m256i second) const {
        if (!AnyRefused(Lowest(first, second))) [[likely]] {
            lines.Put(Characters(first, second));
            return kMostCharacters;
        }
        alignas(32) std::uint64_t block[kLanes];
        _mm256_store_si256(reinterpret_cast<__m256i*>(block), first);
        _mm256_store_si256(reinterpret_cast<__m256i*>(block + 4), second);
        char characters[kMostCharacters];
        const std::size_t n = MakeCharacters(block, characters);
        lines.Put(characters, n);
        return n;
    }

private:
    __m256i scale_, refused_, space_;
};

// Two blocks a pass, one test for refusals in both.
template <bool kPrefetchForWriting>
__attribute__((target("avx2,prfchw"))) std::size_t Avx2Characters(State& state, LineCursor& out,
                                                                  std::size_t left) {
    Avx2Lanes low = Avx2Load(state, 0), high = Avx2Load(state, 4);
    Avx2Lines lines(out);
    const Avx2CharacterMap map;
    while (left >= 2 * kMostCharacters) {
        const __m256i first0 = Avx2Step(low), second0 = Avx2Step(high);
        const __m256i first1 = Avx2Step(low), second1 = Avx2Step(high);
        lines.Ask<kPrefetchForWriting>();
        const __m256i lowest =
            _mm256_min_epu16(map.Lowest(first0, second0), map.Lowest(first1, second1));
        if (map.AnyRefused(lowest)) [[unlikely]] {
            left -= map.Put(lines, first0, second0);
            left -= map.Put(lines, first1, second1);
            continue;
        }
        lines.Put(map.Characters(first0, second0));
        lines.Put(map.Characters(first1, second1));
        left -= 2 * kMostCharacters;
    }
    while (left >= kMostCharacters) {
        const __m256i first = Avx2Step(low), second = Avx2Step(high);
        left -= map.Put(lines, first, second);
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
