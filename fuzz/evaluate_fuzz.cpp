// Any bytes as an answer text. The first byte picks how the error handler
// answers: always zero, retry a few times before zero, or throw after a few
// errors (as the real report does after "Quit"). The result, when a number,
// is also formatted, and the bytes are read as a number too.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "acquisition/evaluate.hpp"
#include "acquisition/number_text.hpp"

namespace {

using airlog::acquisition::Floating;
using airlog::acquisition::Value;
using airlog::console::ErrorAnswer;
using airlog::console::RuntimeError;

struct Quit {};

void check(bool ok) {
    if (!ok) {
        __builtin_trap();
    }
}

void format_checked(const Value& number, int decimals) {
    const std::string text = airlog::acquisition::format_number(number, decimals);
    check(!text.empty());
    check(text.size() <= 21 + static_cast<std::size_t>(decimals));
    check(text.front() != ' ' && text.back() != ' ');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const int mode = data[0] % 3;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    int errors = 0;
    int retries = 0;
    bool syntax_error = false;
    const airlog::acquisition::ErrorHandler handler = [&](const RuntimeError& e) {
        ++errors;
        check(e.code != 0 && !e.operation.empty() && !e.description.empty());
        // A syntax error is raised before, and instead of, any other error.
        check(!syntax_error);
        syntax_error = e.code == 1449;
        if (mode == 1) {
            // A retry that the error does not allow must be taken as zero.
            if (!e.can_retry || retries < 3) {
                retries += e.can_retry ? 1 : 0;
                return ErrorAnswer::retry;
            }
        }
        if (mode == 2 && errors >= 2) {
            throw Quit{};
        }
        return ErrorAnswer::zero;
    };

    try {
        const Value result = airlog::acquisition::evaluate_answer(text, handler);
        if (const auto* joined = std::get_if<std::string>(&result)) {
            check(joined->size() <= text.size());
        }
        if (airlog::acquisition::is_number(result)) {
            const auto* floating = std::get_if<Floating>(&result);
            format_checked(result, 4);
            format_checked(result, floating != nullptr ? floating->decimals % 40 : 0);
        }
    } catch (const Quit&) {
    }

    const Value read = airlog::acquisition::parse_number(text);
    check(airlog::acquisition::is_number(read));
    format_checked(read, 4);
    return 0;
}
