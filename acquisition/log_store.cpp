/*
 * Queues records in memory and moves them to the log in one batch per attempt, through a file
 * interface whose system version forwards to the link layer. An append queues its record first and
 * then runs the same store step that can be called alone for a retry. That step opens, measures,
 * writes, syncs and closes, and empties the queue only after the syncs succeed. A flag carries an
 * unfinished folder sync from one attempt to the next.
 */
#include "acquisition/log_store.hpp"

#include <utility>

namespace airlog::acquisition {

link::FileHandle SystemLogFiles::create(std::string_view name) { return link::file_create(name, 0); }

link::FileHandle SystemLogFiles::open_append(std::string_view name, bool& created) {
    return link::file_open_append(name, created);
}

std::int64_t SystemLogFiles::size(link::FileHandle handle) {
    const std::int64_t end = link::file_seek(handle, 0, 2);
    // The error state decides, not the seek's result; -1 makes store_waiting give up before it
    // writes.
    return link::file_last_error() == 0 ? end : -1;
}

std::int64_t SystemLogFiles::read_at(link::FileHandle handle, std::int64_t offset, char* buffer,
                                     std::size_t count) {
    return link::file_read_at(handle, offset, buffer, count);
}

std::int64_t SystemLogFiles::write(link::FileHandle handle, std::string_view text) {
    return link::file_write(handle, text);
}

bool SystemLogFiles::truncate(link::FileHandle handle, std::int64_t length) {
    return link::file_truncate(handle, length);
}

bool SystemLogFiles::sync(link::FileHandle handle) { return link::file_sync(handle); }

bool SystemLogFiles::sync_folder(std::string_view name) { return link::file_sync_folder(name); }

bool SystemLogFiles::close(link::FileHandle handle) { return link::file_close(handle); }

std::uint32_t SystemLogFiles::last_error() { return link::file_last_error(); }

bool SystemLogFiles::return_to_folder() { return folder_.go_back(); }

LogStore::LogStore(LogFiles& files, std::string name, std::size_t limit)
    : files_(files), name_(std::move(name)), waiting_(limit) {}

bool LogStore::create() {
    const link::FileHandle handle = files_.create(name_);
    if (handle == link::kNoFile) return false;
    files_.close(handle);
    folder_unsynced_ = !files_.sync_folder(name_);
    return !folder_unsynced_;
}

StoreOutcome LogStore::append(std::string_view line) {
    std::string record(line);
    // The line end is queued with the record; store_at_end cuts these two bytes off again for the
    // screen.
    record += "\r\n";
    const bool dropped = waiting_.add(std::move(record));
    StoreOutcome outcome = store_waiting();
    // Set afterwards because store_waiting starts from a fresh outcome.
    outcome.dropped = dropped;
    return outcome;
}

StoreOutcome LogStore::store_waiting() {
    StoreOutcome outcome;
    // Nothing waiting counts as stored with 0 records, and the log is neither opened nor made.
    if (waiting_.size() == 0) {
        outcome.stored = true;
        return outcome;
    }
    link::FileHandle handle = files_.open_append(name_, outcome.created);
    // A working folder that was removed and made again: the log goes there.
    if (handle == link::kNoFile) {
        outcome.error = files_.last_error();
        if (!files_.return_to_folder()) return outcome;
        handle = files_.open_append(name_, outcome.created);
        if (handle == link::kNoFile) {
            outcome.error = files_.last_error();
            return outcome;
        }
    }
    // Only ever raised here: if this attempt fails, the next finds the log existing, yet must
    // still sync the folder.
    if (outcome.created) folder_unsynced_ = true;

    const std::int64_t end = files_.size(handle);
    // Preset so that an empty log gets no leading line end. A 120-byte log ending in "5" has byte
    // 119 read, and the batch then starts with CR LF.
    char last = '\n';
    bool ok = end >= 0 && (end == 0 || files_.read_at(handle, end - 1, &last, 1) == 1);
    if (ok) {
        const std::string bytes = (last == '\n' ? "" : "\r\n") + waiting_.joined();
        ok = files_.write(handle, bytes) == static_cast<std::int64_t>(bytes.size()) && files_.sync(handle) &&
             (!folder_unsynced_ || files_.sync_folder(name_));
        if (!ok) {
            // Read before the truncate and the close, whose own failure could replace the reason.
            outcome.error = files_.last_error();
            // What went in of them is taken out again. Should that fail too,
            // the log ends in a torn line, which the next store closes with
            // a line end of its own before the records.
            files_.truncate(handle, end);
        }
    } else {
        outcome.error = files_.last_error();
    }
    // Once synced, the records are on the disk whatever the close says.
    files_.close(handle);
    if (!ok) return outcome;
    folder_unsynced_ = false;
    outcome.stored = true;
    // Counted before the queue is cleared.
    outcome.records = waiting_.size();
    waiting_.clear();
    return outcome;
}

}  // namespace airlog::acquisition
