/*
 * Turns a LogState into text and back, and derives the name of the file that holds it.
 * format_state writes a header and seven `key value` lines in a fixed order, and parse_state
 * accepts just that layout: the same keys in the same order, each line ended. Texts pass through
 * escaped and unescaped, so a line end or a space inside a value cannot be taken for part of the
 * layout. state_file_name stands apart from both and needs only the instrument and the path.
 */
#include "ship/log_state.hpp"

#include <charconv>
#include <vector>

namespace airlog::ship {
namespace {

constexpr std::string_view kHeader = "airlog-ship state 1";

// Works on single bytes, so a UTF-8 letter beyond ASCII becomes several %XX groups. The '%' itself
// is escaped too, or unescaped could not tell it from a group: "a b%" becomes "a%20b%25".
std::string escaped(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F || c == '%') {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        } else {
            out += c;
        }
    }
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Accepts hex digits of either case and leaves bytes outside a group as they are; a group cut
// short or with a wrong digit rejects the whole text.
std::optional<std::string> unescaped(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must lie inside the text: "%41" has size 3 and passes, "%4" has size 2 and
        // fails.
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hex_value(text[i + 1]);
        const int low = hex_value(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

// The whole text must be the number: "12x" stops early and fails, as do an empty text, a value too
// large for Number and, for an unsigned Number, "-1".
template <typename Number>
bool number(std::string_view text, Number& into) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), into);
    return !text.empty() && error == std::errc{} && end == text.data() + text.size();
}

}  // namespace

std::string format_state(const LogState& state) {
    std::string text(kHeader);
    text += "\nlog " + escaped(state.log);
    text += "\ndevice " + std::to_string(state.identity.device);
    text += "\ninode " + std::to_string(state.identity.inode);
    text += "\nfirst " + escaped(state.identity.first_line);
    text += "\nposition " + std::to_string(state.position);
    text += "\nseq " + std::to_string(state.seq);
    text += "\ninstant " + (state.instant ? std::to_string(*state.instant) : std::string("-"));
    text += '\n';
    return text;
}

std::optional<LogState> parse_state(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) return std::nullopt;  // every line ends
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    static constexpr std::string_view kKeys[] = {"log", "device", "inode", "first", "position", "seq", "instant"};
    // The exact count, the header and seven fields, turns away a text with lines missing or added
    // and keeps lines[i + 1] below in range.
    if (lines.size() != 1 + std::size(kKeys) || lines[0] != kHeader) return std::nullopt;
    std::string_view values[std::size(kKeys)];
    for (std::size_t i = 0; i < std::size(kKeys); ++i) {
        const std::string_view line = lines[i + 1];
        // The length is tested first because the last test reads the byte just after the key,
        // which has to exist. An empty value still passes, as the space alone is enough.
        if (line.size() < kKeys[i].size() + 1 || line.substr(0, kKeys[i].size()) != kKeys[i] ||
            line[kKeys[i].size()] != ' ')
            return std::nullopt;
        values[i] = line.substr(kKeys[i].size() + 1);
    }
    LogState state;
    const auto log = unescaped(values[0]);
    const auto first = values[3].empty() ? std::optional<std::string>("") : unescaped(values[3]);
    if (!log || !first || !number(values[1], state.identity.device) || !number(values[2], state.identity.inode) ||
        !number(values[4], state.position) || !number(values[5], state.seq))
        return std::nullopt;
    state.log = *log;
    state.identity.first_line = *first;
    if (values[6] != "-") {
        std::int64_t instant = 0;
        if (!number(values[6], instant)) return std::nullopt;
        state.instant = instant;
    }
    return state;
}

std::string state_file_name(std::string_view instrument, std::string_view log_path) {
    std::string name;
    for (const char c : instrument) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_' || c == '.';
        name += plain ? c : '_';
        if (name.size() == 64) break;
    }
    // This comes after the cut at 64 characters, so the name part can reach 65. It keeps the file
    // from being a hidden one.
    if (name.empty() || name.front() == '.') name.insert(name.begin(), '_');
    // FNV-1a, 64 bits: stable from one version to the next, which the
    // library's std::hash need not be.
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : log_path) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    name += '-';
    // Takes four bits at a time from the top, so leading zeros are kept and the hash always fills
    // 16 digits.
    for (int shift = 60; shift >= 0; shift -= 4) name += kHex[(hash >> shift) & 15];
    return name + ".state";
}

}  // namespace airlog::ship
