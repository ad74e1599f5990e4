/*
 * Joins the parts of a line and, when they are wider than allowed, shortens those that may be cut,
 * from the last to the first, until the excess is gone. The line can still come out wider when the
 * parts that may not be cut fill it.
 */
#include "common/row_fit.hpp"

#include <algorithm>
#include <string_view>

namespace airlog {
namespace {

std::size_t width_of(const RowPart& part) {
    return part.text.empty() ? 0 : part.before.size() + part.text.size() + part.after.size();
}

}  // namespace

std::string fit_row(std::vector<RowPart> parts, std::size_t width) {
    constexpr std::string_view kMark = "...";
    std::size_t total = 0;
    for (const RowPart& part : parts) total += width_of(part);
    for (auto it = parts.rbegin(); it != parts.rend() && total > width; ++it) {
        if (it->cut == RowPart::Cut::never || it->text.empty()) continue;
        const std::size_t excess = total - width;
        total -= width_of(*it);
        std::string& text = it->text;
        if (text.size() < excess + kMark.size() + std::max<std::size_t>(it->least, 1)) {
            text.clear();
        } else {
            // The test above keeps this unsigned subtraction from wrapping. With an excess of 10,
            // a text of 30 keeps 17 characters, and the mark brings it to 20.
            const std::size_t keep = text.size() - excess - kMark.size();
            text = it->cut == RowPart::Cut::keep_start ? text.substr(0, keep) + std::string(kMark)
                                                         : std::string(kMark) + text.substr(text.size() - keep);
        }
        total += width_of(*it);
    }
    std::string line;
    line.reserve(total);
    for (const RowPart& part : parts)
        if (!part.text.empty() || part.cut == RowPart::Cut::never) line += part.before + part.text + part.after;
    return line;
}

}  // namespace airlog
