/*
 * Pins down how numbers become text and how text becomes numbers, through tables of cases that a
 * loop compares one by one. format_number takes a value and a count of decimals and gives a
 * rounded text, a run of asterisks when the number does not fit, or nothing for a value that is no
 * number. parse_number reads the number at the start of a text, as a whole number where it can and
 * otherwise as a floating one with its count of decimals.
 */
#include "acquisition/number_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace airlog::acquisition {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct FormatCase {
    Value number;
    int decimals;
    std::string_view expected;
};

TEST(FormatNumber, MeansOfARecord) {
    // The divisor is written 1800.0 so that the division is a floating one; 12345 / 1800 in whole
    // numbers would give 6, not 6.8583.
    const FormatCase cases[] = {
        {Floating{12345 / 1800.0, 4}, 4, "6.8583"},
        {Floating{0 / 1800.0, 4}, 4, "0.0000"},
        {Floating{9 / 1800.0, 4}, 4, "0.0050"},
        {Floating{-1 / 1800.0, 4}, 4, "-0.0006"},
        {Floating{-900 / 1800.0, 4}, 4, "-0.5000"},
        {Floating{1799 / 1800.0, 4}, 4, "0.9994"},
        {Floating{9223372036854775807.0 / 1800.0, 4}, 4, "5124095576030431.0000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_number(c.number, c.decimals), c.expected) << std::get<Floating>(c.number).value;
    }
}

// A field of asterisks has 20 integer positions, then the point and the decimals if there are any:
// 25 characters with 4 decimals, 23 with 2, 20 with none. The sign takes one of the integer
// positions, so -1e19, with its 20 digits, no longer fits, while 9.99e19 does.
TEST(FormatNumber, SignsWidthsAndAsterisks) {
    // Halves round away from zero: 2.5 gives 3 and -0.00005 gives -0.0001. Whether a sign is shown
    // depends on the rounded digits, so -0.4 without decimals is a plain 0.
    const FormatCase cases[] = {
        // Negative zero, and negatives that show only zeros, have no sign.
        {Floating{-0.0, 4}, 4, "0.0000"},
        {Floating{-0.00004, 4}, 4, "0.0000"},
        {Floating{-0.00005, 4}, 4, "-0.0001"},
        {Floating{-0.4, 0}, 0, "0"},
        {Floating{-0.99996, 4}, 4, "-1.0000"},
        // 10 integer positions from -999999999 to 9999999999, else 20.
        {Floating{9999999999.0, 4}, 4, "9999999999.0000"},
        {Floating{-999999999.0, 4}, 4, "-999999999.0000"},
        {Floating{-1000000000.0, 4}, 4, "-1000000000.0000"},
        {Floating{99999999999999.5, 1}, 1, "99999999999999.5"},
        {Floating{9.99e19, 4}, 4, "99900000000000000000.0000"},
        {Floating{1e20, 4}, 4, "*************************"},
        {Floating{-1e19, 4}, 4, "*************************"},
        {Floating{-1e19, 0}, 0, "********************"},
        {Floating{kInf, 4}, 4, "*************************"},
        {Floating{-kInf, 2}, 2, "***********************"},
        {Floating{kNaN, 4}, 4, "*************************"},
        {Floating{1e300, 4}, 4, "*************************"},
        // Whole numbers, with and without decimals.
        {std::int64_t{42}, 0, "42"},
        {std::int64_t{-7}, 2, "-7.00"},
        {std::int64_t{9999999999}, 0, "9999999999"},
        {std::int64_t{-1000000000}, 0, "-1000000000"},
        {std::int64_t{1234567890123456789}, 0, "1234567890123457000"},
        {std::numeric_limits<std::int64_t>::min(), 4, "-9223372036854776000.0000"},
        // Rounding carries into the integer part.
        {Floating{2.5, 0}, 0, "3"},
        {Floating{9.99995, 4}, 4, "10.0000"},
        {Floating{1.5, 3}, 3, "1.500"},
        {Floating{1e-300, 4}, 4, "0.0000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_number(c.number, c.decimals), c.expected) << c.expected;
    }
}

TEST(FormatNumber, SixteenSignificantDigitsFromTheStoredValue) {
    // The hexadecimal literals name neighbouring doubles exactly, one step of 2^-52 apart, so each
    // row sits on its own side of the rule. For 1.00499999999999922 the sixteen digits are 1004
    // and twelve nines, and the seventeenth is 2, which lifts it to 1.01.
    const FormatCase cases[] = {
        // Later digit positions show 0.
        {Floating{1.0 / 3.0, 20}, 20, "0.33333333333333330000"},
        {Floating{2.0 / 3.0, 20}, 20, "0.66666666666666660000"},
        {Floating{0.1 + 0.2, 20}, 20, "0.30000000000000000000"},
        {Floating{123456789.123456789, 10}, 10, "123456789.1234568000"},
        // The stored value of 2.675 lies below the half: 2.67499999999999982...
        // All digits after the 4 are 9 up to the sixteenth significant digit
        // and the seventeenth is 2 or more, so it rounds up.
        {Floating{2.675, 2}, 2, "2.68"},
        {Floating{0x1.0147ae147ae11p+0, 2}, 2, "1.01"},  // 1.00499999999999922...
        // The seventeenth significant digit is 0: no rounding up.
        {Floating{0x1.0147ae147ae10p+0, 2}, 2, "1.00"},  // 1.00499999999999900...
        // A digit other than 9 before the sixteenth: no rounding up.
        {Floating{0x1.0147ae147ae0fp+0, 2}, 2, "1.00"},  // 1.00499999999999878...
        // 0.00449999999999999966: rounds up at 3 decimals, where a non-zero
        // digit is shown, but not at 2, where only zeros are.
        {Floating{0.0045, 3}, 3, "0.005"},
        {Floating{0.0045, 2}, 2, "0.00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_number(c.number, c.decimals), c.expected) << c.expected;
    }
}

TEST(FormatNumber, MeanOfASumBeyondTheWholeRange) {
    // 1800 readings of 2^62: the sum leaves the 64-bit range at the second
    // reading and goes on as a floating number; the mean is 2^62 again.
    Value sum = std::int64_t{0};
    for (int i = 0; i < 1800; ++i) {
        // The first reading gives 2^62 and the second would give 2^63, one more than the largest
        // 64-bit integer. From there each partial sum is a small multiple of 2^62, which a double
        // holds exactly, so no error builds up over the 1800 steps.
        sum = add_numbers(sum, std::int64_t{4611686018427387904});
    }
    ASSERT_TRUE(std::holds_alternative<Floating>(sum));
    const Floating mean{std::get<Floating>(sum).value / 1800.0, kDecimalsSetting};
    EXPECT_EQ(format_number(mean, 4), "4611686018427388000.0000");
}

TEST(FormatNumber, ANonNumberGivesNothing) {
    EXPECT_EQ(format_number(Nil{}, 4), "");
    EXPECT_EQ(format_number(std::string("5"), 4), "");
}

struct ParseCase {
    std::string_view text;
    // Comparing two variants compares the held type before the value, so a whole 12 does not pass
    // for a floating 12.0.
    Value expected;
};

// -9223372036854775808 would fit a 64-bit integer, yet its digits without the sign are one above
// the maximum, so it comes back floating like its positive twin.
TEST(ParseNumber, LineBuffersOfTheReader) {
    const ParseCase cases[] = {
        {"123\r\n", std::int64_t{123}},
        {"-45\r\n", std::int64_t{-45}},
        {"\r\n", std::int64_t{0}},
        {"-\r\n", std::int64_t{0}},
        {"--5\r\n", std::int64_t{0}},
        {"12-3\r\n", std::int64_t{12}},
        {"5-\r\n", std::int64_t{5}},
        {"125\r\n", std::int64_t{125}},
        {"1234\r\n", std::int64_t{1234}},
        {"-5\r\n", std::int64_t{-5}},
        {"\n456\r\n", std::int64_t{456}},
        {"1\n2\r\n", std::int64_t{1}},
        {"7\r8\r\n", std::int64_t{7}},
        {"12223\r\n", std::int64_t{12223}},
        {"9223372036854775807\r\n", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775807\r\n", -std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808\r\n", Floating{-9223372036854775808.0, 0}},
        {"9223372036854775808\r\n", Floating{9223372036854775808.0, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_number(c.text), c.expected) << c.text;
    }

    const Value twenty_digits = parse_number("12345678901234567890\r\n");
    ASSERT_TRUE(std::holds_alternative<Floating>(twenty_digits));
    // Compared within a few units in the last place, since an exact match would depend on how the
    // twenty digits are gathered.
    EXPECT_DOUBLE_EQ(std::get<Floating>(twenty_digits).value, 1.2345678901234567e19);
    EXPECT_EQ(std::get<Floating>(twenty_digits).decimals, 0);
}

// A point after digits is enough for a floating result, so "5." has 0 decimals, but where no digit
// is found the result is the whole number 0.
TEST(ParseNumber, SignsBlanksAndDecimalPoints) {
    const ParseCase cases[] = {
        {"", std::int64_t{0}},
        {" \t\r\n", std::int64_t{0}},
        {"  +3.25x", Floating{3.25, 2}},
        {"-0.5", Floating{-0.5, 1}},
        {"1.2.3", Floating{1.2, 1}},
        {"5.", Floating{5.0, 0}},
        {".5", Floating{0.5, 1}},
        {".", std::int64_t{0}},
        {"-.", std::int64_t{0}},
        {"- 5", std::int64_t{0}},
        {"+-5", std::int64_t{0}},
        {"007", std::int64_t{7}},
        {"-0", std::int64_t{0}},
        {"1e3", std::int64_t{1}},
        {"abc", std::int64_t{0}},
        {"0.000001", Floating{0.000001, 6}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_number(c.text), c.expected) << c.text;
    }
}

TEST(ParseNumber, DigitsBeyondAnyRange) {
    const Value huge = parse_number("1" + std::string(400, '0'));
    ASSERT_TRUE(std::holds_alternative<Floating>(huge));
    EXPECT_TRUE(std::isinf(std::get<Floating>(huge).value));

    const Value tiny = parse_number("0." + std::string(400, '0') + "1");
    ASSERT_TRUE(std::holds_alternative<Floating>(tiny));
    EXPECT_EQ(std::get<Floating>(tiny).value, 0.0);
    // The 400 zeros and the final 1 make 401 decimals, counted although the value itself has sunk
    // to zero.
    EXPECT_EQ(std::get<Floating>(tiny).decimals, 401);

    const Value many = parse_number("0." + std::string(5000, '1'));
    ASSERT_TRUE(std::holds_alternative<Floating>(many));
    EXPECT_EQ(std::get<Floating>(many).decimals, kMaxDecimals);
}

}  // namespace
}  // namespace airlog::acquisition
