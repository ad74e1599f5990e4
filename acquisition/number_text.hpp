// Numbers to text and text to numbers.
#pragma once

#include <string>
#include <string_view>

#include "acquisition/value.hpp"

namespace airlog::acquisition {

/// The most decimals a number text shows and a parsed number carries.
inline constexpr int kMaxDecimals = 1000;

/// The number text of a whole or floating number with `decimals` decimals,
/// without leading or trailing blanks: integer part in 10 positions (20 for
/// a magnitude beyond), at most 16 significant digits, asterisks when it
/// does not fit or is not finite. With 0 decimals there is no decimal point.
/// `decimals` is taken within 0 to kMaxDecimals; a value that is not a
/// number gives the empty text.
std::string format_number(const Value& number, int decimals);

/// The number at the start of a text: leading blanks skipped, one sign, the
/// digits up to the first other byte (one decimal point allowed). A whole
/// number, or floating when the digits do not fit in 64 bits or a decimal
/// point was met (then carrying the count of digits after it, at most
/// kMaxDecimals); no digit gives the whole number 0.
Value parse_number(std::string_view text);

}  // namespace airlog::acquisition
