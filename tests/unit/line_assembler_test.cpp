// The bytes of the instrument's lines, as the reader keeps them and reads them.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "acquisition/line_reader.hpp"
#include "acquisition/number_text.hpp"

namespace airlog::acquisition {
namespace {

/// Feeds the bytes; gives the completed line buffer, or nothing.
std::optional<std::string> assemble(LineAssembler& assembler, const std::string& bytes) {
    for (char c : bytes)
        if (assembler.take(static_cast<std::uint8_t>(c))) return assembler.line();
    return std::nullopt;
}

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
    const auto next = assemble(assembler, "31\r\n");
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(*next, "31\r\n");
}

}  // namespace
}  // namespace airlog::acquisition
