/*
 * Formats numbers from their exact decimal digits, so that rounding looks at the stored value
 * itself, and reads numbers in one forward pass over the text. Formatting reduces either kind of
 * number to a sign and a Digits, copies the digits into an array of decimal places, rounds there
 * with carries, and only then builds the text and holds it against the chosen width. Parsing
 * gathers digits in a 64-bit integer and moves to a double at the first digit that does not fit.
 * The two directions share no state.
 */
#include "acquisition/number_text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <vector>

namespace airlog::acquisition {

namespace {

constexpr int kSignificantDigits = 16;
constexpr int kNarrowWidth = 10;
constexpr int kWideWidth = 20;
// The widest values that fit kNarrowWidth positions: the minus sign takes one, which leaves nine
// digits below zero and ten above.
constexpr double kNarrowLowest = -999999999.0;
constexpr double kNarrowHighest = 9999999999.0;

// The decimal digits of a magnitude: the value is 0.D × 10^exponent, with
// D's first digit not 0; no digits at all for zero.
struct Digits {
    std::string digits;
    int exponent = 0;

    // An index outside the stored digits reads as 0, so callers may ask for places above the
    // highest digit or below the last one unchecked. Zero, which has no digits, reads as 0
    // everywhere.
    int at(int index) const {
        if (index < 0 || index >= static_cast<int>(digits.size())) {
            return 0;
        }
        return digits[static_cast<std::size_t>(index)] - '0';
    }
};

Digits exact_digits(double magnitude) {
    Digits out;
    if (magnitude == 0.0) {
        return out;
    }
    // A double's exact decimal expansion has at most 767 significant digits,
    // so this precision gives every digit exactly, unrounded.
    std::array<char, 840> text{};
    // One digit, the point, 800 digits and an exponent of at most five characters make 807, within
    // the buffer.
    const auto result = std::to_chars(text.data(), text.data() + text.size(), magnitude,
                                      std::chars_format::scientific, 800);
    const std::string_view written(text.data(), static_cast<std::size_t>(result.ptr - text.data()));
    const std::size_t e = written.find('e');
    out.digits.reserve(e);
    for (std::size_t i = 0; i < e; ++i) {
        if (written[i] != '.') {
            out.digits.push_back(written[i]);
        }
    }
    int exponent = 0;
    // std::from_chars takes a minus sign but no plus sign, so the plus is stepped over.
    std::from_chars(written.data() + e + 1 + (written[e + 1] == '+' ? 1 : 0), written.data() + written.size(),
                    exponent);
    // Scientific form has one digit before the point and Digits has none, hence one more: 123 is
    // written 1.23e+02 and gets exponent 3.
    out.exponent = exponent + 1;
    return out;
}

Digits exact_digits(std::int64_t whole) {
    Digits out;
    // The magnitude as unsigned, so that the lowest value has one too.
    std::uint64_t magnitude = whole < 0 ? 0 - static_cast<std::uint64_t>(whole) : static_cast<std::uint64_t>(whole);
    if (magnitude == 0) {
        return out;
    }
    std::array<char, 24> text{};
    const auto result = std::to_chars(text.data(), text.data() + text.size(), magnitude);
    out.digits.assign(text.data(), result.ptr);
    out.exponent = static_cast<int>(out.digits.size());
    return out;
}

std::string asterisks(int width, int decimals) {
    return std::string(static_cast<std::size_t>(width + (decimals > 0 ? 1 + decimals : 0)), '*');
}

}  // namespace

std::string format_number(const Value& number, int decimals) {
    decimals = std::clamp(decimals, 0, kMaxDecimals);
    bool negative = false;
    int width = kNarrowWidth;
    Digits digits;
    if (const auto* whole = std::get_if<std::int64_t>(&number)) {
        negative = *whole < 0;
        if (*whole < -999999999 || *whole > 9999999999) {
            width = kWideWidth;
        }
        digits = exact_digits(*whole);
    } else if (const auto* floating = std::get_if<Floating>(&number)) {
        const double value = floating->value;
        // Written as a negation so that NaN, which fails both comparisons, also takes the wide
        // width.
        if (!(value >= kNarrowLowest && value <= kNarrowHighest)) {
            width = kWideWidth;
        }
        if (!std::isfinite(value)) {
            return asterisks(width, decimals);
        }
        // The sign bit is also set for negative zero; that sign is dropped once all shown digits
        // prove to be 0.
        negative = std::signbit(value);
        digits = exact_digits(std::fabs(value));
    } else {
        return {};
    }

    // Shown places run from `top` (one above the highest digit, room for a
    // carry) down to the last decimal; place q holds the digit of 10^q.
    const int top = std::max(digits.exponent, 1);
    const int bottom = -decimals;
    std::vector<int> shown(static_cast<std::size_t>(top - bottom + 1), 0);
    auto slot = [&](int place) -> int& { return shown[static_cast<std::size_t>(place - bottom)]; };
    // Maps a place to an index into the digits: for 123.45 (exponent 3), place 2 is index 0 and
    // place -1 is index 3.
    auto digit_index = [&](int place) { return digits.exponent - 1 - place; };

    if (!digits.digits.empty()) {
        // The last shown digit: the last decimal, or the sixteenth
        // significant digit when that comes first.
        const int last = std::max(bottom, digits.exponent - kSignificantDigits);
        bool any_shown = false;
        for (int place = last; place <= top; ++place) {
            slot(place) = digits.at(digit_index(place));
            any_shown = any_shown || slot(place) != 0;
        }
        const int first_hidden = digit_index(last - 1);
        const int hidden = digits.at(first_hidden);
        bool round_up = hidden >= 5;
        // Many decimal halves are stored slightly low: 1.005 is held as 1.00499999999999989. A
        // hidden 4 with nines up to the sixteenth digit and a seventeenth of at least 2 therefore
        // counts as a half, so two decimals give 1.01. When all shown places are 0 this does not
        // apply.
        if (!round_up && hidden == 4 && any_shown && first_hidden >= 0 && first_hidden < kSignificantDigits) {
            bool nines = true;
            for (int i = first_hidden + 1; i < kSignificantDigits && nines; ++i) {
                nines = digits.at(i) == 9;
            }
            round_up = nines && digits.at(kSignificantDigits) >= 2;
        }
        if (round_up) {
            // The carry moves up through nines: 9.996 with two decimals becomes 10.00. The slot at
            // `top` starts as 0, so the carry stops there at the latest.
            for (int place = last; place <= top; ++place) {
                if (++slot(place) < 10) {
                    break;
                }
                slot(place) = 0;
            }
        }
    }

    std::string integer;
    for (int place = top; place >= 0; --place) {
        if (!integer.empty() || slot(place) != 0) {
            integer.push_back(static_cast<char>('0' + slot(place)));
        }
    }
    if (integer.empty()) {
        integer = "0";
    }
    std::string fraction;
    for (int place = -1; place >= bottom; --place) {
        fraction.push_back(static_cast<char>('0' + slot(place)));
    }
    // Tested after rounding, so -0.004 with two decimals gives 0.00 without a sign.
    const bool all_zero = std::all_of(shown.begin(), shown.end(), [](int d) { return d == 0; });
    if (negative && !all_zero) {
        integer.insert(integer.begin(), '-');
    }
    // The sign uses a position but the fraction does not: 1e20 with 21 digits and -1e19 with 20
    // digits and a sign both exceed 20.
    if (static_cast<int>(integer.size()) > width) {
        return asterisks(width, decimals);
    }
    return decimals > 0 ? integer + "." + fraction : integer;
}

Value parse_number(std::string_view text) {
    // The highest 64-bit value is this number followed by a 7, which is why the loop accepts a
    // last digit up to 7. The gathered magnitude stays within that, so negating it cannot
    // overflow.
    constexpr std::int64_t kTenthOfHighest = 922337203685477580;
    constexpr std::array<double, 16> kExactPowers = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                     1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

    std::size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) {
        ++at;
    }
    bool negative = false;
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) {
        negative = text[at] == '-';
        ++at;
    }

    std::int64_t whole = 0;
    double floating = 0.0;
    bool overflowed = false;
    bool point = false;
    bool any_digit = false;
    std::size_t fraction_digits = 0;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        // Only the first point is taken; a second falls through to the digit test and ends the
        // number, so "1.2.3" reads as 1.2.
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        if (c < '0' || c > '9') {
            break;
        }
        const int d = c - '0';
        any_digit = true;
        if (point) {
            ++fraction_digits;
        }
        if (!overflowed && (whole < kTenthOfHighest || (whole == kTenthOfHighest && d <= 7))) {
            whole = whole * 10 + d;
        } else {
            // The digits so far move to the double once, before this digit is added. The flag
            // stays set, because `whole` no longer follows the text.
            if (!overflowed) {
                floating = static_cast<double>(whole);
                overflowed = true;
            }
            floating = floating * 10.0 + d;
        }
    }

    if (!any_digit) {
        return std::int64_t{0};
    }
    if (!overflowed && !point) {
        return negative ? -whole : whole;
    }
    double value = overflowed ? floating : static_cast<double>(whole);
    if (negative) {
        value = -value;
    }
    if (!point) {
        return Floating{value, 0};
    }
    // The digits are gathered without the point and scaled by one division, which avoids a
    // rounding error per decimal: "12.50" is 1250 / 100 and carries 2 decimals. "5." divides by 1
    // and is still floating, with 0 decimals.
    const double power = fraction_digits < kExactPowers.size()
                             ? kExactPowers[fraction_digits]
                             : std::pow(10.0, static_cast<double>(fraction_digits));
    return Floating{value / power, static_cast<int>(std::min<std::size_t>(fraction_digits, kMaxDecimals))};
}

}  // namespace airlog::acquisition
