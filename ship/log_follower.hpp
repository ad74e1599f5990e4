// Follows one log as `tail -F` does and turns its records into messages: a
// log that grows, that airlog empties and begins again, that is removed and
// made again, or that does not exist yet. It remembers how far the broker
// has acknowledged, which is the state kept for the next start.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plot/log_reader.hpp"
#include "ship/files.hpp"
#include "plot/time_zone.hpp"
#include "ship/log_state.hpp"
#include "ship/record_message.hpp"

namespace airlog::ship {

/// One record's message.
struct Outgoing {
    std::uint64_t seq = 0;
    std::string json;
};

class LogFollower {
public:
    /// At most this many records wait to be sent: a backlog of any length is
    /// read a piece at a time.
    static constexpr std::size_t kQueued = 512;

    /// `saved` is the state from an earlier run, if any; with `from_end`, a
    /// log with no saved state starts after what it already holds.
    LogFollower(std::string path, std::string instrument, const plot::LocalTime& zone, std::optional<LogState> saved,
                bool from_end);

    /// Looks at the log again: opens it once it exists, notices that it was
    /// emptied or replaced, and reads complete lines while fewer than kQueued
    /// records wait.
    void look();

    bool ready() const { return !queue_.empty(); }
    std::size_t queued() const { return queue_.size(); }
    /// The next record to send, while ready().
    const Outgoing& peek() const { return queue_.front().message; }
    /// The next record to send; it counts as in flight until acknowledged.
    Outgoing take();
    /// The broker has the record `seq` (in any order): the state advances
    /// over every record up to the first one still in flight.
    void acknowledged(std::uint64_t seq);
    std::size_t in_flight() const { return in_flight_.size(); }

    /// The latest record taken, when it has not been handed out as the last
    /// record yet and the log has been read to its end.
    std::optional<std::string> take_last();
    /// True while a record taken has not been handed out as the last one.
    bool last_pending() const { return !last_handed_; }
    /// True when nothing waits to be sent and the log has been read to its
    /// end (or does not exist).
    bool caught_up() const { return queue_.empty() && !switching_ && (!file_ || read_ >= size_seen_); }

    /// True while the state has advanced past what was last saved.
    bool state_changed() const { return changed_; }
    const LogState& state() const { return acked_; }
    void state_saved() { changed_ = false; }

    /// Lines that were not records, since the start.
    std::uint64_t skipped() const;
    /// What happened to the log that the operator should hear of, since the
    /// last call.
    std::vector<std::string> take_notes();

    const std::string& path() const { return path_; }
    const std::string& instrument() const { return instrument_; }

private:
    struct Queued {
        Outgoing message;
        std::uint64_t end;      // where the record's line ends in the log
        std::int64_t instant;
        bool acked = false;
    };

    void open();
    void start_reading(std::uint64_t position, std::uint64_t seq, std::optional<std::int64_t> instant);
    void read_more();
    void add(const ShippedRecord& record);
    void other_line(std::string_view line);
    std::optional<std::string> read_first_line() const;
    void skip_to_end();

    std::string path_;
    std::string instrument_;
    plot::StampResolver resolver_;
    std::optional<LogState> saved_;  // from the earlier run, until the log is opened
    bool from_end_;

    std::unique_ptr<LogFile> file_;
    LogIdentity identity_;
    std::unique_ptr<plot::LogReader> reader_;
    std::uint64_t base_ = 0;         // where the reader's first byte lies in the log
    std::uint64_t read_ = 0;         // where the next read starts
    std::uint64_t size_seen_ = 0;    // the log's size at the last look
    std::uint64_t seq_ = 0;          // the number of the last record read
    bool switching_ = false;         // the log was emptied or replaced: finish the old one, then open anew
    std::uint64_t skipped_before_ = 0;
    std::uint64_t overflowed_ = 0;   // lines of asterisks the reader counted as skipped

    std::deque<Queued> queue_;
    std::deque<Queued> in_flight_;
    std::optional<std::string> last_taken_;
    bool last_handed_ = true;

    LogState acked_;
    bool changed_ = false;
    std::vector<std::string> notes_;
};

}  // namespace airlog::ship
