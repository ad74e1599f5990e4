/*
 * Checks that system_message_line turns a UTF-16 message into one tidy line of code page bytes.
 */
#include "link/system_text.hpp"

#include <gtest/gtest.h>

namespace airlog::link {
namespace {

TEST(SystemText, AMessageBecomesOneLineOfTheScreensCodePage) {
    struct Case {
        const char16_t* message;
        const char* line;
    };
    // One closing full stop is dropped, but an ellipsis or a lone stop stays. What the code page
    // lacks becomes one question mark per character, even for a surrogate pair.
    const Case cases[] = {
        {u"Access is denied.\r\n", "Access is denied"},
        // Italian: è is byte 138 of the code page.
        {u"Impossibile accedere al file. Il file \u00E8 utilizzato da un altro processo.\r\n",
         "Impossibile accedere al file. Il file \x8A utilizzato da un altro processo"},
        {u"Line one\r\nline two.\r\n", "Line one line two"},
        {u"  Spaced   out \t.  ", "Spaced out"},
        {u"Wait...\r\n", "Wait..."},
        {u"No stop", "No stop"},
        {u"\u20AC and \U0001F600 and \u0007", "? and ? and ?"},
        {u"\xD800 alone", "? alone"},
        {u"", ""},
        {u".", "."},
    };
    for (const Case& c : cases) EXPECT_EQ(system_message_line(c.message), c.line) << c.line;
}

}  // namespace
}  // namespace airlog::link
