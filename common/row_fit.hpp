// Lines that fit one row of the screen: a line made of fixed texts and of
// parts that come from elsewhere (a system's reason, a device's path, what
// the operator typed) is made to fit by cutting those parts, never the texts.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace airlog {

/// The width of the screen's rows that every line of the program fits.
inline constexpr std::size_t kRowWidth = 80;

/// One part of a line.
struct RowPart {
    enum class Cut {
        never,       ///< the program's own text
        keep_start,  ///< cut at its end: a reason, an answer
        keep_end,    ///< cut at its start: a path, whose end names the thing
    };
    std::string text;
    Cut cut = Cut::never;
    /// Shown around the text ("(" and ")"), and gone with it.
    std::string before = {};
    std::string after = {};
    /// A cut that would leave fewer characters of the text than this takes
    /// the whole part away instead.
    std::size_t least = 1;
};

/// The parts joined, in order. When that is wider than `width`, the parts
/// that may be cut are cut, the last of them first, each to what the line
/// still has room for (or away), with "..." where it was cut.
std::string fit_row(std::vector<RowPart> parts, std::size_t width = kRowWidth);

}  // namespace airlog
