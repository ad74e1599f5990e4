// What goes to the broker for one record: its topic and its JSON text,
// {"instrument":"lab-a","time":"2026-12-20T14:03:22+01:00","mean":6.8583,"seq":1234}.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "plot/civil_time.hpp"

namespace airlog::ship {

/// One record as it is shipped: the stamp as written, and the mean, or
/// nothing for a mean that did not fit its field (airlog writes asterisks
/// then, kept in `text`).
struct ShippedRecord {
    plot::Seconds stamp = 0;
    std::optional<double> mean;
    std::string text;
};

/// The record in a line (without its line end) that the log reader did not
/// take because its mean is asterisks; nothing for any other line.
std::optional<ShippedRecord> overflow_record(std::string_view line);

/// The JSON text of a record: the instrument, the time with its offset, the
/// mean (null and the text for asterisks) and the record's number in its log.
std::string record_json(std::string_view instrument, const ShippedRecord& record, plot::Seconds offset,
                        std::uint64_t seq);

/// `prefix/instrument`.
std::string record_topic(std::string_view prefix, std::string_view instrument);
/// `prefix/instrument/last`, where the latest record is retained.
std::string last_topic(std::string_view prefix, std::string_view instrument);

/// A JSON string literal of `text`, quotes included.
std::string json_string(std::string_view text);

}  // namespace airlog::ship
