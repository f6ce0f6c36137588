#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

#include "Size.h"

namespace byteloom {
namespace {

constexpr std::int64_t kLowest = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kHighest = std::numeric_limits<std::int64_t>::max();

// The ends of the fixed-point form and of the 32-bit count, where rounding must neither
// overflow nor wrap (the sanitizer build traps on signed overflow).
TEST(RoundedLineCountEdges, TheExtremesRoundOrAreRefusedWithoutOverflow) {
    struct Case {
        std::int64_t tenThousandths;
        std::optional<std::int32_t> lines;
    };
    const Case cases[] = {
        {kLowest, std::nullopt},
        {kLowest + 1, std::nullopt},
        {kHighest, std::nullopt},
        {-21474836485000, std::numeric_limits<std::int32_t>::min()},  // -2147483648.5, to even
        {-21474836485001, std::nullopt},
        {-21474836475000, -2147483648},  // -2147483647.5, to even
        {21474836474999, 2147483647},
        {21474836475000, std::nullopt},  // 2147483647.5 goes to 2147483648
        {-5000, 0},
        {-15000, -2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RoundedLineCount(FixedSize{c.tenThousandths}), c.lines) << c.tenThousandths;
    }
}

}  // namespace
}  // namespace byteloom
