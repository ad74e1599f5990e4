/*
 * Turns the lines of one log into numbered messages and tracks how far they have been
 * acknowledged. look() drives the reading: bytes go to the reader, whose callbacks end in add(),
 * which queues a message with the offset where its line ends. take() moves it from queue_ to
 * in_flight_, and acknowledged() advances acked_, the state to be saved. When the log is emptied
 * or replaced, switching_ holds the new one back until both queues are empty, so that numbers and
 * positions of two logs never mix.
 */
#include "ship/log_follower.hpp"

#include <cstring>

namespace airlog::ship {
namespace {

constexpr std::size_t kChunk = 1 << 16;

}  // namespace

// A saved state wins over `from_end`. The test reads the member saved_, which is set by then, and
// not the parameter it was moved from.
LogFollower::LogFollower(std::string path, std::string instrument, const plot::LocalTime& zone,
                         std::optional<LogState> saved, bool from_end)
    : path_(std::move(path)),
      instrument_(std::move(instrument)),
      resolver_(zone),
      saved_(std::move(saved)),
      from_end_(from_end && !saved_) {
    if (saved_) acked_ = *saved_;
    acked_.log = path_;
}

// When the file cannot be opened nothing changes, and the next look() tries again.
void LogFollower::open() {
    file_ = LogFile::open(path_);
    if (!file_) return;
    const FileInfo info = file_->info();
    identity_ = LogIdentity{info.device, info.inode, read_first_line().value_or("")};
    size_seen_ = info.size;

    if (saved_) {
        // The saved state is used for one opening only; a log opened later in this run is a new
        // one.
        const LogState saved = *saved_;
        saved_.reset();
        // The same log when it begins with the same line and is no shorter
        // than what was acknowledged: its device and inode may change when
        // a share is mounted anew or the log is copied over.
        const bool same = saved.identity.first_line.empty()
                              ? saved.position == 0
                              : saved.identity.first_line == identity_.first_line && info.size >= saved.position;
        // A saved position of 900 in a log of 800 bytes fails the test even with the same first
        // line. A saved state without a first line passes only at position 0.
        if (same) {
            acked_ = saved;
            acked_.log = path_;
            // The same log under a new device or inode keeps its position and number, but its
            // identity has to be saved again. If no first line was saved, the identity is filled
            // in at the first acknowledgement.
            changed_ = !(acked_.identity == identity_) && !saved.identity.first_line.empty();
            if (changed_) acked_.identity = identity_;
            start_reading(saved.position, saved.seq, saved.instant);
            return;
        }
        notes_.push_back(path_ + " is not the log shipped before (it was emptied or replaced): shipping it from its start");
    }
    if (from_end_) {
        // Cleared so that a log which later takes this one's place is shipped from its start.
        from_end_ = false;
        skip_to_end();
        return;
    }
    acked_ = LogState{path_, identity_, 0, 0, std::nullopt};
    changed_ = true;
    start_reading(0, 0, std::nullopt);
}

void LogFollower::start_reading(std::uint64_t position, std::uint64_t seq, std::optional<std::int64_t> instant) {
    reader_ = std::make_unique<plot::LogReader>(
        [this](const plot::Record& record) { add(ShippedRecord{record.time, record.mean, {}}); });
    reader_->on_other_line([this](std::string_view line) { other_line(line); });
    overflowed_ = 0;
    // The new reader counts its bytes from 0, so base_ turns its offsets into positions in the
    // log.
    base_ = read_ = position;
    seq_ = seq;
    resolver_.restart(instant);
}

void LogFollower::skip_to_end() {
    // Reads the log through, numbering its records without keeping them, and
    // starts after its last complete line.
    start_reading(0, 0, std::nullopt);
    std::vector<char> buffer(kChunk);
    for (;;) {
        const long n = file_->read_at(read_, buffer.data(), buffer.size());
        if (n <= 0) break;
        reader_->feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        read_ += static_cast<std::uint64_t>(n);
        // The records have already been counted in seq_ and have moved the resolver on; dropping
        // them after each chunk keeps a long log out of memory.
        queue_.clear();
    }
    // With 1000 bytes read and the last complete line ending at 980, reading starts again at 980.
    // The new reader then gets the unfinished line whole.
    const std::uint64_t end = base_ + reader_->line_end();
    const std::uint64_t seq = seq_;
    const std::optional<std::int64_t> instant = resolver_.previous();
    acked_ = LogState{path_, identity_, end, seq, instant};
    changed_ = true;
    start_reading(end, seq, instant);
}

void LogFollower::add(const ShippedRecord& record) {
    ++seq_;
    // The stamp is local time and the instant is UTC, so their difference is the offset: 3600
    // stands for `+01:00`. Numbers start at 1, as seq_ is raised first.
    const plot::Seconds instant = resolver_.instant(record.stamp);
    queue_.push_back(Queued{Outgoing{seq_, record_json(instrument_, record, record.stamp - instant, seq_)},
                            base_ + reader_->line_end(), instant});
}

void LogFollower::other_line(std::string_view line) {
    if (const auto record = overflow_record(line)) {
        // The reader has counted this line as skipped although it becomes a record; skipped()
        // takes it off again.
        ++overflowed_;
        add(*record);
    }
}

std::optional<std::string> LogFollower::read_first_line() const {
    // Two bytes more than the longest line leave room for a carriage return and the newline.
    std::vector<char> buffer(plot::LogReader::kLongestLine + 2);
    const long n = file_->read_at(0, buffer.data(), buffer.size());
    if (n <= 0) return std::nullopt;
    const std::string_view bytes(buffer.data(), static_cast<std::size_t>(n));
    const std::size_t end = bytes.find('\n');
    // A line still being written has no newline yet and must not serve as identity, because it
    // would differ at the next look.
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view line = bytes.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return std::string(line);
}

void LogFollower::look() {
    if (!file_) {
        open();
        if (!file_) return;
    }
    if (!switching_) {
        const FileInfo info = file_->info();
        // `info` is the file held open and `now` what the path names; they differ once the log has
        // been renamed or removed.
        const std::optional<FileInfo> now = file_info(path_);
        const bool grown_or_cut = info.size != size_seen_;
        size_seen_ = info.size;
        // A file shorter than what was already read must have been cut.
        bool emptied = info.size < read_;
        if (!emptied && grown_or_cut) {
            if (identity_.first_line.empty()) {
                // The log had no complete first line before, so it is learned now and not
                // compared.
                identity_.first_line = read_first_line().value_or("");
            } else {
                // A log emptied and written again since the last look is as
                // long as before, or longer, but begins otherwise.
                emptied = read_first_line() != identity_.first_line;
            }
        }
        const bool replaced = !now || now->device != info.device || now->inode != info.inode;
        if (emptied) {
            notes_.push_back(path_ + " was emptied: shipping it from its start");
            switching_ = true;
        } else if (replaced) {
            // What was appended to the old log before it went is still sent.
            read_more();
            // read_more() stops when enough records wait, so the old log may not be finished. In
            // that case a later look() goes on with it.
            if (read_ >= file_->info().size) {
                notes_.push_back(path_ + (now ? " was replaced: shipping the new log from its start"
                                              : " was removed: waiting for it to be made again"));
                switching_ = true;
            }
            return;
        }
    }
    if (switching_) {
        // Messages still waiting or in flight belong to the old log, and their acknowledgements
        // must be recorded with its identity.
        if (!queue_.empty() || !in_flight_.empty()) return;
        // Must come before the reader is dropped, as skipped() asks it for its count.
        skipped_before_ = skipped();
        reader_.reset();
        file_.reset();
        switching_ = false;
        open();
        if (!file_) return;
    }
    read_more();
}

void LogFollower::read_more() {
    std::vector<char> buffer(kChunk);
    // The limit is tested between chunks, so one chunk of many short lines can take the queue
    // above kQueued.
    while (queue_.size() < kQueued) {
        const long n = file_->read_at(read_, buffer.data(), buffer.size());
        if (n <= 0) break;
        reader_->feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        read_ += static_cast<std::uint64_t>(n);
    }
}

// Call it only while ready(): the front of an empty queue does not exist.
Outgoing LogFollower::take() {
    in_flight_.push_back(std::move(queue_.front()));
    queue_.pop_front();
    last_taken_ = in_flight_.back().message.json;
    last_handed_ = false;
    return in_flight_.back().message;
}

void LogFollower::acknowledged(std::uint64_t seq) {
    for (Queued& flight : in_flight_) {
        if (flight.message.seq == seq) {
            flight.acked = true;
            break;
        }
    }
    // With 5, 6 and 7 in flight, an acknowledgement of 6 only marks it; that of 5 then moves the
    // state to 6. A restart thus never passes over an unacknowledged record.
    while (!in_flight_.empty() && in_flight_.front().acked) {
        const Queued& done = in_flight_.front();
        acked_.identity = identity_;
        acked_.position = done.end;
        acked_.seq = done.message.seq;
        acked_.instant = done.instant;
        changed_ = true;
        in_flight_.pop_front();
    }
}

std::optional<std::string> LogFollower::take_last() {
    // While more records are to come, the one taken last is not yet the log's last.
    if (last_handed_ || !caught_up()) return std::nullopt;
    last_handed_ = true;
    return last_taken_;
}

std::uint64_t LogFollower::skipped() const {
    return skipped_before_ + (reader_ ? reader_->skipped() - overflowed_ : 0);
}

std::vector<std::string> LogFollower::take_notes() {
    std::vector<std::string> notes;
    notes.swap(notes_);
    return notes;
}

}  // namespace airlog::ship
