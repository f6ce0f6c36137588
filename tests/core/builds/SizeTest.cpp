#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "Size.h"

namespace byteloom {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int32_t kInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kInt32Min = std::numeric_limits<std::int32_t>::min();

struct SizeCase {
    const char* text;
    std::optional<std::int64_t> tenThousandths;  // nothing: out of range
    std::optional<double> floating;
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class SizeReading : public ::testing::TestWithParam<SizeCase> {};

TEST_P(SizeReading, ReadsTheLeadingNumberInBothForms) {
    const SizeCase& c = GetParam();
    const auto fixed = ParseFixedSize(c.text);
    ASSERT_EQ(fixed.has_value(), c.tenThousandths.has_value()) << c.text;
    if (fixed) {
        EXPECT_EQ(fixed->tenThousandths, *c.tenThousandths) << c.text;
    }
    const auto floating = ParseFloatingSize(c.text);
    ASSERT_EQ(floating.has_value(), c.floating.has_value()) << c.text;
    if (floating) {
        EXPECT_EQ(*floating, *c.floating) << c.text;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, SizeReading,
    ::testing::Values(SizeCase{"1000", 10000000, 1000.0}, SizeCase{"  42", 420000, 42.0},
                      SizeCase{"\t7", 70000, 7.0}, SizeCase{"+3", 30000, 3.0},
                      SizeCase{"-2.5", -25000, -2.5}, SizeCase{"12abc", 120000, 12.0},
                      SizeCase{"1.5.3", 15000, 1.5}, SizeCase{"1e3", 10000, 1.0},
                      SizeCase{"1,5", 10000, 1.0}, SizeCase{".5", 5000, 0.5},
                      SizeCase{"5.", 50000, 5.0}, SizeCase{"abc", 0, 0.0}, SizeCase{"", 0, 0.0},
                      SizeCase{"- 5", 0, 0.0}, SizeCase{"+", 0, 0.0}, SizeCase{"1 000", 10000, 1.0},
                      SizeCase{"0000000000000000000000001", 10000, 1.0},
                      // Rounded to the nearest ten-thousandth from the digits, halves to even.
                      SizeCase{"3.14159", 31416, 3.14159}, SizeCase{"0.00005", 0, 0.00005},
                      SizeCase{"0.00015", 2, 0.00015}, SizeCase{"0.00025", 2, 0.00025},
                      SizeCase{"0.000250001", 3, 0.000250001}, SizeCase{"-0.00015", -2, -0.00015},
                      SizeCase{"2.99995", 30000, 2.99995},
                      // The fixed-point range ends at +-922,337,203,685,477.5807.
                      SizeCase{"922337203685477.5807", kMax, 922337203685477.5807},
                      SizeCase{"-922337203685477.5807", -kMax, -922337203685477.5807},
                      SizeCase{"922337203685477.58074", kMax, 922337203685477.58074},
                      SizeCase{"922337203685477.58075", std::nullopt, 922337203685477.58075},
                      SizeCase{"922337203685477.5808", std::nullopt, 922337203685477.5808},
                      SizeCase{"99999999999999999999", std::nullopt, 1e20},
                      SizeCase{"1e999", 10000, 1.0}));

TEST(SizeReading, DoubleTooLargeForItsFormIsOutOfRange) {
    const std::string huge = "1" + std::string(400, '0');
    EXPECT_FALSE(ParseFixedSize(huge).has_value());
    EXPECT_FALSE(ParseFloatingSize(huge).has_value());
    EXPECT_EQ(ParseFloatingSize("0." + std::string(400, '0') + "1"), 0.0);
}

struct CountCase {
    const char* size;
    std::optional<std::int32_t> rounded;  // nothing: no 32-bit line count
};

void PrintTo(const CountCase& c, std::ostream* os) { *os << c.size; }

class RoundedCount : public ::testing::TestWithParam<CountCase> {};

TEST_P(RoundedCount, HalvesGoToEvenInBothForms) {
    const CountCase& c = GetParam();
    EXPECT_EQ(RoundedLineCount(*ParseFixedSize(c.size)), c.rounded) << c.size;
    EXPECT_EQ(RoundedLineCount(*ParseFloatingSize(c.size)), c.rounded) << c.size;
}

INSTANTIATE_TEST_SUITE_P(Sizes, RoundedCount,
                         ::testing::Values(CountCase{"2.5", 2}, CountCase{"3.5", 4},
                                           CountCase{"0.5", 0}, CountCase{"1.5", 2},
                                           CountCase{"2.4999", 2}, CountCase{"2.5001", 3},
                                           CountCase{"-2.5", -2}, CountCase{"-3.5", -4},
                                           CountCase{"0", 0},
                                           CountCase{"2147483647.4999", kInt32Max},
                                           CountCase{"2147483647.5", std::nullopt},
                                           CountCase{"-2147483648.5", kInt32Min},
                                           CountCase{"-2147483648.5001", std::nullopt},
                                           CountCase{"900000000000000", std::nullopt}));

TEST(WholeCount, RoundsDownAndIsZeroBelowOne) {
    const std::pair<const char*, std::int64_t> cases[] = {
        {"2.5", 2},
        {"3.5", 3},
        {"1", 1},
        {"0.9999", 0},
        {"0", 0},
        {"-5", 0},
        {"922337203685477.5807", 922337203685477}};
    for (const auto& [text, lines] : cases) {
        EXPECT_EQ(WholeLineCount(*ParseFixedSize(text)), lines) << text;
    }
}

TEST(FormatFixedSize, ShowsOnlyTheDigitsThatCount) {
    EXPECT_EQ(FormatFixedSize(FixedSize{125000}), "12.5");
    EXPECT_EQ(FormatFixedSize(FixedSize{-30000}), "-3");
    EXPECT_EQ(FormatFixedSize(FixedSize{1}), "0.0001");
    EXPECT_EQ(FormatFixedSize(FixedSize{std::numeric_limits<std::int64_t>::min()}),
              "-922337203685477.5808");
}

}  // namespace
}  // namespace byteloom
