// Code page 437: the character set of every text the program handles.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace airlog {

/// The Unicode character of a code page 437 byte, as it is stored in a
/// screen cell. Bytes 0 to 127 are ASCII (control codes included).
char16_t cp437_to_unicode(std::uint8_t byte);

/// The character that shows a cell on a display: control codes 0 to 31 and
/// 127 become the graphic symbols of code page 437 (9 is U+25CB, 127 U+2302),
/// every other character stands for itself.
char16_t display_glyph(char16_t ch);

/// The code page 437 byte of a Unicode character, or -1 when the code page
/// lacks it.
int unicode_to_cp437(char32_t ch);

/// Appends the UTF-8 form of a Unicode character.
void append_utf8(std::string& out, char32_t ch);

/// A code page 437 text as UTF-8, for the platform layers that speak UTF-8.
std::string cp437_to_utf8(std::string_view text);

}  // namespace airlog
