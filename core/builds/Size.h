#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace byteloom {

// A size in K held as a signed count of ten-thousandths (four decimal places).
struct FixedSize {
    std::int64_t tenThousandths = 0;

    double ToDouble() const { return static_cast<double>(tenThousandths) / 10000.0; }
    friend bool operator==(FixedSize, FixedSize) = default;
};

// The size box is read by its leading number: blanks, an optional sign, digits and an optional
// full stop with more digits. Reading stops at the first character that cannot continue the
// number; a text without a leading number reads as 0. The locale never matters.

// Rounds to the nearest ten-thousandth, halves to even, from the digits themselves.
// Nothing when the number lies outside +-922,337,203,685,477.5807.
std::optional<FixedSize> ParseFixedSize(std::string_view text);

// The same leading number as a double; nothing when it is too large for one.
std::optional<double> ParseFloatingSize(std::string_view text);

// The line counts of the builds. Rounded counts go to the nearest whole number, halves to even,
// and are nothing when they do not fit a signed 32-bit count.
std::optional<std::int32_t> RoundedLineCount(FixedSize size);
std::optional<std::int32_t> RoundedLineCount(double size);
// Rounded down; 0 below one line.
std::int64_t WholeLineCount(FixedSize size);

// The whole sizes a build can take, as its "Error" box names them: a rounded count must fit in 32
// bits, a fixed-point size in its own range.
inline constexpr char kLowestRoundedSize[] = "-2147483648";
inline constexpr char kHighestRoundedSize[] = "2147483647";
inline constexpr char kLowestFixedSize[] = "-922337203685477";
inline constexpr char kHighestFixedSize[] = "922337203685477";

// "12.5" for 12.5000, "-3" for -3.0000.
std::string FormatFixedSize(FixedSize size);

}  // namespace byteloom
