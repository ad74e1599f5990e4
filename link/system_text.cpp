#include "link/system_text.hpp"

#include "common/cp437.hpp"

namespace airlog::link {

std::string system_message_line(std::u16string_view message) {
    std::string line;
    line.reserve(message.size());
    bool blank_pending = false;
    for (std::size_t i = 0; i < message.size(); ++i) {
        const char16_t unit = message[i];
        if (unit == u'\r' || unit == u'\n' || unit == u' ' || unit == u'\t') {
            // Runs of blanks and line breaks are one blank, and none at the start.
            blank_pending = !line.empty();
            continue;
        }
        if (blank_pending) line += ' ';
        blank_pending = false;
        char32_t ch = unit;
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < message.size() && message[i + 1] >= 0xDC00 &&
            message[i + 1] <= 0xDFFF) {
            ch = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (message[i + 1] - 0xDC00);
            ++i;
        }
        const int byte = ch < 0x20 || ch == 0x7F ? -1 : unicode_to_cp437(ch);
        line += byte >= 0 ? static_cast<char>(static_cast<unsigned char>(byte)) : '?';
    }
    // One full stop ends a sentence; an ellipsis is part of the text.
    if (line.size() >= 2 && line.back() == '.' && line[line.size() - 2] != '.') line.pop_back();
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

}  // namespace airlog::link
