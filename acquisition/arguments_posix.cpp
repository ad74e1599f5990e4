// The arguments come in the character set of the locale, the one the
// terminal's keys come in too.
#include "acquisition/arguments.hpp"

#include <clocale>
#include <cwchar>

#include "common/cp437.hpp"

namespace airlog::acquisition {
namespace {

std::string to_cp437(const std::string& argument) {
    std::string out;
    std::mbstate_t state{};
    for (std::size_t i = 0; i < argument.size();) {
        const auto byte = static_cast<unsigned char>(argument[i]);
        if (byte < 0x80) {
            out += static_cast<char>(byte);
            ++i;
            continue;
        }
        wchar_t wide = 0;
        const std::size_t used = std::mbrtowc(&wide, argument.data() + i, argument.size() - i, &state);
        if (used == 0 || used > argument.size() - i) {
            state = {};
            out += '?';
            ++i;
            continue;
        }
        const int cp437 = unicode_to_cp437(static_cast<char32_t>(wide));
        out += cp437 < 0 ? '?' : static_cast<char>(static_cast<unsigned char>(cp437));
        i += used;
    }
    return out;
}

}  // namespace

std::vector<std::string> program_arguments(int argc, char** argv) {
    // Only the character type is taken from the environment, and only while
    // the arguments are read: the program keeps the "C" locale.
    const char* current = std::setlocale(LC_CTYPE, nullptr);
    const std::string previous = current != nullptr ? current : "C";
    std::setlocale(LC_CTYPE, "");
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.push_back(to_cp437(argv[i] != nullptr ? argv[i] : ""));
    std::setlocale(LC_CTYPE, previous.c_str());
    return arguments;
}

}  // namespace airlog::acquisition
