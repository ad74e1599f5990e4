// The SVG writer: every text escaped into well-formed XML, whatever its bytes.
#include <gtest/gtest.h>

#include <string>

#include "plot/svg_writer.hpp"

namespace airlog::plot {
namespace {

using namespace std::string_literals;

// append_escaped adds to the end of its output, so each case starts from an empty string and
// compares the whole result.
std::string escaped(std::string_view text) {
    std::string out;
    append_escaped(out, text);
    return out;
}

// Bad UTF-8 costs one replacement per byte, not one per sequence: the surrogate ED A0 80 comes out
// as three. Reading resumes at the very next byte, so in the Latin-1 row E0 is replaced alone and
// ".log" survives.
TEST(SvgEscape, MarkupControlCharactersAndBadUtf8) {
    const std::string kReplacement = "\xEF\xBF\xBD";
    struct Case {
        const char* what;
        // Not a const char*, because the control character row holds a NUL byte; the s suffix
        // there keeps the full length, where a plain literal would end at the NUL.
        std::string text;
        std::string expected;
    } cases[] = {
        {"plain", "air-voltage.log", "air-voltage.log"},
        {"markup", "a<b>&\"c\"'d'", "a&lt;b&gt;&amp;&quot;c&quot;&#39;d&#39;"},
        {"a closing tag", "</title><script>", "&lt;/title&gt;&lt;script&gt;"},
        {"line ends and tabs", "a\nb\r\tc", "a&#10;b&#13;&#9;c"},
        {"control characters", "a\x01\x1b[0m\0b"s, "a" + kReplacement + kReplacement + "[0m" + kReplacement + "b"},
        {"UTF-8 kept", "misure/già.log \xE2\x82\xAC \xF0\x9F\x93\x88", "misure/già.log \xE2\x82\xAC \xF0\x9F\x93\x88"},
        {"a lone continuation byte", "a\x80z", "a" + kReplacement + "z"},
        {"Latin-1, not UTF-8", "gi\xE0.log", "gi" + kReplacement + ".log"},
        {"a sequence cut short", "a\xE2\x82", "a" + kReplacement + kReplacement},
        {"an overlong form", "\xC0\xAF", kReplacement + kReplacement},
        {"a surrogate", "\xED\xA0\x80", kReplacement + kReplacement + kReplacement},
        {"past U+10FFFF", "\xF4\x90\x80\x80", kReplacement + kReplacement + kReplacement + kReplacement},
        {"U+FFFF is no XML character", "\xEF\xBF\xBF", kReplacement + kReplacement + kReplacement},
    };
    for (const Case& c : cases) EXPECT_EQ(escaped(c.text), c.expected) << c.what;
}

// A line end follows an element closed directly inside svg or g, but not the tspan, since
// whitespace within text is content.
TEST(SvgWriter, NestsAndClosesWhatIsOpen) {
    SvgWriter svg;
    svg.open("svg", {{"width", "10"}});
    svg.element("title", {}, "a & b");
    svg.open("text");
    svg.element("tspan", {}, "name");
    svg.text(": summary");  // no line end may come between the two: it would show as a space
    svg.close();
    svg.open("g", {{"class", "x\"y"}});
    svg.empty("path", {{"d", "M0 0h1"}});
    // Only text was closed by hand; g and svg are still open, and finish() closes them innermost
    // first.
    EXPECT_EQ(svg.finish(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<svg width=\"10\"><title>a &amp; b</title>\n"
              "<text><tspan>name</tspan>: summary</text>\n"
              "<g class=\"x&quot;y\"><path d=\"M0 0h1\"/>\n"
              "</g>\n</svg>\n");
}

TEST(SvgWriter, Coordinates) {
    struct Case {
        double value;
        const char* text;
    } cases[] = {{12, "12"}, {12.04, "12"}, {12.06, "12.1"}, {-0.01, "0"}, {-3.45, "-3.5"}, {863.96, "864"}};
    for (const Case& c : cases) EXPECT_EQ(coordinate(c.value), c.text) << c.value;
}

}  // namespace
}  // namespace airlog::plot
