// A small writer of SVG (XML) text: elements, attributes and text, with every
// text escaped, so that a file name or a title can never break the document.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace airlog::plot {

struct Attribute {
    std::string_view name;
    std::string_view value;
};

/// Appends `text` as XML character data or attribute value: markup
/// characters as entities, line ends and tabs as character references, bytes
/// that are not valid UTF-8 and characters XML does not allow (most control
/// characters) as U+FFFD.
void append_escaped(std::string& out, std::string_view text);

/// A number for a coordinate: at most one decimal, none when it is whole.
std::string coordinate(double value);

class SvgWriter {
public:
    /// Starts the document with the XML declaration.
    SvgWriter();

    /// `<name attributes...>`; closed by close().
    void open(std::string_view name, std::initializer_list<Attribute> attributes = {});
    /// Closes the innermost open element.
    void close();
    /// `<name attributes.../>`.
    void empty(std::string_view name, std::initializer_list<Attribute> attributes = {});
    /// `<name attributes...>text</name>`.
    void element(std::string_view name, std::initializer_list<Attribute> attributes, std::string_view text);
    /// Character data inside the innermost open element.
    void text(std::string_view text);

    /// Closes what is still open and gives the document.
    std::string finish();

private:
    void start_tag(std::string_view name, std::initializer_list<Attribute> attributes);
    void end_line();

    std::string out_;
    std::vector<std::string> open_;
};

}  // namespace airlog::plot
