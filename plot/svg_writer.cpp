/*
 * Builds an SVG document in a single string, from the first tag to the last. open() puts an
 * element's name on a stack, from which close() and finish() write the end tags, innermost first;
 * empty() and element() write complete elements and leave the stack alone. Attribute values and
 * text go through append_escaped, while element and attribute names are written as given.
 */
#include "plot/svg_writer.hpp"

#include <charconv>
#include <cmath>

namespace airlog::plot {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

/// The length of the valid UTF-8 sequence at the start of `text` for a
/// character XML allows, or 0.
std::size_t valid_sequence(std::string_view text) {
    // `text` must not be empty, since its first byte is read at once; append_escaped calls this
    // only while text is left.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length;
    char32_t code;
    if (lead < 0x80) return 1;
    // 0xC0 and 0xC1 are left out because they could only encode characters below 0x80 in a longer
    // form; this is why two-byte sequences need no further check for shortness.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    // Has to come before the loop, which would otherwise read past the end of a sequence cut
    // short.
    if (text.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        // Each following byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
        code = (code << 6) | (byte(i) & 0x3F);
    }
    // E0 80 AF, for example, decodes to 0x2F, which fits in one byte, and is refused.
    const bool shortest = (length == 3 && code >= 0x800) || (length == 4 && code >= 0x10000) || length == 2;
    const bool allowed = code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF) && code != 0xFFFE && code != 0xFFFF;
    return shortest && allowed ? length : 0;
}

}  // namespace

void append_escaped(std::string& out, std::string_view text) {
    while (!text.empty()) {
        const char c = text.front();
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            // References keep them as they are in attribute values too.
            case '\t': out += "&#9;"; break;
            case '\n': out += "&#10;"; break;
            case '\r': out += "&#13;"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    out += kReplacement;  // XML 1.0 allows no other control character, even as a reference
                } else if (const std::size_t length = valid_sequence(text)) {
                    out.append(text.substr(0, length));
                    text.remove_prefix(length);
                    // Goes on with the outer loop, past the one-byte step below, as the whole
                    // sequence is already removed.
                    continue;
                } else {
                    // Only one byte is dropped, so reading resumes at the very next one: a lone E2
                    // 82 gives two replacements.
                    out += kReplacement;
                }
        }
        text.remove_prefix(1);
    }
}

std::string coordinate(double value) {
    // Infinities and NaN have no form as an SVG number.
    if (!std::isfinite(value)) return "0";
    // 12.34 becomes 12.3, while 12.96 becomes 13 and is written without a decimal.
    double rounded = std::round(value * 10) / 10;
    if (rounded == 0) rounded = 0;  // no "-0"
    char text[48];
    const bool whole = rounded == std::floor(rounded);
    // to_chars ignores the locale, so the decimal sign is a point everywhere. It writes no
    // terminating zero, hence the end pointer below; a number too long for the buffer gives "0".
    const auto result = std::to_chars(text, text + sizeof text, rounded, std::chars_format::fixed, whole ? 0 : 1);
    return result.ec == std::errc{} ? std::string(text, result.ptr) : std::string("0");
}

SvgWriter::SvgWriter() { out_ = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"; }

// Leaves the tag unfinished, for the caller to end with ">" or "/>".
void SvgWriter::start_tag(std::string_view name, std::initializer_list<Attribute> attributes) {
    out_ += '<';
    out_ += name;
    for (const Attribute& attribute : attributes) {
        out_ += ' ';
        out_ += attribute.name;
        out_ += "=\"";
        append_escaped(out_, attribute.value);
        out_ += '"';
    }
}

void SvgWriter::open(std::string_view name, std::initializer_list<Attribute> attributes) {
    start_tag(name, attributes);
    out_ += ">";
    open_.emplace_back(name);
}

void SvgWriter::end_line() {
    // Inside a text element a line end would be shown, as a space.
    if (open_.empty() || open_.back() != "text") out_ += '\n';
}

void SvgWriter::close() {
    if (open_.empty()) return;
    out_ += "</";
    out_ += open_.back();
    out_ += ">";
    open_.pop_back();
    end_line();
}

void SvgWriter::empty(std::string_view name, std::initializer_list<Attribute> attributes) {
    start_tag(name, attributes);
    out_ += "/>";
    end_line();
}

void SvgWriter::element(std::string_view name, std::initializer_list<Attribute> attributes, std::string_view text) {
    start_tag(name, attributes);
    out_ += '>';
    append_escaped(out_, text);
    out_ += "</";
    out_ += name;
    out_ += ">";
    end_line();
}

void SvgWriter::text(std::string_view text) { append_escaped(out_, text); }

std::string SvgWriter::finish() {
    while (!open_.empty()) close();
    // Moves the buffer out, so the writer is spent after this call.
    return std::move(out_);
}

}  // namespace airlog::plot
