#include "ship/record_message.hpp"

#include <charconv>

#include "plot/log_reader.hpp"
#include "ship/local_time.hpp"

namespace airlog::ship {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

/// The mean's text as written, after the line's first comma.
std::string_view mean_text(std::string_view line) {
    const std::size_t comma = line.find(',');
    return comma == std::string_view::npos ? std::string_view{} : trimmed(line.substr(comma + 1));
}

}  // namespace

std::optional<ShippedRecord> overflow_record(std::string_view line) {
    // A mean of asterisks: the stamp must be as valid as a record's, which
    // the parser tells when the asterisks stand in for a number.
    const std::size_t comma = line.find(',');
    const std::string_view mean = mean_text(line);
    if (comma == std::string_view::npos || mean.empty() || mean.find_first_not_of('*') != std::string_view::npos)
        return std::nullopt;
    std::string stand_in(line.substr(0, comma + 1));
    stand_in += '0';
    const auto record = plot::parse_record(stand_in);
    if (!record) return std::nullopt;
    return ShippedRecord{record->time, std::nullopt, std::string(mean)};
}

std::string record_json(std::string_view instrument, const ShippedRecord& record, plot::Seconds offset,
                        std::uint64_t seq) {
    std::string json = "{\"instrument\":";
    json += json_string(instrument);
    json += ",\"time\":\"";
    json += format_iso8601(record.stamp, offset);
    json += "\",\"mean\":";
    if (record.mean) {
        // The shortest fixed-point text that reads back as the same double:
        // the mean as written, less trailing zeros.
        char number[400];
        const auto end = std::to_chars(number, number + sizeof number, *record.mean, std::chars_format::fixed).ptr;
        json.append(number, end);
    } else {
        json += "null,\"text\":";
        json += json_string(record.text);
    }
    json += ",\"seq\":";
    json += std::to_string(seq);
    json += '}';
    return json;
}

std::string record_topic(std::string_view prefix, std::string_view instrument) {
    std::string topic(prefix);
    topic += '/';
    topic += instrument;
    return topic;
}

std::string last_topic(std::string_view prefix, std::string_view instrument) {
    return record_topic(prefix, instrument) + "/last";
}

std::string json_string(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            out += "\\u00";
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

}  // namespace airlog::ship
