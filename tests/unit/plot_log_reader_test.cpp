// Reading logs: the record line, and the reader that splits a stream of bytes
// into lines, whatever the chunks and whatever the bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "plot/log_reader.hpp"

namespace airlog::plot {
namespace {

using namespace std::string_literals;

Seconds stamp(int year, int month, int day, int hour, int minute, int second) {
    return seconds_from_civil({year, month, day, hour, minute, second});
}

TEST(RecordLine, ParsesAirlogsLinesAndRejectsEverythingElse) {
    struct Case {
        // A std::string, since the rows with the s suffix hold zero bytes; as a plain C string
        // they would end at the first one.
        std::string line;
        bool record;
        double mean = 0;
    } cases[] = {
        {"2026-12-20 14:03:22 , 6.8583", true, 6.8583},
        {"2026-12-20 14:03:22 , -0.0006\r", true, -0.0006},  // the CR of a CR LF end
        {"2026-12-20 14:03:22 , 12345", true, 12345},
        {"2026-12-20 14:03:22,6.8583  ", true, 6.8583},
        {"2024-02-29 00:00:00 , 1.0000", true, 1.0},         // a leap day
        {"2026-12-20 14:03:22 , ******", false},             // a mean too wide for its field
        {"2026-12-20 14:03:22 , ", false},
        {"2026-12-20 14:03:22 , 6.85x", false},
        {"2026-12-20 14:03:22 , 6.", false},
        {"2026-12-20 14:03:22 , .5", false},
        {"2026-12-20 14:03:22 , 1e5", false},
        {"2026-12-20 14:03:22 , nan", false},
        {"2026-12-20 14:03:22 , inf", false},
        {"2026-12-20 14:03:22 , 6.8583 , 1.2", false},
        {"2026-12-20 14:03:22 6.8583", false},
        {"2026-12-20 14:03", false},                          // torn
        {"2026-12-20 14:0\0\0\0\0"s, false},                  // torn, zeros after it
        {"2026-12-20 14:03:22 , 6.8\0"s, false},
        {"2023-02-29 00:00:00 , 1.0", false},
        {"2026-13-01 00:00:00 , 1.0", false},
        {"2026-12-20 24:00:00 , 1.0", false},
        {"2026-12-20 23:60:00 , 1.0", false},
        {"20-12-2026 14:03:22 , 1.0", false},
        {"Inserire il numero della porta seriale:", false},
        {"", false},
    };
    for (const Case& c : cases) {
        const auto record = parse_record(c.line);
        ASSERT_EQ(record.has_value(), c.record) << c.line;
        if (record) {
            EXPECT_DOUBLE_EQ(record->mean, c.mean) << c.line;
        }
    }
    // This line is also the first row of the table, which has just been asserted to parse, so the
    // optional holds a record.
    EXPECT_EQ(parse_record("2026-12-20 14:03:22 , 6.8583")->time, stamp(2026, 12, 20, 14, 3, 22));
    // Times count from 1970-01-01 00:00:00, so the second before it is -1: a negative time is a
    // valid one, not a sign of failure.
    EXPECT_EQ(parse_record("1969-12-31 23:59:59 , 0")->time, -1);
}

struct Read {
    std::vector<Record> records;
    std::uint64_t skipped = 0;
};

/// Reads `bytes` fed in chunks of `chunk` bytes.
Read read(const std::string& bytes, std::size_t chunk) {
    Read result;
    // The callback writes into result, which is therefore declared before the reader and outlives
    // it.
    LogReader reader([&](const Record& r) { result.records.push_back(r); });
    // substr cuts the last piece to what is left, so the length need not be a multiple of chunk;
    // chunk itself must not be 0, or the loop would never advance.
    for (std::size_t at = 0; at < bytes.size(); at += chunk) reader.feed(std::string_view(bytes).substr(at, chunk));
    // Only after finish is it settled that bytes with no line end are a torn line, so the count of
    // skipped lines is read afterwards.
    reader.finish();
    result.skipped = reader.skipped();
    EXPECT_EQ(reader.records(), result.records.size());
    return result;
}

TEST(LogReader, SplitsLinesWhateverTheChunks) {
    const std::string good = "2026-01-01 00:00:00 , 1.0000";
    const std::string overlong(LogReader::kLongestLine + 1, 'x');
    // Padded to exactly kLongestLine bytes with trailing blanks, which a record may have. The row
    // that uses it adds CR LF on top, so the line end does not count towards the limit.
    const std::string longest = good + std::string(LogReader::kLongestLine - good.size(), ' ');
    struct Case {
        const char* what;
        std::string bytes;
        std::size_t records;
        // Counts the lines that are neither records nor blank. The PNG row has three: a CR in the
        // middle of a line does not end it, so the three LFs alone split the bytes.
        std::uint64_t skipped;
    } cases[] = {
        {"CR LF ends", good + "\r\n" + good + "\r\n", 2, 0},
        {"LF ends", good + "\n" + good + "\n", 2, 0},
        {"both", good + "\n" + good + "\r\n", 2, 0},
        {"asterisks between", good + "\r\n2026-01-01 00:06:00 , ******\r\n" + good + "\r\n", 2, 1},
        {"blank lines are not counted", "\r\n" + good + "\r\n\r\n  \n", 1, 0},
        {"a line too long, then a record", overlong + "\r\n" + good + "\r\n", 1, 1},
        {"the longest line allowed", longest + "\r\n", 1, 0},
        {"a huge line", std::string(300000, 'y') + "\n" + good + "\n", 1, 1},
        {"a last line with no end is torn", good + "\r\n" + good, 1, 1},
        {"a last line too long with no end", good + "\r\n" + overlong, 1, 1},
        {"zeros after a power cut", good + "\r\n" + std::string(4000, '\0'), 1, 1},
        {"zeros inside lines", good + "\r\n\0\0\0\r\n"s + good + "\r\n", 2, 1},
        {"empty", "", 0, 0},
        {"not a log at all", "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xfe\n"s, 0, 3},
    };
    for (const Case& c : cases) {
        // Chunks of 1 part every CR from its LF, 7 cuts lines at shifting places, and 4096 takes
        // the shorter rows whole, while the huge line still spans many chunks.
        for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
            const Read result = read(c.bytes, chunk);
            EXPECT_EQ(result.records.size(), c.records) << c.what << ", chunks of " << chunk;
            EXPECT_EQ(result.skipped, c.skipped) << c.what << ", chunks of " << chunk;
        }
    }
}

TEST(LogReader, KeepsTheRecordsInOrder) {
    const Read result = read("2026-01-01 00:00:00 , 1.5\r\n2026-01-01 00:06:00 , -2.25\r\n", 5);
    ASSERT_EQ(result.records.size(), 2u);
    EXPECT_EQ(result.records[0].mean, 1.5);
    EXPECT_EQ(result.records[1].mean, -2.25);
    EXPECT_EQ(result.records[1].time - result.records[0].time, 360);
}

TEST(LogReader, TellsWhereEachLineEndsAndHandsOverTheOtherLines) {
    const std::string bytes = "2026-01-01 00:00:00 , 1.5\r\njunk\n\r\n2026-01-01 00:06:00 , ****\r\n" +
                              std::string(2000, 'x') + "\n2026-01-01 00:12:00 , 2\r\n2026-01-01";
    for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
        std::vector<std::uint64_t> record_ends;
        std::vector<std::pair<std::string, std::uint64_t>> others;
        // The reader's callback has to ask the reader itself, which does not exist yet when the
        // lambda is made. The pointer is captured by reference and set before the first feed, so
        // it is valid when a record arrives.
        LogReader* self = nullptr;
        LogReader reader([&](const Record&) { record_ends.push_back(self->line_end()); });
        self = &reader;
        reader.on_other_line([&](std::string_view line) { others.emplace_back(std::string(line), reader.line_end()); });
        for (std::size_t at = 0; at < bytes.size(); at += chunk) reader.feed(std::string_view(bytes).substr(at, chunk));
        EXPECT_EQ(record_ends, (std::vector<std::uint64_t>{27, 2088})) << "chunks of " << chunk;
        // The overlong line is not stored, so not handed over; the blank one is no line at all.
        EXPECT_EQ(others, (std::vector<std::pair<std::string, std::uint64_t>>{
                              {"junk", 32}, {"2026-01-01 00:06:00 , ****", 62}}))
            << "chunks of " << chunk;
        EXPECT_EQ(reader.line_end(), 2088u) << "the torn end is not a line yet";
    }
}

TEST(LogFile, AMissingFileGivesTheReason) {
    LogReader reader([](const Record&) {});
    // The folder itself does not exist, so a stray air-voltage.log in the temporary directory
    // cannot be found instead.
    const auto missing = std::filesystem::temp_directory_path() / "airlog-plot-no-such-dir" / "air-voltage.log";
    const auto error = read_log_file(missing.string(), reader);
    ASSERT_TRUE(error.has_value());
    EXPECT_FALSE(error->empty());
}

}  // namespace
}  // namespace airlog::plot
