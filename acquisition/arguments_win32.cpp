// The arguments are read from the wide command line, since the narrow one
// the C runtime hands to main is in the ANSI code page, not the console's.
#include "acquisition/arguments.hpp"

#include <windows.h>
#include <shellapi.h>

#include "common/cp437.hpp"

namespace airlog::acquisition {

std::vector<std::string> program_arguments(int /*argc*/, char** /*argv*/) {
    std::vector<std::string> arguments;
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr) return arguments;
    for (int i = 1; i < count; ++i) {
        std::string out;
        for (const wchar_t* p = wide[i]; *p != L'\0'; ++p) {
            char32_t ch = static_cast<char16_t>(*p);
            // A character beyond the basic plane comes as two halves, and
            // code page 437 has none of them.
            if (ch >= 0xD800 && ch <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
                ++p;
                ch = 0x10000;
            }
            const int cp437 = unicode_to_cp437(ch);
            out += cp437 < 0 ? '?' : static_cast<char>(static_cast<unsigned char>(cp437));
        }
        arguments.push_back(std::move(out));
    }
    ::LocalFree(wide);
    return arguments;
}

// The console reads code page 437 as it is.
std::string text_for_stream(const std::string& cp437) { return cp437; }

}  // namespace airlog::acquisition
