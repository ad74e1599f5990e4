/*
 * Converts and adds values of mixed kinds without failing on those that are not numbers, which
 * count as 0. Addition stays in 64-bit integers when both sides are whole and the sum fits, and
 * otherwise goes through doubles.
 */
#include "acquisition/value.hpp"

#include <algorithm>
#include <cmath>

namespace airlog::acquisition {

namespace {

// 2^63 as a double: every double in [-2^63, 2^63) converts to int64 exactly.
constexpr double kTwoTo63 = 9223372036854775808.0;

double as_double(const Value& v) {
    if (const auto* whole = std::get_if<std::int64_t>(&v)) {
        return static_cast<double>(*whole);
    }
    if (const auto* floating = std::get_if<Floating>(&v)) {
        return floating->value;
    }
    return 0.0;
}

int decimals_of(const Value& v) {
    if (const auto* floating = std::get_if<Floating>(&v)) {
        return floating->decimals;
    }
    return 0;
}

}  // namespace

std::int64_t whole_argument(const Value& v) {
    if (const auto* whole = std::get_if<std::int64_t>(&v)) {
        return *whole;
    }
    if (const auto* floating = std::get_if<Floating>(&v)) {
        // Truncated before the range test, so the test sees the very value that is cast: -3.7
        // becomes -3. Casting a double outside the 64-bit range would be undefined.
        const double truncated = std::trunc(floating->value);
        // NaN fails both comparisons and lands here too.
        if (!(truncated >= -kTwoTo63 && truncated < kTwoTo63)) {
            return 0;
        }
        return static_cast<std::int64_t>(truncated);
    }
    return 0;
}

Value add_numbers(const Value& a_in, const Value& b_in) {
    // A value that is not a number counts as the whole number 0.
    static const Value zero{std::int64_t{0}};
    const Value& a = is_number(a_in) ? a_in : zero;
    const Value& b = is_number(b_in) ? b_in : zero;
    const auto* left = std::get_if<std::int64_t>(&a);
    const auto* right = std::get_if<std::int64_t>(&b);
    if (left != nullptr && right != nullptr) {
        std::int64_t sum = 0;
        // The builtin reports overflow instead of causing undefined behaviour; the wrapped sum is
        // then ignored and the operands are added again as doubles.
        if (!__builtin_add_overflow(*left, *right, &sum)) {
            return sum;
        }
        return Floating{static_cast<double>(*left) + static_cast<double>(*right), 0};
    }
    // Whole 2 plus 1.25 with 2 decimals gives 3.25 with 2 decimals, since a whole number brings 0.
    return Floating{as_double(a) + as_double(b), std::max(decimals_of(a), decimals_of(b))};
}

}  // namespace airlog::acquisition
