// The values that answers, readings and port designations are.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace airlog::acquisition {

struct Nil {
    friend bool operator==(Nil, Nil) = default;
};

/// A floating number with the count of decimals it is shown with.
struct Floating {
    double value = 0.0;
    int decimals = 0;
    friend bool operator==(const Floating&, const Floating&) = default;
};

/// No value, a whole number, a floating number, a text (code page 437 bytes)
/// or a logical.
using Value = std::variant<Nil, std::int64_t, Floating, std::string, bool>;

/// The decimals that a division or a power carries.
inline constexpr int kDecimalsSetting = 4;

inline bool is_number(const Value& v) {
    return std::holds_alternative<std::int64_t>(v) || std::holds_alternative<Floating>(v);
}

/// A value taken as a whole-number argument: a floating number truncated
/// toward zero (0 when it does not fit in 64 bits), anything that is not a
/// number 0.
std::int64_t whole_argument(const Value& v);

/// Adds two numbers: whole while the sum fits in 64 bits, else floating
/// carrying the larger decimal count. A value that is not a number counts as
/// the whole number 0.
Value add_numbers(const Value& a, const Value& b);

}  // namespace airlog::acquisition
