#include "acquisition/evaluate.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "acquisition/number_text.hpp"

namespace airlog::acquisition {

namespace {

// Error codes of the evaluation (subsystem BASE).
constexpr int kUndefinedFunction = 1001;
constexpr int kNoVariable = 1003;
constexpr int kArgumentNegate = 1080;
constexpr int kArgumentAdd = 1081;
constexpr int kArgumentSubtract = 1082;
constexpr int kArgumentMultiply = 1083;
constexpr int kArgumentDivide = 1084;
constexpr int kArgumentRemainder = 1085;
constexpr int kArgumentPower = 1088;
constexpr int kZeroDivide = 1340;
constexpr int kZeroRemainder = 1341;
constexpr int kSyntaxError = 1449;

// Nesting deeper than this (parentheses, signs, powers, argument lists)
// is not well formed; it keeps the recursion of the parser bounded.
constexpr int kMaxDepth = 200;

bool is_blank_byte(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_name_start(char c) { return is_letter(c) || c == '_'; }
bool is_name_byte(char c) { return is_name_start(c) || is_digit(c); }
char to_capital(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string capitals(std::string_view name) {
    std::string out(name);
    std::transform(out.begin(), out.end(), out.begin(), to_capital);
    return out;
}

double as_double(const Value& v) {
    if (const auto* whole = std::get_if<std::int64_t>(&v)) {
        return static_cast<double>(*whole);
    }
    return std::get<Floating>(v).value;
}

int decimals_of(const Value& v) {
    if (const auto* floating = std::get_if<Floating>(&v)) {
        return floating->decimals;
    }
    return 0;
}

bool is_zero(const Value& v) { return as_double(v) == 0.0; }

struct NotWellFormed {};

// Raises the error; the failed operation's result is the whole number 0
// unless the handler asks for a retry that the error allows, in which case
// the operation is repeated, fails the same way and raises again.
Value raise_error(const ErrorHandler& on_error, int code, std::string operation) {
    const console::RuntimeError error = console::make_runtime_error(code, std::move(operation));
    while (on_error && on_error(error) == console::ErrorAnswer::retry && error.can_retry) {
    }
    return std::int64_t{0};
}

// Reads one expression by recursive descent. The same reader runs twice:
// first only to check that the whole text is well formed (so that a syntax
// error is reported before any evaluation error), then to evaluate it.
//
//   sum     := product { ("+" | "-") product }
//   product := signed { ("*" | "/" | "%") signed }
//   signed  := ("+" | "-") signed | power
//   power   := operand [ "^" signed ]
//   operand := number | text | logical | NIL | name [ "(" [ sum { "," sum } ] ")" ]
//            | "(" sum ")"
//
// So ^ is right-associative (2^3^2 is 2^9) and binds tighter than a sign
// (-2^2 is -4), while its right operand may carry a sign (2^-1 is 0.5).
class Reader {
public:
    Reader(std::string_view text, const ErrorHandler* on_error) : text_(text), on_error_(on_error) {}

    Value whole_text() {
        Value v = sum();
        skip_blanks();
        if (at_ != text_.size()) {
            throw NotWellFormed{};
        }
        return v;
    }

private:
    class Deeper {
    public:
        explicit Deeper(int& depth) : depth_(depth) {
            if (++depth_ > kMaxDepth) {
                --depth_;
                throw NotWellFormed{};
            }
        }
        ~Deeper() { --depth_; }
        Deeper(const Deeper&) = delete;
        Deeper& operator=(const Deeper&) = delete;

    private:
        int& depth_;
    };

    bool evaluating() const { return on_error_ != nullptr; }

    void skip_blanks() {
        while (at_ < text_.size() && is_blank_byte(text_[at_])) {
            ++at_;
        }
    }

    // Skips blanks; then true, and steps over it, when the next byte is `c`.
    bool take(char c) {
        skip_blanks();
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }

    char peek(std::size_t ahead = 0) const {
        return at_ + ahead < text_.size() ? text_[at_ + ahead] : '\0';
    }

    Value sum() {
        Value v = product();
        for (;;) {
            if (take('+')) {
                Value right = product();
                v = evaluating() ? add(std::move(v), std::move(right)) : Value{};
            } else if (take('-')) {
                Value right = product();
                v = evaluating() ? subtract(v, right) : Value{};
            } else {
                return v;
            }
        }
    }

    Value product() {
        Value v = signed_operand();
        for (;;) {
            if (take('*')) {
                Value right = signed_operand();
                v = evaluating() ? multiply(v, right) : Value{};
            } else if (take('/')) {
                Value right = signed_operand();
                v = evaluating() ? divide(v, right) : Value{};
            } else if (take('%')) {
                Value right = signed_operand();
                v = evaluating() ? remainder(v, right) : Value{};
            } else {
                return v;
            }
        }
    }

    Value signed_operand() {
        const Deeper deeper(depth_);
        if (take('-')) {
            Value v = signed_operand();
            return evaluating() ? negate(v) : Value{};
        }
        if (take('+')) {
            Value v = signed_operand();
            return evaluating() ? plus(std::move(v)) : Value{};
        }
        return power();
    }

    Value power() {
        Value v = operand();
        if (take('^')) {
            Value right = signed_operand();
            v = evaluating() ? raise_to(v, right) : Value{};
        }
        return v;
    }

    Value operand() {
        skip_blanks();
        const char c = peek();
        if (is_digit(c) || (c == '.' && is_digit(peek(1)))) {
            return number();
        }
        if (c == '"' || c == '\'') {
            return text();
        }
        if (c == '.') {
            return logical();
        }
        if (is_name_start(c)) {
            return name();
        }
        if (take('(')) {
            Value v = sum();
            if (!take(')')) {
                throw NotWellFormed{};
            }
            return v;
        }
        throw NotWellFormed{};
    }

    Value number() {
        const std::size_t start = at_;
        while (is_digit(peek())) {
            ++at_;
        }
        if (peek() == '.' && is_digit(peek(1))) {
            ++at_;
            while (is_digit(peek())) {
                ++at_;
            }
        }
        return parse_number(text_.substr(start, at_ - start));
    }

    Value text() {
        const char quote = text_[at_];
        const std::size_t start = at_ + 1;
        const std::size_t end = text_.find(quote, start);
        if (end == std::string_view::npos) {
            throw NotWellFormed{};
        }
        at_ = end + 1;
        return evaluating() ? Value{std::string(text_.substr(start, end - start))} : Value{};
    }

    Value logical() {
        const char letter = to_capital(peek(1));
        if ((letter != 'T' && letter != 'F') || peek(2) != '.') {
            throw NotWellFormed{};
        }
        at_ += 3;
        return letter == 'T';
    }

    Value name() {
        const std::size_t start = at_;
        while (is_name_byte(peek())) {
            ++at_;
        }
        const std::string word = capitals(text_.substr(start, at_ - start));
        if (word == "NIL") {
            return Nil{};
        }
        if (take('(')) {
            call_arguments();
            return evaluating() ? fail(kUndefinedFunction, word) : Value{};
        }
        // There are no variables: every lookup fails, a retry included.
        return evaluating() ? fail(kNoVariable, word) : Value{};
    }

    // The argument list after "(", up to and including ")". The arguments
    // are evaluated, left to right, before the call fails.
    void call_arguments() {
        const Deeper deeper(depth_);
        if (take(')')) {
            return;
        }
        do {
            sum();
        } while (take(','));
        if (!take(')')) {
            throw NotWellFormed{};
        }
    }

    Value fail(int code, std::string operation) const {
        return raise_error(*on_error_, code, std::move(operation));
    }

    Value add(Value a, Value b) const {
        if (is_number(a) && is_number(b)) {
            return add_numbers(a, b);
        }
        auto* left = std::get_if<std::string>(&a);
        auto* right = std::get_if<std::string>(&b);
        if (left != nullptr && right != nullptr) {
            // A join is never longer than the text literals it is made of,
            // so it stays within the size of the answer.
            left->append(*right);
            return a;
        }
        return fail(kArgumentAdd, "+");
    }

    Value subtract(const Value& a, const Value& b) const {
        if (!is_number(a) || !is_number(b)) {
            return fail(kArgumentSubtract, "-");
        }
        const auto* left = std::get_if<std::int64_t>(&a);
        const auto* right = std::get_if<std::int64_t>(&b);
        if (left != nullptr && right != nullptr) {
            std::int64_t difference = 0;
            if (!__builtin_sub_overflow(*left, *right, &difference)) {
                return difference;
            }
        }
        return Floating{as_double(a) - as_double(b), std::max(decimals_of(a), decimals_of(b))};
    }

    Value multiply(const Value& a, const Value& b) const {
        if (!is_number(a) || !is_number(b)) {
            return fail(kArgumentMultiply, "*");
        }
        const auto* left = std::get_if<std::int64_t>(&a);
        const auto* right = std::get_if<std::int64_t>(&b);
        if (left != nullptr && right != nullptr) {
            std::int64_t product = 0;
            if (!__builtin_mul_overflow(*left, *right, &product)) {
                return product;
            }
        }
        return Floating{as_double(a) * as_double(b), std::max(decimals_of(a), decimals_of(b))};
    }

    Value divide(const Value& a, const Value& b) const {
        if (!is_number(a) || !is_number(b)) {
            return fail(kArgumentDivide, "/");
        }
        if (is_zero(b)) {
            return fail(kZeroDivide, "/");
        }
        return Floating{as_double(a) / as_double(b), kDecimalsSetting};
    }

    // The remainder takes the sign of the dividend (7 % -2 is 1, -7 % 2 is
    // -1), for whole and floating numbers alike.
    Value remainder(const Value& a, const Value& b) const {
        if (!is_number(a) || !is_number(b)) {
            return fail(kArgumentRemainder, "%");
        }
        if (is_zero(b)) {
            return fail(kZeroRemainder, "%");
        }
        const auto* left = std::get_if<std::int64_t>(&a);
        const auto* right = std::get_if<std::int64_t>(&b);
        if (left != nullptr && right != nullptr) {
            // The lowest value % -1 would overflow in the division behind %.
            return *right == -1 ? std::int64_t{0} : *left % *right;
        }
        return Floating{std::fmod(as_double(a), as_double(b)), std::max(decimals_of(a), decimals_of(b))};
    }

    Value raise_to(const Value& a, const Value& b) const {
        if (!is_number(a) || !is_number(b)) {
            return fail(kArgumentPower, "^");
        }
        return Floating{std::pow(as_double(a), as_double(b)), kDecimalsSetting};
    }

    Value negate(const Value& v) const {
        if (const auto* whole = std::get_if<std::int64_t>(&v)) {
            if (*whole == std::numeric_limits<std::int64_t>::min()) {
                return Floating{-static_cast<double>(*whole), 0};
            }
            return -*whole;
        }
        if (const auto* floating = std::get_if<Floating>(&v)) {
            return Floating{-floating->value, floating->decimals};
        }
        return fail(kArgumentNegate, "-");
    }

    // A plus sign asks for a number just as a minus sign does, so it fails
    // on anything else, as + between two operands would.
    Value plus(Value v) const {
        if (is_number(v)) {
            return v;
        }
        return fail(kArgumentAdd, "+");
    }

    std::string_view text_;
    const ErrorHandler* on_error_;
    std::size_t at_ = 0;
    int depth_ = 0;
};

}  // namespace

bool is_blank(std::string_view text) { return std::all_of(text.begin(), text.end(), is_blank_byte); }

Value evaluate_answer(std::string_view text, const ErrorHandler& on_error) {
    try {
        Reader(text, nullptr).whole_text();
    } catch (const NotWellFormed&) {
        return raise_error(on_error, kSyntaxError, "&");
    }
    return Reader(text, &on_error).whole_text();
}

}  // namespace airlog::acquisition
