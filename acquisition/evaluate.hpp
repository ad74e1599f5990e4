// The evaluation of an answer text as an expression.
#pragma once

#include <functional>
#include <string_view>

#include "acquisition/value.hpp"
#include "console/reports.hpp"

namespace airlog::acquisition {

/// Receives the run-time errors of an evaluation: answers zero (the result
/// becomes the whole number 0) or retry (the operation is repeated), or does
/// not return.
using ErrorHandler = std::function<console::ErrorAnswer(const console::RuntimeError&)>;

/// Empty, or only blanks, tabs, carriage returns and line feeds.
bool is_blank(std::string_view text);

/// Evaluates one expression: whole and decimal literals, texts in double or
/// single quotes, .T. and .F., NIL, parentheses, signs, + - * / % ^. Names
/// and function calls fail, as does anything that is not well formed.
///
/// The whole text is checked first: one that is not well formed (nesting
/// deeper than 200 levels included) raises only the syntax error, and the
/// result is 0. Otherwise it is evaluated left to right; each failed
/// operation raises its error and gives the whole number 0 once the handler
/// answers (a retry is honoured only where the error allows it), and the
/// evaluation goes on. ^ is right-associative and binds tighter than a sign
/// (-2^2 is -4); a remainder takes the sign of the dividend. An exception
/// from the handler leaves the evaluation.
Value evaluate_answer(std::string_view text, const ErrorHandler& on_error);

}  // namespace airlog::acquisition
