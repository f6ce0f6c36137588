// The random lines as the builds fill them, against what independent, evenly spread characters
// show: the counts per code, per column and per place in the generator's blocks, and no serial
// correlation. Fixed seeds keep the tests deterministic; the bounds lie about five standard
// deviations out.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "random/RandomSource.h"

namespace byteloom {
namespace {

constexpr std::size_t kLines = 4096, kLength = 1022, kStride = 1024;

struct Kind {
    const char* name;
    void (RandomSource::*fill)(char*, std::size_t, std::size_t, std::size_t);
    int lowest, codes;  // the characters lowest ... lowest + codes - 1
};
const Kind kKinds[] = {{"characters", &RandomSource::FillCharacterLines, 32, 94},
                       {"ones and zeroes", &RandomSource::FillOnesAndZeroesLines, '0', 2}};

// The characters of kLines lines, filled 64 lines at a time as the builds do, without CR LF.
std::vector<int> Lines(const Kind& kind, std::uint64_t seed) {
    RandomSource random(seed);
    std::string buffer(kLines * kStride, '\n');
    for (std::size_t line = 0; line < kLines; line += 64) {
        (random.*kind.fill)(&buffer[line * kStride], 64, kLength, kStride);
    }
    std::vector<int> values;
    values.reserve(kLines * kLength);
    for (std::size_t line = 0; line < kLines; ++line) {
        for (std::size_t k = 0; k < kLength; ++k) {
            values.push_back(static_cast<unsigned char>(buffer[line * kStride + k]) - kind.lowest);
        }
    }
    return values;
}

double Mean(const Kind& kind) { return (kind.codes - 1) / 2.0; }
double Variance(const Kind& kind) { return (kind.codes * kind.codes - 1) / 12.0; }

// Sum over the groups of the squared standard scores of their means: chi-square with as many
// degrees of freedom as groups. `group` names the group of the value at index k.
template <typename Group>
double ScoreOfGroupMeans(const Kind& kind, const std::vector<int>& values, std::size_t groups,
                         Group group) {
    std::vector<double> sums(groups), counts(groups);
    for (std::size_t k = 0; k < values.size(); ++k) {
        sums[group(k)] += values[k];
        counts[group(k)] += 1;
    }
    double score = 0;
    for (std::size_t g = 0; g < groups; ++g) {
        const double z = (sums[g] / counts[g] - Mean(kind)) / std::sqrt(Variance(kind) / counts[g]);
        score += z * z;
    }
    return score;
}

double ChiSquareBound(double freedom) { return freedom + 5 * std::sqrt(2 * freedom); }

TEST(RandomStatistics, EveryCodeAboutEquallyOften) {
    for (const Kind& kind : kKinds) {
        const std::vector<int> values = Lines(kind, 1);
        std::vector<double> counts(kind.codes);
        for (int v : values) {
            ASSERT_GE(v, 0) << kind.name;
            ASSERT_LT(v, kind.codes) << kind.name;
            ++counts[v];
        }
        const double expected = static_cast<double>(values.size()) / kind.codes;
        double chiSquare = 0;
        for (double n : counts) chiSquare += (n - expected) * (n - expected) / expected;
        EXPECT_LT(chiSquare, ChiSquareBound(kind.codes - 1)) << kind.name;
    }
}

// A fault tied to a place (a lane, a bit, a part of a word, a line end) shows in the columns of
// the lines or in the places within the blocks, 512 characters of Random 1's and 0's, 64 of
// Random Characters.
TEST(RandomStatistics, EveryColumnAndEveryPlaceInABlockLooksAlike) {
    for (const Kind& kind : kKinds) {
        const std::vector<int> values = Lines(kind, 2);
        EXPECT_LT(
            ScoreOfGroupMeans(kind, values, kLength, [](std::size_t k) { return k % kLength; }),
            ChiSquareBound(kLength))
            << kind.name << ", columns";
        EXPECT_LT(ScoreOfGroupMeans(kind, values, 512, [](std::size_t k) { return k % 512; }),
                  ChiSquareBound(512))
            << kind.name << ", places in a block";
    }
}

TEST(RandomStatistics, NoSerialCorrelation) {
    const std::size_t lags[] = {1, 2, 3, 4, 7, 8, 16, 31, 32, 33, 64, 256, 511, 512, 1022};
    for (const Kind& kind : kKinds) {
        const std::vector<int> values = Lines(kind, 3);
        const double mean = Mean(kind);
        double spread = 0;
        for (int v : values) spread += (v - mean) * (v - mean);
        for (std::size_t lag : lags) {
            double together = 0;
            for (std::size_t k = 0; k + lag < values.size(); ++k) {
                together += (values[k] - mean) * (values[k + lag] - mean);
            }
            const double correlation = together / spread;
            EXPECT_LT(std::abs(correlation), 5 / std::sqrt(static_cast<double>(values.size())))
                << kind.name << ", lag " << lag;
        }
    }
}

}  // namespace
}  // namespace byteloom
