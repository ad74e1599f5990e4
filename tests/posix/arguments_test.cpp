#include "acquisition/arguments.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include <vector>

namespace airlog::acquisition {
namespace {

/// The arguments as main gets them, the program's name first.
std::vector<std::string> read_as(const char* locale, std::vector<std::string> given) {
    ::setenv("LC_ALL", locale, 1);
    std::vector<char*> argv;
    std::string name = "airlog";
    argv.push_back(name.data());
    for (auto& argument : given) argv.push_back(argument.data());
    auto arguments = program_arguments(static_cast<int>(argv.size()), argv.data());
    ::unsetenv("LC_ALL");
    return arguments;
}

TEST(ProgramArguments, TheLocalesCharactersBecomeCodePage437) {
    // e acute is 130 in code page 437; the euro sign is not in it; a byte
    // that is no UTF-8 character stands for none.
    EXPECT_EQ(read_as("C.UTF-8", {"--port", "'\xc3\xa9'", "\xe2\x82\xac", "a\xffz", ""}),
              (std::vector<std::string>{"--port", "'\x82'", "?", "a?z", ""}));
    // Without a locale only ASCII is a character.
    EXPECT_EQ(read_as("C", {"2+3", "\xc3\xa9"}), (std::vector<std::string>{"2+3", "??"}));
    // The program goes on in the "C" locale it started with.
    EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C");
}

TEST(ProgramArguments, AMessageQuotesThemAsTyped) {
    ::setenv("LC_ALL", "C.UTF-8", 1);
    EXPECT_EQ(text_for_stream("unknown option --p\x95rta"), "unknown option --p\xc3\xb2rta");
    ::setenv("LC_ALL", "C", 1);
    EXPECT_EQ(text_for_stream("--p\x95rta"), "--p?rta");
    ::unsetenv("LC_ALL");
    EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C");
}

}  // namespace
}  // namespace airlog::acquisition
