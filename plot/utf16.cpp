/*
 * Converts names between UTF-16 and UTF-8 so that they survive the round trip even with unpaired
 * surrogates. The two public functions walk the text one character at a time and hand each code to
 * append_utf8 or append_utf16. Going to UTF-8 accepts whatever it is given; coming back is strict,
 * so that no two UTF-8 texts give the same name.
 */
#include "plot/utf16.hpp"

#include <cstdint>

namespace airlog::plot {
namespace {

bool is_high_surrogate(std::uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(std::uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Does not check for surrogates: a lone one falls in the three-byte range and is written like any
// other code there.
void append_utf8(std::string& out, std::uint32_t code) {
    auto put = [&out](std::uint32_t byte) { out += static_cast<char>(byte); };
    if (code < 0x80) {
        put(code);
    } else if (code < 0x800) {
        put(0xC0 | (code >> 6));
        put(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        put(0xE0 | (code >> 12));
        put(0x80 | ((code >> 6) & 0x3F));
        put(0x80 | (code & 0x3F));
    } else {
        put(0xF0 | (code >> 18));
        put(0x80 | ((code >> 12) & 0x3F));
        put(0x80 | ((code >> 6) & 0x3F));
        put(0x80 | (code & 0x3F));
    }
}

void append_utf16(std::u16string& out, std::uint32_t code) {
    if (code < 0x10000) {
        out += static_cast<char16_t>(code);
    } else {
        // The 20 bits left after the subtraction are split in two: 0x1F600 leaves 0xF600, which
        // gives 0xD83D and 0xDE00.
        code -= 0x10000;
        out += static_cast<char16_t>(0xD800 | (code >> 10));
        out += static_cast<char16_t>(0xDC00 | (code & 0x3FF));
    }
}

}  // namespace

std::string utf8_from_utf16(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::uint32_t unit = text[i];
        // The bounds check comes before the look at the next unit, so a high surrogate at the end
        // of the text counts as unpaired.
        if (is_high_surrogate(unit) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
            append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00u));
            ++i;
        } else {
            append_utf8(out, unit);
        }
    }
    return out;
}

std::optional<std::u16string> utf16_from_utf8(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        // The lead byte sets the length and the top bits. Continuation bytes cannot lead; 0xC0 and
        // 0xC1 could only start overlong forms, and 0xF5 and up would pass 0x10FFFF.
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t code = 0;
        if (lead == 0) {
            return std::nullopt;
        } else if (lead < 0x80) {
            length = 1;
            code = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1Fu;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0Fu;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07u;
        } else {
            return std::nullopt;
        }
        // Checked before the loop, which reads length - 1 bytes past the lead.
        if (text.size() - i < length) return std::nullopt;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return std::nullopt;
            code = (code << 6) | (next & 0x3Fu);
        }
        // Each value in its shortest form only: a longer one would be a
        // second spelling of the same name.
        const bool shortest = length == 1 || (length == 2 && code >= 0x80) || (length == 3 && code >= 0x800) ||
                              (length == 4 && code >= 0x10000 && code <= 0x10FFFF);
        // This refuses E0 80 80, a long spelling of 0, and F4 90 80 80, which would be 0x110000.
        if (!shortest) return std::nullopt;
        // A pair written as two three-byte surrogates is the one character
        // that the four-byte form spells: refused, as a second spelling.
        if (is_low_surrogate(code) && !out.empty() && is_high_surrogate(out.back())) return std::nullopt;
        // A lone surrogate passes as one unchanged unit, which restores the original name.
        append_utf16(out, code);
        i += length;
    }
    return out;
}

}  // namespace airlog::plot
