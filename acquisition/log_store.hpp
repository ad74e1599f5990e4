// The durable append of the records to the log: the records wait in memory
// until they are in the log and on the disk, whole or not at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "acquisition/record.hpp"
#include "link/file_access.hpp"

namespace airlog::acquisition {

/// The file operations the log store runs on: the system's, or in tests
/// ones that fail on cue. Each failing operation leaves its reason in
/// `last_error`.
class LogFiles {
public:
    virtual ~LogFiles() = default;
    /// Creates the file, or empties an existing one.
    virtual link::FileHandle create(std::string_view name) = 0;
    /// Opens it for reading and appending, created empty when missing.
    virtual link::FileHandle open_append(std::string_view name, bool& created) = 0;
    /// The file's length; -1 on failure.
    virtual std::int64_t size(link::FileHandle handle) = 0;
    virtual std::int64_t read_at(link::FileHandle handle, std::int64_t offset, char* buffer,
                                 std::size_t count) = 0;
    /// The count written; below the text's length on failure.
    virtual std::int64_t write(link::FileHandle handle, std::string_view text) = 0;
    virtual bool truncate(link::FileHandle handle, std::int64_t length) = 0;
    virtual bool sync(link::FileHandle handle) = 0;
    virtual bool sync_folder(std::string_view name) = 0;
    virtual bool close(link::FileHandle handle) = 0;
    virtual std::uint32_t last_error() = 0;
    /// Back to the working folder by its path, when it was removed and is
    /// there again; true when the working folder changed.
    virtual bool return_to_folder() = 0;
};

/// The system's file layer, with the working folder as it is when this is
/// made.
class SystemLogFiles final : public LogFiles {
public:
    link::FileHandle create(std::string_view name) override;
    link::FileHandle open_append(std::string_view name, bool& created) override;
    std::int64_t size(link::FileHandle handle) override;
    std::int64_t read_at(link::FileHandle handle, std::int64_t offset, char* buffer, std::size_t count) override;
    std::int64_t write(link::FileHandle handle, std::string_view text) override;
    bool truncate(link::FileHandle handle, std::int64_t length) override;
    bool sync(link::FileHandle handle) override;
    bool sync_folder(std::string_view name) override;
    bool close(link::FileHandle handle) override;
    std::uint32_t last_error() override;
    bool return_to_folder() override;

private:
    link::WorkingFolder folder_;
};

/// What one attempt to store the waiting records came to.
struct StoreOutcome {
    bool stored = false;       ///< every waiting record is in the log, on the disk
    std::size_t records = 0;   ///< how many were stored
    std::uint32_t error = 0;   ///< the reason, when not stored
    bool created = false;      ///< the log was made for them (it was missing)
    bool dropped = false;      ///< the oldest waiting record went to make room
};

class LogStore {
public:
    /// At most `limit` records wait; past that the oldest makes room.
    LogStore(LogFiles& files, std::string name, std::size_t limit);

    /// Starts the log afresh, empty, and puts its folder entry on the disk.
    bool create();

    /// Adds the record line (without its line end) after the records waiting
    /// and stores them all.
    StoreOutcome append(std::string_view line);

    /// Stores the records waiting, in order. Each store opens the log, puts
    /// a line end first when the log does not end with one (a line torn
    /// elsewhere stays as it was, and the records start on a line of their
    /// own), writes them, syncs them and closes the log; a write or sync
    /// that fails is cut back again, so that the log holds the records
    /// whole or not at all, and they go on waiting.
    StoreOutcome store_waiting();

    const WaitingRecords& waiting() const { return waiting_; }
    const std::string& name() const { return name_; }

private:
    LogFiles& files_;
    std::string name_;
    WaitingRecords waiting_;
    bool folder_unsynced_ = false;  // a log made here whose folder entry is not on the disk yet
};

}  // namespace airlog::acquisition
