// How far the broker has acknowledged one log, and which log that was: the
// text kept in the state folder, one file for each log.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace airlog::ship {

/// A log's identity: where it lives on its file system and how it begins. A
/// log emptied and begun again keeps its inode but not its first line; one
/// made anew has another inode.
struct LogIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::string first_line;  // the first complete line, without its line end; empty while there is none

    bool operator==(const LogIdentity&) const = default;
};

struct LogState {
    std::string log;             // the log's absolute path, for people reading the folder
    LogIdentity identity;
    std::uint64_t position = 0;  // the byte just past the last acknowledged record's line
    std::uint64_t seq = 0;       // that record's number in the log (0: none yet)
    std::optional<std::int64_t> instant;  // its moment (UTC seconds), for telling a repeated hour apart

    bool operator==(const LogState&) const = default;
};

/// The state's text: a first line naming the format, then one `key value`
/// line for each field, the texts with their unusual bytes as %XX.
std::string format_state(const LogState& state);
/// The state in a text made by format_state, or nothing when it is not one.
std::optional<LogState> parse_state(std::string_view text);

/// The name of a log's state file: the instrument's name made safe for a
/// file name, and a hash of the log's absolute path, so that two logs never
/// share one.
std::string state_file_name(std::string_view instrument, std::string_view log_path);

}  // namespace airlog::ship
