/*
 * Checks two operations on Value: cutting it to a whole 64-bit argument and adding two of them.
 * Both tests walk a local table, and many rows sit at the edges of the int64 range, where a double
 * can hold numbers that no integer can.
 */
#include "acquisition/value.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace airlog::acquisition {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(WholeArgument, TruncatesTowardZeroAndRefusesTheRest) {
    const struct {
        Value value;
        std::int64_t expected;
    } cases[] = {
        {std::int64_t{3}, 3},
        {kMin, kMin},
        {Floating{3.9, 1}, 3},
        {Floating{-3.9, 1}, -3},
        {Floating{-9223372036854775808.0, 0}, kMin},
        {Floating{9223372036854775808.0, 0}, 0},
        {Floating{-9.3e18, 0}, 0},
        {Floating{std::numeric_limits<double>::infinity(), 0}, 0},
        {Floating{std::numeric_limits<double>::quiet_NaN(), 0}, 0},
        {Nil{}, 0},
        {std::string("7"), 0},
        {true, 0},
    };
    // -2^63 is exact as a double and still fits, so it gives kMin, while 2^63 is one past kMax and
    // gives 0, not a clamped kMax.
    for (const auto& c : cases) {
        EXPECT_EQ(whole_argument(c.value), c.expected) << c.value.index();
    }
}

TEST(AddNumbers, WholeWhileItFitsThenFloating) {
    const struct {
        Value a;
        Value b;
        Value expected;
    } cases[] = {
        {std::int64_t{1}, std::int64_t{2}, std::int64_t{3}},
        {kMax, std::int64_t{0}, kMax},
        {kMin, std::int64_t{0}, kMin},
        {kMax, std::int64_t{1}, Floating{9223372036854775808.0, 0}},
        {kMin, std::int64_t{-1}, Floating{-9223372036854775809.0, 0}},
        {std::int64_t{1}, Floating{2.5, 1}, Floating{3.5, 1}},
        {Floating{1.25, 2}, Floating{1.125, 3}, Floating{2.375, 3}},
        {Floating{1e19, 0}, std::int64_t{-1}, Floating{1e19 - 1, 0}},
        {Nil{}, std::int64_t{5}, std::int64_t{5}},
    };
    // The larger second number wins: 1.25 with 2 plus 1.125 with 3 gives 2.375 with 3. For kMin -
    // 1 the expected literal rounds to -2^63, so only the Floating type tells it from kMin.
    for (const auto& c : cases) {
        EXPECT_EQ(add_numbers(c.a, c.b), c.expected);
        EXPECT_EQ(add_numbers(c.b, c.a), c.expected);
    }
}

}  // namespace
}  // namespace airlog::acquisition
