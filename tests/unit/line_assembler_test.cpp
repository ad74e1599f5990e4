// The bytes of the instrument's lines, as the reader keeps them and reads them.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "acquisition/line_reader.hpp"
#include "acquisition/number_text.hpp"

namespace airlog::acquisition {
namespace {

/// Feeds the bytes; gives the completed line buffer, or nothing.
std::optional<std::string> assemble(LineAssembler& assembler, const std::string& bytes) {
    // Stops at the byte that completes a line. Bytes after it are not fed, so one call gives at
    // most one line.
    for (char c : bytes)
        if (assembler.take(static_cast<std::uint8_t>(c))) return assembler.line();
    return std::nullopt;
}

// Checks two steps: which bytes the assembler keeps, and what parse_number() makes of them.
// Digits, minus signs, CR and LF stay and the rest is dropped without a gap, so "+12.5" turns into
// 125 and "1e3" into 13. Parsing skips a leading line feed and stops at the first byte that cannot
// continue the number: "12-3" reads as 12, and a line without a usable digit as 0.
TEST(LineReader, WireFormat) {
    struct Case {
        std::string sent;
        std::string buffer;
        Value reading;
    } cases[] = {
        {"123\r\n", "123\r\n", std::int64_t{123}},
        {"-45\r\n", "-45\r\n", std::int64_t{-45}},
        {"\r\n", "\r\n", std::int64_t{0}},
        {"-\r\n", "-\r\n", std::int64_t{0}},
        {"--5\r\n", "--5\r\n", std::int64_t{0}},
        {"12-3\r\n", "12-3\r\n", std::int64_t{12}},
        {"5-\r\n", "5-\r\n", std::int64_t{5}},
        {"+12.5\r\n", "125\r\n", std::int64_t{125}},
        {" 42\r\n", "42\r\n", std::int64_t{42}},
        {"1,234\r\n", "1234\r\n", std::int64_t{1234}},
        {"1e3\r\n", "13\r\n", std::int64_t{13}},
        {"- 5\r\n", "-5\r\n", std::int64_t{-5}},
        {"\n456\r\n", "\n456\r\n", std::int64_t{456}},
        {"1\n2\r\n", "1\n2\r\n", std::int64_t{1}},
        {"7\r8\r\n", "7\r8\r\n", std::int64_t{7}},
        {"9223372036854775807\r\n", "9223372036854775807\r\n", std::int64_t{9223372036854775807}},
        {std::string("4\x80\xff") + '\0' + "2Z\r\n", "42\r\n", std::int64_t{42}},
    };
    for (const auto& c : cases) {
        LineAssembler assembler;
        const auto line = assemble(assembler, c.sent);
        ASSERT_TRUE(line.has_value()) << c.sent;
        EXPECT_EQ(*line, c.buffer);
        EXPECT_EQ(parse_number(*line), c.reading) << c.sent;
    }
}

// 9223372036854775807 is still an integer in the table above. -9223372036854775808 would fit in 64
// bits as well, but it is read as floating.
TEST(LineReader, DigitsBeyondSixtyFourBitsReadAsFloating) {
    for (const char* sent : {"12345678901234567890\r\n", "-9223372036854775808\r\n"}) {
        LineAssembler assembler;
        const auto line = assemble(assembler, sent);
        ASSERT_TRUE(line.has_value());
        const Value reading = parse_number(*line);
        ASSERT_TRUE(std::holds_alternative<Floating>(reading)) << sent;
        EXPECT_DOUBLE_EQ(std::get<Floating>(reading).value, std::stod(std::string(sent)));
    }
}

// Only CR directly followed by LF completes a line, so line feeds alone pile up in the buffer like
// other kept bytes.
TEST(LineReader, LinesEndedByLineFeedAloneNeverComplete) {
    LineAssembler assembler;
    EXPECT_FALSE(assemble(assembler, "1\n2\n3\n"));
    EXPECT_EQ(assembler.line(), "1\n2\n3\n");
}

TEST(LineReader, AnOverlongLineIsDroppedUpToItsEnd) {
    LineAssembler assembler;
    // No line end among 5000 digits: the line is dropped, and its tail with
    // the line end that follows gives no reading either.
    EXPECT_FALSE(assemble(assembler, std::string(5000, '7') + "\r\n"));
    EXPECT_LE(assembler.line().size(), LineAssembler::kLimit);
    // The line end of the dropped line is used up with it, so this line starts with an empty
    // buffer and no sevens stand before "31".
    const auto next = assemble(assembler, "31\r\n");
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(*next, "31\r\n");
}

/// One receive as the flow watch sees it: when (ms since the start), and
/// what it brought: '.' nothing, 'b' a byte, 'L' a byte that ended a line;
/// or 'R', the program going on after a stop.
struct Receive {
    std::uint32_t at;
    char brought;
    // Receives that leave this out are still checked: they must give no notice.
    FlowWatch::Notice notice = FlowWatch::Notice::none;
};

// Both limits are 10000 ms. Silence counts from the last byte, a missing line end from the first
// byte after a line or a silence: a byte at 100 gives nothing at 10099 and no_line_end at 10100. A
// notice is not repeated while its state lasts, and only a complete line brings flowing_again; a
// byte alone does not.
TEST(FlowWatch, AnnouncesSilenceAndBytesWithoutLineEndsOnceAndTheirEnd) {
    using N = FlowWatch::Notice;
    struct Case {
        const char* name;
        std::vector<Receive> receives;
    } cases[] = {
        {"lines keep coming", {{200, 'L'}, {9000, 'b'}, {9100, 'L'}, {19000, 'L'}}},
        {"silence from the start, once, then lines again",
         {{5000, '.', N::none}, {10000, '.', N::silence}, {11000, '.', N::none}, {30000, '.', N::none},
          {30100, 'b', N::none}, {30200, 'L', N::flowing_again}, {31000, 'L', N::none}}},
        {"silence after the last byte, not after the last line",
         {{1000, 'L'}, {8000, 'b'}, {17000, '.', N::none}, {18000, '.', N::silence}}},
        {"a second silence after a byte is told again",
         {{10000, '.', N::silence}, {10500, 'b'}, {20000, '.', N::none}, {20500, '.', N::silence}}},
        {"bytes without a line end, once",
         {{100, 'b'}, {5000, 'b'}, {10099, 'b', N::none}, {10100, 'b', N::no_line_end}, {15000, 'b', N::none},
          {15100, 'L', N::flowing_again}, {24000, 'b', N::none}}},
        {"the count towards a line end starts again after a silence",
         {{100, 'b'}, {10100, '.', N::silence}, {12000, 'b', N::none}, {21000, 'b', N::none},
          {22000, 'b', N::no_line_end}}},
        {"a stop is no silence: it counts from the continue",
         {{1000, 'L'}, {13000, 'R'}, {13050, '.', N::none}, {22000, '.', N::none}, {23000, '.', N::silence}}},
        {"nor time without a line end",
         {{100, 'b'}, {9000, 'R'}, {18000, 'b', N::none}, {19000, 'b', N::no_line_end}}},
        {"the tick counter wraps around",
         {{0xFFFFF000u, '.', N::none}, {0x00000700u, '.', N::none}, {0x00000720u, '.', N::silence}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FlowWatch watch;
        // The wrap case starts 0x2000 ticks before the counter returns to 0. At 0x700 that makes
        // 9984 ms and no notice, at 0x720 it makes 10016 ms and silence, which works only if times
        // are subtracted as unsigned 32-bit numbers.
        watch.restart(c.receives.front().at >= 0xF0000000u ? 0xFFFFE000u : 0);
        for (const auto& r : c.receives) {
            SCOPED_TRACE(r.at);
            if (r.brought == 'R') {
                // Going on gives no notice itself; it moves the start of both counts to this
                // moment, so after 13000 silence is due at 23000.
                watch.resume(r.at);
                continue;
            }
            // A byte that ends a line counts as a received byte too, so 'L' sets both flags.
            EXPECT_EQ(watch.after_receive(r.at, r.brought != '.', r.brought == 'L'), r.notice);
        }
    }
}

}  // namespace
}  // namespace airlog::acquisition
