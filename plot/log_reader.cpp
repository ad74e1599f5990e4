/*
 * Turns a log's raw bytes into records. read_log_file passes blocks of the file to
 * LogReader::feed, which cuts them at line feeds and holds an unfinished line in partial_ until
 * its end comes. Each whole line goes to line(), which hands a record to its sink or counts the
 * line as skipped after offering it to the other sinks. Both parsers build on split_record, so a
 * stamp is checked alike whatever form its mean takes. finish() has to follow the last feed, for
 * only then is a leftover known to have no line end.
 */
#include "plot/log_reader.hpp"

#include "plot/file_system.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace airlog::plot {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

/// The number in `text[at, at + width)`, or -1 when any of it is not a digit.
int digits(std::string_view text, std::size_t at, std::size_t width) {
    int value = 0;
    // The range is not checked against the text's size: split_record makes sure of all 19
    // characters before it calls this.
    for (std::size_t i = at; i < at + width; ++i) {
        if (!is_digit(text[i])) return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

/// A decimal number as airlog writes it: an optional sign, digits, and
/// optionally a point followed by digits. Nothing else (no exponent, no
/// "inf" or "nan") is a mean.
bool is_decimal(std::string_view text) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    const std::size_t integer_start = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    // A point needs digits on both sides: "12.5" passes, ".5" stops here, and "12." fails the last
    // test because no digit follows fraction_start.
    if (i == integer_start) return false;
    if (i == text.size()) return true;
    if (text[i] != '.') return false;
    const std::size_t fraction_start = ++i;
    while (i < text.size() && is_digit(text[i])) ++i;
    return i > fraction_start && i == text.size();
}

// unique_ptr calls this only for a pointer that is not null, so a failed open closes nothing.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

namespace {

struct Fields {
    Seconds stamp;
    std::string_view mean;  // the text after the comma, without blanks around it
};

/// The stamp and the mean's text of a record line, or nothing.
std::optional<Fields> split_record(std::string_view line) {
    while (!line.empty() && is_blank(line.back())) line.remove_suffix(1);
    // yyyy-mm-dd hh:mm:ss
    constexpr std::size_t kStampLength = 19;
    if (line.size() < kStampLength || line[4] != '-' || line[7] != '-' || line[10] != ' ' || line[13] != ':' ||
        line[16] != ':')
        return std::nullopt;
    CivilTime time;
    time.year = digits(line, 0, 4);
    time.month = digits(line, 5, 2);
    time.day = digits(line, 8, 2);
    time.hour = digits(line, 11, 2);
    time.minute = digits(line, 14, 2);
    time.second = digits(line, 17, 2);
    // A field with a non-digit in it is -1 and falls below its lower bound. The month is tested
    // before days_in_month is called, which therefore only gets 1 to 12.
    if (time.year < 0 || time.month < 1 || time.month > 12 || time.day < 1 ||
        time.day > days_in_month(time.year, time.month) || time.hour < 0 || time.hour > 23 || time.minute < 0 ||
        time.minute > 59 || time.second < 0 || time.second > 59)
        return std::nullopt;

    std::string_view rest = line.substr(kStampLength);
    std::size_t i = 0;
    while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t')) ++i;
    if (i == rest.size() || rest[i] != ',') return std::nullopt;
    ++i;
    while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t')) ++i;
    // The mean is a view into the caller's line and must not outlive it. It is empty when nothing
    // follows the comma, and both parsers then refuse the line.
    return Fields{seconds_from_civil(time), rest.substr(i)};
}

}  // namespace

std::optional<Seconds> parse_off_scale(std::string_view line) {
    const auto fields = split_record(line);
    if (!fields || fields->mean.find('*') == std::string_view::npos ||
        fields->mean.find_first_not_of("*.") != std::string_view::npos)
        return std::nullopt;
    return fields->stamp;
}

std::optional<Record> parse_record(std::string_view line) {
    const auto fields = split_record(line);
    if (!fields) return std::nullopt;
    std::string_view number = fields->mean;
    // Tested before from_chars, which would also take "1e5", "inf" and "nan". Passing it also
    // means the text is not empty, as front() needs.
    if (!is_decimal(number)) return std::nullopt;
    if (number.front() == '+') number.remove_prefix(1);  // from_chars takes no plus sign

    Record record;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), record.mean);
    if (error != std::errc{} || end != number.data() + number.size() || !std::isfinite(record.mean))
        return std::nullopt;
    record.time = fields->stamp;
    return record;
}

void LogReader::feed(std::string_view bytes) {
    const std::uint64_t chunk_start = fed_;
    const std::size_t chunk_size = bytes.size();
    fed_ += bytes.size();
    while (!bytes.empty()) {
        const void* found = std::memchr(bytes.data(), '\n', bytes.size());
        if (found == nullptr) {
            // The line goes on in a later chunk. A CR may still follow the
            // longest line allowed, so one byte more is kept.
            if (!overlong_) {
                // With 1000 bytes held, 25 more are stored (1025 in all), but 26 more drop the
                // line. It is counted once, when its line feed arrives.
                if (partial_.size() + bytes.size() > kLongestLine + 1) {
                    overlong_ = true;
                    partial_.clear();
                } else {
                    partial_.append(bytes);
                }
            }
            return;
        }
        const std::size_t length = static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data());
        const std::string_view piece = bytes.substr(0, length);
        // Set before line() runs, because a sink may ask for it. In a first chunk "ab\ncd\n" the
        // second line gives 0 + (6 - 3) + 2 + 1 = 6.
        line_end_ = chunk_start + (chunk_size - bytes.size()) + length + 1;
        if (overlong_) {
            ++skipped_;
            overlong_ = false;
        } else if (partial_.empty()) {
            line(piece);
        } else if (partial_.size() + piece.size() > kLongestLine + 1) {
            ++skipped_;
            partial_.clear();
        } else {
            partial_.append(piece);
            line(partial_);
            partial_.clear();
        }
        bytes.remove_prefix(length + 1);
    }
}

void LogReader::finish() {
    bool blank = true;
    for (char c : partial_) blank = blank && is_blank(c);
    if (overlong_ || !blank) ++skipped_;
    overlong_ = false;
    partial_.clear();
}

void LogReader::line(std::string_view text) {
    // The CR goes before the length is tested, so 1024 bytes followed by CR LF still fit.
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (text.size() > kLongestLine) {
        ++skipped_;
        return;
    }
    bool blank = true;
    for (char c : text) blank = blank && is_blank(c);
    if (blank) return;
    if (const auto record = parse_record(text)) {
        ++records_;
        sink_(*record);
    } else {
        // The view is into the chunk or partial_, so a sink has to copy what it wants to keep
        // after the call.
        if (other_sink_) other_sink_(text);
        ++skipped_;
        if (off_scale_sink_)
            if (const auto stamp = parse_off_scale(text)) off_scale_sink_(*stamp);
    }
}

std::optional<std::string> read_log_file(const std::string& path, LogReader& reader) {
    errno = 0;
    const std::unique_ptr<std::FILE, FileCloser> file(open_file(path, "rb"));
    if (!file) return std::string(errno != 0 ? std::strerror(errno) : "cannot be opened");
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), file.get());
        reader.feed(std::string_view(buffer.data(), got));
        // A short count means the end of the file or a failed read. What did arrive has been fed
        // in both cases, and ferror tells them apart.
        if (got < buffer.size()) break;
    }
    if (std::ferror(file.get())) return std::string(errno != 0 ? std::strerror(errno) : "read error");
    reader.finish();
    return std::nullopt;
}

}  // namespace airlog::plot
