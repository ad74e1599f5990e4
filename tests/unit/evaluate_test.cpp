/*
 * Checks evaluate_answer, which turns the text of an answer into a typed Value and reports
 * failures through an ErrorHandler. A Recorder supplies that handler, keeps the errors and plays
 * back scripted replies, so a test can compare the value, the errors and their order. The tables
 * cover good values, single errors and malformed texts; the later tests cover recovery after an
 * error, retries, a throwing handler, nesting limits and floating overflow. A failed operation
 * yields a whole zero, so a value of 0 alone does not show success and the error list is checked
 * as well.
 */
#include "acquisition/evaluate.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace airlog::acquisition {
namespace {

using console::ErrorAnswer;
using console::RuntimeError;

/// A handler that records every error it is given and answers from a script
/// (zero once the script runs out).
struct Recorder {
    std::vector<RuntimeError> errors;
    std::vector<ErrorAnswer> answers;

    // The returned handler holds a pointer to this Recorder, so the Recorder must stay in place
    // for as long as the handler is used.
    ErrorHandler handler() {
        return [this](const RuntimeError& e) {
            errors.push_back(e);
            // The error is stored first, so size() - 1 is the index of its reply. With one
            // scripted reply, the first error gives 1 <= 1 and takes answers[0]; the second gives
            // 2 <= 1, which is false, and falls through to zero.
            if (errors.size() <= answers.size()) {
                return answers[errors.size() - 1];
            }
            return ErrorAnswer::zero;
        };
    }
};

// Errors add up when one Recorder serves several calls, so tests that count errors exactly use a
// fresh one for each answer.
Value eval(std::string_view text, Recorder& recorder) { return evaluate_answer(text, recorder.handler()); }

// These helpers fix which alternative of the Value variant is expected. Variants are equal only
// when they hold the same alternative, so whole(3) does not match a floating 3.
Value whole(std::int64_t v) { return v; }
// The second number is the count of decimals that goes with the value: 1.250 is 1.25 with 3
// decimals.
Value floating(double v, int decimals) { return Floating{v, decimals}; }
Value text(std::string v) { return v; }

struct ValueCase {
    std::string_view answer;
    Value expected;
};

TEST(EvaluateAnswer, GivesTheValueOfEachWellFormedAnswer) {
    // Grouping shows in the numbers: 2^3^2 is 2^9 = 512, where grouping from the left would give
    // 64, and 8/4/2 is 1, where grouping from the right would give 4. In -2^2 the power comes
    // before the sign. The minus of -9223372036854775808 is applied to a literal already too large
    // for a whole number, hence floating; -9223372036854775807-1 reaches the same value and stays
    // whole. Its remainder by -1 must be 0, although the plain C++ % is undefined for that pair.
    const ValueCase cases[] = {
        // The examples of the dialogue.
        {"3", whole(3)},
        {"  3  ", whole(3)},
        {"3.5", floating(3.5, 1)},
        {"1+2", whole(3)},
        {"7/2", floating(3.5, 4)},
        {"'5'", text("5")},
        {".T.", true},
        // Literals.
        {"007", whole(7)},
        {"9223372036854775807", whole(INT64_MAX)},
        {"9223372036854775808", floating(9223372036854775808.0, 0)},
        {"-9223372036854775808", floating(-9223372036854775808.0, 0)},
        {"2.0", floating(2.0, 1)},
        {"1.250", floating(1.25, 3)},
        {".5", floating(0.5, 1)},
        {"\"a'b\"", text("a'b")},
        {"''", text("")},
        {".t.", true},
        {".F.", false},
        {".f.", false},
        {"NIL", Nil{}},
        {"nil", Nil{}},
        // Blanks, tabs and line ends between the parts.
        {"\t1 +\r\n 2 ", whole(3)},
        {"( 1 + 2 ) * 3", whole(9)},
        // Precedence and associativity.
        {"1+2*3", whole(7)},
        {"(1+2)*3", whole(9)},
        {"10-4-3", whole(3)},
        {"2*3^2", floating(18.0, 4)},
        {"2^3^2", floating(512.0, 4)},
        {"-2^2", floating(-4.0, 4)},
        {"2^-1", floating(0.5, 4)},
        {"7%3*2", whole(2)},
        {"8/4/2", floating(1.0, 4)},
        // Signs.
        {"-3", whole(-3)},
        {"+3", whole(3)},
        {"--3", whole(3)},
        {"-(1-4)", whole(3)},
        {"-1.50", floating(-1.5, 2)},
        // Whole numbers stay whole while they fit, and become floating beyond.
        {"9223372036854775807+1", floating(9223372036854775808.0, 0)},
        {"-9223372036854775807-2", floating(-9223372036854775809.0, 0)},
        {"4294967296*4294967296", floating(18446744073709551616.0, 0)},
        {"3037000499*3037000499", whole(9223372030926249001)},
        {"-(-9223372036854775807-1)", floating(9223372036854775808.0, 0)},
        // A floating operand makes the result floating, with the larger
        // decimal count; / and ^ always carry 4.
        {"1+2.5", floating(3.5, 1)},
        {"1.5*2.25", floating(3.375, 2)},
        {"3.125-1", floating(2.125, 3)},
        {"1.0/4", floating(0.25, 4)},
        {"1.123456/1", floating(1.123456, 4)},
        // Remainders take the sign of the dividend.
        {"7%3", whole(1)},
        {"-7%3", whole(-1)},
        {"7%-3", whole(1)},
        {"(-9223372036854775807-1)%-1", whole(0)},
        {"7.5%2", floating(1.5, 1)},
        {"-7.5%2", floating(-1.5, 1)},
        // Texts join.
        {"'ab'+\"cd\"+''", text("abcd")},
    };
    for (const auto& c : cases) {
        Recorder recorder;
        EXPECT_EQ(eval(c.answer, recorder), c.expected) << c.answer;
        EXPECT_TRUE(recorder.errors.empty()) << c.answer;
    }
}

struct ErrorCase {
    std::string_view answer;
    int code;
    int general_code;
    std::string_view description;
    std::string_view operation;
};

TEST(EvaluateAnswer, RaisesTheCatalogueErrorAndTakesZero) {
    // Names are reported in upper case, so com3 gives COM3, while a syntax error has & as its
    // operation. Operand types are checked before the divisor: 'a'/0 is an argument error, not a
    // zero divisor. Unary minus has its own code, 1080 against 1082 for the binary one, but unary
    // plus shares 1081 with the binary plus.
    const ErrorCase cases[] = {
        {"COM3", 1003, 14, "Variable does not exist", "COM3"},
        {"com3", 1003, 14, "Variable does not exist", "COM3"},
        {"_x9", 1003, 14, "Variable does not exist", "_X9"},
        {"abc()", 1001, 12, "Undefined function", "ABC"},
        {"Str ( 1, 'a', (2) )", 1001, 12, "Undefined function", "STR"},
        {"1+", 1449, 7, "Syntax error", "&"},
        {"3 4", 1449, 7, "Syntax error", "&"},
        {"'a'+1", 1081, 1, "Argument error", "+"},
        {"-'a'", 1080, 1, "Argument error", "-"},
        {"+.T.", 1081, 1, "Argument error", "+"},
        {"1+NIL", 1081, 1, "Argument error", "+"},
        {"'a'-'b'", 1082, 1, "Argument error", "-"},
        {"'a'*2", 1083, 1, "Argument error", "*"},
        {"2/.F.", 1084, 1, "Argument error", "/"},
        {"'a'/0", 1084, 1, "Argument error", "/"},
        {"NIL%2", 1085, 1, "Argument error", "%"},
        {"2^'x'", 1088, 1, "Argument error", "^"},
        {"1/0", 1340, 5, "Zero divisor", "/"},
        {"1/0.0", 1340, 5, "Zero divisor", "/"},
        {"5%0", 1341, 5, "Zero divisor", "%"},
        {"5.5%-0.0", 1341, 5, "Zero divisor", "%"},
    };
    for (const auto& c : cases) {
        Recorder recorder;
        EXPECT_EQ(eval(c.answer, recorder), whole(0)) << c.answer;
        // Fatal on purpose: errors[0] is read next and must exist.
        ASSERT_EQ(recorder.errors.size(), 1u) << c.answer;
        const RuntimeError& e = recorder.errors[0];
        EXPECT_EQ(e.code, c.code) << c.answer;
        EXPECT_EQ(e.general_code, c.general_code) << c.answer;
        EXPECT_EQ(e.description, c.description) << c.answer;
        EXPECT_EQ(e.operation, c.operation) << c.answer;
        EXPECT_EQ(e.subsystem, "BASE") << c.answer;
        EXPECT_EQ(e.severity, 2) << c.answer;
        // Of the errors in this table, only the missing variable offers a retry.
        EXPECT_EQ(e.can_retry, c.code == 1003) << c.answer;
    }
}

TEST(EvaluateAnswer, RejectsEveryMalformedText) {
    // The last entry gives its length because a string_view made from a bare literal stops at the
    // first NUL and would hold just the valid answer 1.
    const std::string_view cases[] = {
        "",       "   ",     "(",      "()",        "(1",      "1)",      "1 2",     "1..2",
        "3.",     "1.2.3",   ".",      ".T",        ".X.",     ".TRUE.",  "'open",   "\"open'",
        "1 +* 2", "*2",      "2^",     "abc(",      "abc(,)",  "abc(1,)", "abc(1 2)", "nil()",
        "1 'a'",  "COM 3",   "1,2",    "#",         "1;",      "\x80",    std::string_view("1\0", 2),
    };
    for (const auto& c : cases) {
        Recorder recorder;
        EXPECT_EQ(eval(c, recorder), whole(0)) << c;
        ASSERT_EQ(recorder.errors.size(), 1u) << c;
        EXPECT_EQ(recorder.errors[0].code, 1449) << c;
    }
}

TEST(EvaluateAnswer, ReportsASyntaxErrorBeforeAnyEvaluationError) {
    Recorder recorder;
    // Evaluating from the left would raise 1003 for COM3 and 1340 for 1/0 before reaching the
    // dangling plus. A lone 1449 shows that the whole text is parsed before anything is evaluated.
    EXPECT_EQ(eval("COM3 + 1/0 +", recorder), whole(0));
    ASSERT_EQ(recorder.errors.size(), 1u);
    EXPECT_EQ(recorder.errors[0].code, 1449);
}

TEST(EvaluateAnswer, GoesOnWithZeroAfterASubstitutedResult) {
    // Each failed operation gives 0 and the evaluation continues left to right.
    Recorder recorder;
    // 1/0 gives 0, then 'a' * 2 gives 0, so the sum is 0 + 0 + 5 = 5. The product is evaluated
    // before the first plus, which therefore sees two numbers and raises nothing.
    EXPECT_EQ(eval("1/0 + 'a' * 2 + 5", recorder), whole(5));
    ASSERT_EQ(recorder.errors.size(), 2u);
    EXPECT_EQ(recorder.errors[0].code, 1340);
    EXPECT_EQ(recorder.errors[1].code, 1083);
}

TEST(EvaluateAnswer, EvaluatesTheArgumentsBeforeTheCallFails) {
    Recorder recorder;
    // Three errors in order: the lookup of X, the division, then the call of F itself. A failed
    // argument does not stop the ones after it.
    EXPECT_EQ(eval("f(x, 1/0)", recorder), whole(0));
    ASSERT_EQ(recorder.errors.size(), 3u);
    EXPECT_EQ(recorder.errors[0].operation, "X");
    EXPECT_EQ(recorder.errors[1].code, 1340);
    EXPECT_EQ(recorder.errors[2].code, 1001);
    EXPECT_EQ(recorder.errors[2].operation, "F");
}

TEST(EvaluateAnswer, RetryRepeatsTheLookupWhichFailsAgain) {
    Recorder recorder;
    // Three retries make four errors: the first lookup and three repeats. The fourth finds the
    // script used up, gets zero and ends the loop.
    recorder.answers = {ErrorAnswer::retry, ErrorAnswer::retry, ErrorAnswer::retry};
    EXPECT_EQ(eval("COM3", recorder), whole(0));
    ASSERT_EQ(recorder.errors.size(), 4u);
    for (const auto& e : recorder.errors) {
        EXPECT_EQ(e.code, 1003);
        EXPECT_EQ(e.operation, "COM3");
    }
}

TEST(EvaluateAnswer, RetryOnAnErrorThatAllowsNoneTakesZero) {
    for (std::string_view answer : {"abc()", "'a'+1", "1+", "1/0"}) {
        Recorder recorder;
        // A retry is taken as zero when the error does not allow one. The second scripted retry
        // would bring more errors to light if the operation were repeated.
        recorder.answers = {ErrorAnswer::retry, ErrorAnswer::retry};
        EXPECT_EQ(eval(answer, recorder), whole(0)) << answer;
        EXPECT_EQ(recorder.errors.size(), 1u) << answer;
    }
}

TEST(EvaluateAnswer, AHandlerThatThrowsEndsTheEvaluation) {
    struct Ended {};
    int calls = 0;
    // The return type has to be spelled out: the body only throws, so the deduced type would be
    // void and would not fit ErrorHandler.
    const ErrorHandler quit = [&](const RuntimeError&) -> ErrorAnswer {
        ++calls;
        throw Ended{};
    };
    // The exception passes through evaluate_answer unchanged. COM3 is looked up first, so abc() is
    // never reached and the handler runs once.
    EXPECT_THROW(evaluate_answer("1 + COM3 + abc()", quit), Ended);
    EXPECT_EQ(calls, 1);
}

TEST(EvaluateAnswer, NestingIsBoundedAndLongTextsAreFine) {
    Recorder recorder;
    // 150 levels must work and 100000 must be refused with a syntax error instead of exhausting
    // the stack. Signs count as nesting too; 150 is even, so the minus signs cancel out and leave
    // 1.
    const std::string nested = std::string(150, '(') + "1" + std::string(150, ')');
    EXPECT_EQ(eval(nested, recorder), whole(1));
    EXPECT_EQ(eval(std::string(150, '-') + "1", recorder), whole(1));
    EXPECT_TRUE(recorder.errors.empty());

    for (const std::string& deep :
         {std::string(100000, '(') + "1" + std::string(100000, ')'), std::string(100000, '-') + "1"}) {
        Recorder deep_recorder;
        EXPECT_EQ(eval(deep, deep_recorder), whole(0));
        ASSERT_EQ(deep_recorder.errors.size(), 1u);
        EXPECT_EQ(deep_recorder.errors[0].code, 1449);
    }

    // A long flat chain is no nesting.
    std::string chain = "0";
    // The chain groups from the left, so its 100000 additions add no depth and the sum is exact.
    for (int i = 0; i < 100000; ++i) {
        chain += "+1";
    }
    EXPECT_EQ(eval(chain, recorder), whole(100000));
    std::string power_tower = "1";
    // ^ groups from the right, so each ^1 sits one level deeper than the last. 1000 of them pass
    // the limit, although the value would be just 1.
    for (int i = 0; i < 1000; ++i) {
        power_tower += "^1";
    }
    Recorder tower_recorder;
    EXPECT_EQ(eval(power_tower, tower_recorder), whole(0));
    EXPECT_EQ(tower_recorder.errors.at(0).code, 1449);
}

TEST(EvaluateAnswer, FloatingResultsBeyondTheRangeAreKept) {
    Recorder recorder;
    // 10^400 is beyond the largest double, about 1.8e308, and becomes infinity without raising an
    // error.
    const Value huge = eval("10.0^400", recorder);
    ASSERT_TRUE(std::holds_alternative<Floating>(huge));
    EXPECT_TRUE(std::isinf(std::get<Floating>(huge).value));
    // 400 digits do not fit a whole number, so the literal turns floating, and there it overflows
    // to infinity.
    const Value digits = eval(std::string(400, '9'), recorder);
    ASSERT_TRUE(std::holds_alternative<Floating>(digits));
    EXPECT_TRUE(std::isinf(std::get<Floating>(digits).value));
    EXPECT_TRUE(recorder.errors.empty());
}

TEST(IsBlank, BlanksTabsAndLineEndsOnly) {
    EXPECT_TRUE(is_blank(""));
    EXPECT_TRUE(is_blank(" \t\r\n "));
    EXPECT_FALSE(is_blank(" 0 "));
    // The explicit length makes this a text of one NUL; a bare "\0" literal would be empty and so
    // count as blank.
    EXPECT_FALSE(is_blank(std::string_view("\0", 1)));
    // The vertical tab is not blank here, unlike in std::isspace.
    EXPECT_FALSE(is_blank("\x0b"));
}

}  // namespace
}  // namespace airlog::acquisition
