#include "RandomSource.h"

#include <chrono>
#include <ctime>

namespace byteloom {
namespace {

std::uint64_t SplitMix64(std::uint64_t& x) {
    std::uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// One step of every lane; out receives each lane's output, lane by lane.
inline void Step(RandomSource::State& s, std::uint32_t* out) {
    for (std::size_t lane = 0; lane < RandomSource::kLanes; ++lane) {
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

// Whole steps mapped straight into characters. Built for several instruction sets where the
// platform can pick one at load time; the lanes make the loop vectorise.
#if defined(__x86_64__) && defined(__linux__) && !defined(__clang__)
#define BYTELOOM_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define BYTELOOM_VECTOR_CLONES
#endif

template <typename Map>
inline void MappedSteps(RandomSource::State& state, char* out, std::size_t steps, Map map) {
    RandomSource::State s = state;
    alignas(64) std::uint32_t raw[RandomSource::kLanes];
    for (std::size_t step = 0; step < steps; ++step) {
        Step(s, raw);
        for (std::size_t lane = 0; lane < RandomSource::kLanes; ++lane) {
            out[lane] = map(raw[lane] >> 8);
        }
        out += RandomSource::kLanes;
    }
    state = s;
}

BYTELOOM_VECTOR_CLONES
void CharacterSteps(RandomSource::State& state, char* out, std::size_t steps) {
    MappedSteps(state, out, steps, CharacterFromBits);
}

BYTELOOM_VECTOR_CLONES
void OneOrZeroSteps(RandomSource::State& state, char* out, std::size_t steps) {
    MappedSteps(state, out, steps, OneOrZeroFromBits);
}

}  // namespace

void RandomSource::Seed(std::uint64_t seed) {
    std::uint64_t x = seed;
    std::uint32_t* words[] = {state_.s0, state_.s1, state_.s2, state_.s3};
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
        const std::uint64_t a = SplitMix64(x);
        const std::uint64_t b = SplitMix64(x);
        words[0][lane] = static_cast<std::uint32_t>(a);
        words[1][lane] = static_cast<std::uint32_t>(a >> 32);
        words[2][lane] = static_cast<std::uint32_t>(b);
        words[3][lane] = static_cast<std::uint32_t>(b >> 32);
        if ((a | b) == 0) words[0][lane] = 1;  // an all-zero state would stay zero
    }
    pending_ = kLanes;
}

void RandomSource::Refill() {
    Step(state_, block_);
    pending_ = 0;
}

template <typename Map>
void RandomSource::Fill(char* out, std::size_t n, Map map, StepsFunction steps) {
    std::size_t done = 0;
    while (done < n && pending_ < kLanes) out[done++] = map(block_[pending_++] >> 8);
    const std::size_t wholeSteps = (n - done) / kLanes;
    steps(state_, out + done, wholeSteps);
    done += wholeSteps * kLanes;
    while (done < n) out[done++] = map(NextBits());
}

void RandomSource::FillCharacters(char* out, std::size_t n) {
    Fill(out, n, CharacterFromBits, CharacterSteps);
}

void RandomSource::FillOnesAndZeroes(char* out, std::size_t n) {
    Fill(out, n, OneOrZeroFromBits, OneOrZeroSteps);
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
