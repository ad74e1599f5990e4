// The arguments come in the character set of the locale, the one the
// terminal's keys come in too.
#include "acquisition/arguments.hpp"

#include <clocale>
#include <cwchar>
#include <climits>

#include "common/cp437.hpp"

namespace airlog::acquisition {
namespace {

// Needs the environment's locale in force, since mbrtowc decodes by LC_CTYPE; program_arguments
// calls it inside in_the_locale for that reason. Bytes below 0x80 skip the decoder. In a UTF-8
// locale the two bytes C3 A0 decode to one character, which becomes the single byte 0x85.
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
        // Invalid and incomplete sequences come back as (size_t)-1 and (size_t)-2, both larger
        // than the bytes left. One byte then becomes "?" and decoding starts afresh at the next,
        // with a cleared state because a failed call leaves it unusable.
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

/// Runs `read` with the character type of the environment's locale, then
/// gives the program back the "C" locale it keeps.
template <typename Read>
auto in_the_locale(Read read) {
    const char* current = std::setlocale(LC_CTYPE, nullptr);
    // Copied because the next setlocale call may overwrite the text that the pointer refers to.
    const std::string previous = current != nullptr ? current : "C";
    std::setlocale(LC_CTYPE, "");
    auto result = read();
    std::setlocale(LC_CTYPE, previous.c_str());
    return result;
}

}  // namespace

std::vector<std::string> program_arguments(int argc, char** argv) {
    return in_the_locale([&] {
        std::vector<std::string> arguments;
        // A null entry becomes an empty argument, so those after it keep their positions.
        for (int i = 1; i < argc; ++i) arguments.push_back(to_cp437(argv[i] != nullptr ? argv[i] : ""));
        return arguments;
    });
}

std::string text_for_stream(const std::string& cp437) {
    return in_the_locale([&] {
        std::string out;
        std::mbstate_t state{};
        for (const char c : cp437) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x80) {
                out += c;
                continue;
            }
            char encoded[MB_LEN_MAX];
            // One code page byte may need several bytes here: 0x85 becomes C3 A0 in UTF-8. A
            // character the locale cannot encode yields -1 and shows as "?".
            const std::size_t used = std::wcrtomb(encoded, static_cast<wchar_t>(cp437_to_unicode(byte)), &state);
            if (used == static_cast<std::size_t>(-1)) {
                state = {};
                out += '?';
            } else {
                out.append(encoded, used);
            }
        }
        return out;
    });
}

}  // namespace airlog::acquisition
