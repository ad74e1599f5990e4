// UTF-16, the system's own form of names on Windows, and UTF-8, the form the
// rest of airlog-plot works in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace airlog::plot {

/// The UTF-8 form of a UTF-16 text. A surrogate without its partner, which
/// a file name may hold, becomes the three bytes that encode its value, so
/// that utf16_from_utf8 gives the same name back.
std::string utf8_from_utf16(std::u16string_view text);

/// The UTF-16 form of a UTF-8 text (three-byte surrogates as above
/// included), or none when it is not UTF-8 or holds a NUL, which the system
/// would take for the end of the name.
std::optional<std::u16string> utf16_from_utf8(std::string_view text);

}  // namespace airlog::plot
