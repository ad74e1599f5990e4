// Reading airlog's logs: the record line `yyyy-mm-dd hh:mm:ss , mean` and a
// reader that takes a log's bytes in chunks of any size, so that a log of any
// length is read as a stream with no more than one line held at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "plot/civil_time.hpp"

namespace airlog::plot {

struct Record {
    Seconds time = 0;
    double mean = 0;
};

/// Parses one record line, without its LF (a CR left at its end, and spaces
/// or tabs around the comma and at the end, are allowed). Gives nothing for
/// a line that is not a record: torn, foreign, an invalid date or time, or a
/// mean that is not a decimal number (airlog writes asterisks for a mean that
/// does not fit its field).
std::optional<Record> parse_record(std::string_view line);

/// The stamp of a record line whose mean is asterisks, as airlog writes a
/// mean too wide for its field; nothing for any other line.
std::optional<Seconds> parse_off_scale(std::string_view line);

/// Splits bytes into lines ended by LF or CR LF and hands each record to the
/// sink. Lines that are not records are counted as skipped; blank lines are
/// neither records nor skipped. A line longer than kLongestLine bytes is
/// skipped without being stored, and so is a last line that has no line end
/// (a record being written, or one torn by a power cut).
class LogReader {
public:
    static constexpr std::size_t kLongestLine = 1024;

    explicit LogReader(std::function<void(const Record&)> sink) : sink_(std::move(sink)) {}
    /// Also hands on the stamp of each record whose mean is asterisks (a
    /// mean that did not fit airlog's field); such lines still count as
    /// skipped.
    void on_off_scale(std::function<void(Seconds)> sink) { off_scale_sink_ = std::move(sink); }

    /// Hands each complete line that is not a record, without its line end,
    /// to `sink` before it is counted as skipped (overlong lines, which are
    /// not stored, and a last line without its end are not handed over).
    void on_other_line(std::function<void(std::string_view)> sink) { other_sink_ = std::move(sink); }

    void feed(std::string_view bytes);
    /// Ends the input: a line left without its end is skipped.
    void finish();

    std::uint64_t records() const { return records_; }
    std::uint64_t skipped() const { return skipped_; }
    /// The number of bytes fed up to the end of the last complete line read,
    /// its line end included: while a sink runs, the offset at which the
    /// line after the one handed to it starts.
    std::uint64_t line_end() const { return line_end_; }

private:
    void line(std::string_view text);

    std::function<void(const Record&)> sink_;
    std::function<void(std::string_view)> other_sink_;
    std::uint64_t fed_ = 0;       // bytes fed before the current chunk
    std::uint64_t line_end_ = 0;
    std::function<void(Seconds)> off_scale_sink_;
    std::string partial_;     // the start of a line whose end has not come yet
    bool overlong_ = false;   // the current line is too long: the rest of it is dropped
    std::uint64_t records_ = 0;
    std::uint64_t skipped_ = 0;
};

/// Feeds the file's whole content to the reader and finishes it. Gives the
/// reason (the system's words) when the file cannot be opened or read.
std::optional<std::string> read_log_file(const std::string& path, LogReader& reader);

}  // namespace airlog::plot
