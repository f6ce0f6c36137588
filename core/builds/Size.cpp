/*
 * Turns the text of the size box into a number, and that number into a count of lines. The text is
 * first cut into a sign, whole digits and fraction digits, from which ParseFixedSize makes an
 * exact count of ten-thousandths and ParseFloatingSize a double. The line counts and
 * FormatFixedSize work from those values. A number out of range gives an empty optional rather
 * than a wrapped value.
 */
#include "Size.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace byteloom {
namespace {

// The views point into the scanned text and must not outlive it. Both stay empty when there is no
// number.
struct LeadingNumber {
    bool negative = false;
    std::string_view wholeDigits;
    std::string_view fractionDigits;
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view TakeDigits(std::string_view text, std::size_t& pos) {
    const std::size_t start = pos;
    while (pos < text.size() && IsDigit(text[pos])) ++pos;
    return text.substr(start, pos - start);
}

LeadingNumber ScanLeadingNumber(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
    LeadingNumber number;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        number.negative = text[pos] == '-';
        ++pos;
    }
    number.wholeDigits = TakeDigits(text, pos);
    // The full stop counts only with a digit after it: "5." reads as 5, and ".5" leaves
    // wholeDigits empty.
    if (pos + 1 < text.size() && text[pos] == '.' && IsDigit(text[pos + 1])) {
        ++pos;
        number.fractionDigits = TakeDigits(text, pos);
    }
    return number;
}

constexpr std::uint64_t kMaxTenThousandths = std::numeric_limits<std::int64_t>::max();

}  // namespace

std::optional<FixedSize> ParseFixedSize(std::string_view text) {
    const LeadingNumber number = ScanLeadingNumber(text);

    std::uint64_t whole = 0;
    for (char digit : number.wholeDigits) {
        const unsigned d = static_cast<unsigned>(digit - '0');
        // Tested before multiplying, so that whole stays within kMaxTenThousandths / 10000 and the
        // later scaling cannot wrap.
        if (whole > (kMaxTenThousandths / 10000 - d) / 10) return std::nullopt;
        whole = whole * 10 + d;
    }

    std::uint64_t fraction = 0;
    for (std::size_t k = 0; k < 4; ++k) {
        const char digit = k < number.fractionDigits.size() ? number.fractionDigits[k] : '0';
        fraction = fraction * 10 + static_cast<unsigned>(digit - '0');
    }
    // An exact half goes to the even neighbour: 1.00005 gives 10000 and 1.00015 gives 10002, but
    // 1.000051 is above half and gives 10001.
    if (number.fractionDigits.size() > 4) {
        const std::string_view rest = number.fractionDigits.substr(4);
        const bool aboveHalf =
            rest[0] > '5' ||
            (rest[0] == '5' && rest.substr(1).find_first_not_of('0') != std::string_view::npos);
        const bool exactlyHalf = rest[0] == '5' && !aboveHalf;
        if (aboveHalf || (exactlyHalf && fraction % 2 == 1)) ++fraction;
    }

    // Rounding can lift fraction to 10000, as for 0.99999; the sum below then carries it into the
    // whole part.
    if (whole > (kMaxTenThousandths - fraction) / 10000) return std::nullopt;
    const auto magnitude = static_cast<std::int64_t>(whole * 10000 + fraction);
    return FixedSize{number.negative ? -magnitude : magnitude};
}

std::optional<double> ParseFloatingSize(std::string_view text) {
    const LeadingNumber number = ScanLeadingNumber(text);
    // std::from_chars accepts no leading plus sign, so the number is rebuilt with only a minus
    // kept.
    std::string digits = number.negative ? "-" : "";
    digits += number.wholeDigits.empty() ? std::string_view("0") : number.wholeDigits;
    if (!number.fractionDigits.empty()) {
        digits += '.';
        digits += number.fractionDigits;
    }
    double value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // std::from_chars reports too large and too small with the same error; a whole part without a
    // nonzero digit marks the second.
    const bool belowOne = number.wholeDigits.find_first_not_of('0') == std::string_view::npos;
    if (error == std::errc::result_out_of_range && belowOne) {
        return number.negative ? -0.0 : 0.0;  // underflow: far below a line
    }
    if (error != std::errc() || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<std::int32_t> RoundedLineCount(FixedSize size) {
    // The magnitude is rounded and the sign put back. It is taken unsigned, since the lowest
    // value has no positive counterpart.
    const bool negative = size.tenThousandths < 0;
    const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(size.tenThousandths)
                                             : static_cast<std::uint64_t>(size.tenThousandths);
    std::uint64_t whole = magnitude / 10000;
    const std::uint64_t rest = magnitude % 10000;
    if (rest > 5000 || (rest == 5000 && whole % 2 == 1)) ++whole;
    // A negative count may reach 2147483648, one more than a positive one.
    const std::uint64_t most = negative ? std::uint64_t{1} << 31 : (std::uint64_t{1} << 31) - 1;
    if (whole > most) return std::nullopt;
    const auto count = static_cast<std::int64_t>(whole);
    return static_cast<std::int32_t>(negative ? -count : count);
}

std::optional<std::int32_t> RoundedLineCount(double size) {
    // floor goes down for negative sizes too, so rest is never negative: -2.5 gives -3 and 0.5,
    // and the odd -3 moves up to -2.
    double whole = std::floor(size);
    const double rest = size - whole;
    if (rest > 0.5 || (rest == 0.5 && std::fmod(whole, 2.0) != 0.0)) whole += 1.0;
    // The negated form also refuses NaN, for which both comparisons are false. It must come before
    // the cast, which is undefined outside the range.
    if (!(whole >= std::numeric_limits<std::int32_t>::min() &&
          whole <= std::numeric_limits<std::int32_t>::max())) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(whole);
}

std::int64_t WholeLineCount(FixedSize size) {
    // Division cuts toward zero, so without the test -25000 would give -2 instead of 0.
    return size.tenThousandths < 10000 ? 0 : size.tenThousandths / 10000;
}

std::string FormatFixedSize(FixedSize size) {
    const std::uint64_t magnitude = size.tenThousandths < 0
                                        ? 0 - static_cast<std::uint64_t>(size.tenThousandths)
                                        : static_cast<std::uint64_t>(size.tenThousandths);
    std::string text = size.tenThousandths < 0 ? "-" : "";
    text += std::to_string(magnitude / 10000);
    // Adding 10000 keeps the leading zeros: 500 becomes "10500", then "0500" and finally "05". For
    // four zeros the search gives npos, npos + 1 is 0, and the whole text is erased.
    std::string fraction = std::to_string(10000 + magnitude % 10000).substr(1);
    fraction.erase(fraction.find_last_not_of('0') + 1);
    if (!fraction.empty()) text += "." + fraction;
    return text;
}

}  // namespace byteloom
