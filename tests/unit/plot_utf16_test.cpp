// UTF-16 and UTF-8, both ways: every UTF-16 name comes back as it was, and
// what is not UTF-8 is refused rather than taken for another name.
#include <gtest/gtest.h>

#include <string>

#include "plot/utf16.hpp"

namespace airlog::plot {
namespace {

std::string bytes(std::u8string_view text) { return std::string(text.begin(), text.end()); }

TEST(Utf16, EveryNameComesBackAsItWas) {
    const struct {
        std::u16string utf16;
        std::string utf8;
    } cases[] = {
        {u"", ""},
        {u"air-voltage.log", "air-voltage.log"},
        {u"Misure citt\u00e0", bytes(u8"Misure citt\u00e0")},
        {u"\u039c\u03b5\u03c4\u03c1\u03ae\u03c3\u03b5\u03b9\u03c2 \u56f3", bytes(u8"\u039c\u03b5\u03c4\u03c1\u03ae\u03c3\u03b5\u03b9\u03c2 \u56f3")},
        {u"\U0001F4C8 \uFFFF", bytes(u8"\U0001F4C8 \uFFFF")},
        // Surrogates without their partner, which file names may hold.
        {std::u16string(1, char16_t(0xD83D)) + u"x", "\xED\xA0\xBDx"},
        {u"x" + std::u16string(1, char16_t(0xDCC8)), "x\xED\xB3\x88"},
        {std::u16string{char16_t(0xDCC8), char16_t(0xD83D)}, "\xED\xB3\x88\xED\xA0\xBD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_from_utf16(c.utf16), c.utf8) << c.utf8;
        EXPECT_EQ(utf16_from_utf8(c.utf8), c.utf16) << c.utf8;
    }
}

TEST(Utf16, WhatIsNotUtf8IsRefused) {
    const char* const cases[] = {
        "a\x80",             // a continuation byte alone
        "citt\xE0",          // Latin-1, not UTF-8
        "\xC3",              // cut short
        "\xE2\x82",          // cut short
        "\xC0\xAF",          // a second spelling of "/"
        "\xE0\x80\xAF",      // the same, longer
        "\xF0\x82\x82\xAC",  // a second spelling of the euro sign
        "\xF4\x90\x80\x80",  // beyond U+10FFFF
        "\xF8\x88\x80\x80\x80",
        "\xED\xA0\xBD\xED\xB3\x88",  // a pair as two surrogates: a second spelling of U+1F4C8
    };
    for (const char* c : cases) EXPECT_EQ(utf16_from_utf8(c), std::nullopt) << ::testing::PrintToString(std::string(c));
    EXPECT_EQ(utf16_from_utf8(std::string("a\0b", 3)), std::nullopt);
}

}  // namespace
}  // namespace airlog::plot
