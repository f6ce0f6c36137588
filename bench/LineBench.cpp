// Line building alone, in memory: a buffer of 1024 whole lines, as the builds fill it.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "output/Lines.h"
#include "random/RandomSource.h"

namespace {

constexpr std::size_t kLines = 1024;

void FixedLines(benchmark::State& state) {
    std::string line;
    for (int k = 0; k < 511; ++k) line += "10";
    line += "\r\n";
    std::vector<char> buffer(kLines * byteloom::kLineBytes);
    for (auto _ : state) {
        for (std::size_t k = 0; k < kLines; ++k) {
            std::memcpy(&buffer[k * byteloom::kLineBytes], line.data(), byteloom::kLineBytes);
        }
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buffer.size()));
}

template <void (byteloom::RandomSource::*Fill)(char*, std::size_t, std::size_t, std::size_t),
          byteloom::RandomSource::Code code = byteloom::RandomSource::Code::kFastest>
void RandomLines(benchmark::State& state) {
    byteloom::RandomSource random(1, code);
    std::vector<char> buffer(kLines * byteloom::kLineBytes);
    for (auto _ : state) {
        for (std::size_t k = 0; k < kLines; k += 64) {
            (random.*Fill)(&buffer[k * byteloom::kLineBytes], 64, byteloom::kLineContent,
                           byteloom::kLineBytes);
        }
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buffer.size()));
}

BENCHMARK(FixedLines);
BENCHMARK(RandomLines<&byteloom::RandomSource::FillCharacterLines>)->Name("RandomCharacterLines");
BENCHMARK(RandomLines<&byteloom::RandomSource::FillOnesAndZeroesLines>)
    ->Name("RandomOnesAndZeroesLines");
// The portable code alone, as processors without the vector code run it.
BENCHMARK(RandomLines<&byteloom::RandomSource::FillCharacterLines,
                      byteloom::RandomSource::Code::kPortable>)
    ->Name("PortableRandomCharacterLines");
BENCHMARK(RandomLines<&byteloom::RandomSource::FillOnesAndZeroesLines,
                      byteloom::RandomSource::Code::kPortable>)
    ->Name("PortableRandomOnesAndZeroesLines");

}  // namespace

BENCHMARK_MAIN();
