// The file operations with which the log is tested, created and appended to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace airlog::link {

/// Names an open file; never 0, 1 or 2 (the standard streams).
using FileHandle = std::int64_t;
inline constexpr FileHandle kNoFile = -1;

/// Whether the working directory holds an entry of this name that is not a
/// directory (nor hidden or system, where the system has those). The
/// wildcards * and ? are honoured.
bool file_exists(std::string_view name);

/// Creates the file, or empties an existing one; read and write access, no
/// sharing while open. Attributes 0 are normal ones. Gives kNoFile on failure.
FileHandle file_create(std::string_view name, int attributes);

/// Opens an existing file: mode 1 is write access, others may read and
/// write. With `create_missing`, a missing file is created empty instead of
/// failing. The position starts at 0. Gives kNoFile on failure.
FileHandle file_open(std::string_view name, int mode, bool create_missing = false);

/// Moves the position: origin 0 start, 1 current, 2 end. Gives the new
/// position, or on failure the current one (0 when unknown).
std::int64_t file_seek(FileHandle handle, std::int64_t offset, int origin);

/// Writes the bytes as given at the current position; gives the count
/// written, 0 on failure. A write that the system takes only in part is
/// carried on with the rest, so a count below the text's length comes with
/// the error that stopped it. An empty text cuts the file off at the
/// position.
std::int64_t file_write(FileHandle handle, std::string_view text);

/// Puts what has been written to the file on the disk itself, past the
/// system's caches. A file that cannot be synced by its nature (a device, a
/// pipe) counts as synced.
bool file_sync(FileHandle handle);

bool file_close(FileHandle handle);

/// Opens a file to add to it: reading and appending, others may read and
/// write. Every write lands at the end of the file as it is at that moment,
/// whatever another program did to the file since (a cut to length 0 by a
/// rotation, say). A missing file is created empty, and `created` says so.
/// Gives kNoFile on failure.
FileHandle file_open_append(std::string_view name, bool& created);

/// Reads up to `count` bytes at `offset` without moving the position; gives
/// the count read, -1 on failure.
std::int64_t file_read_at(FileHandle handle, std::int64_t offset, char* buffer, std::size_t count);

/// Cuts the file off at `length` bytes, also one opened for appending.
bool file_truncate(FileHandle handle, std::int64_t length);

/// Puts the folder's entry for the named file on the disk, so that a file
/// just created survives a power cut with its folder.
bool file_sync_folder(std::string_view name);

/// The system's error number of the last file operation, 0 after a success.
std::uint32_t file_last_error();

/// The system's text for a file error number.
std::string file_error_text(std::uint32_t error);

/// The working directory, kept by its path at the start: a directory that is
/// removed and made again under that path becomes the working directory once
/// more.
class WorkingFolder {
public:
    /// Keeps the path of the current working directory.
    WorkingFolder();
    /// When the working directory is gone (removed, or another directory now
    /// stands under its path) and a directory stands under the kept path,
    /// makes that the working directory. True when it did.
    bool go_back();

private:
    std::string path_;
};

/// This process's claim to be the one airlog that logs in the working
/// directory, held from a successful `take` until the object goes. The claim
/// is the system's own (a lock on the directory, a named object), so it
/// writes no file and ends with the process however that ends.
class DirectoryClaim {
public:
    enum class Outcome {
        held,            ///< the claim is this process's
        held_elsewhere,  ///< another process holds it
        unavailable,     ///< the system cannot make one here; nobody holds it
    };

    DirectoryClaim() = default;
    ~DirectoryClaim();
    DirectoryClaim(const DirectoryClaim&) = delete;
    DirectoryClaim& operator=(const DirectoryClaim&) = delete;

    /// Claims the current working directory without waiting: by a lock on
    /// the directory and on the log named `log_name` in it, when that exists.
    /// Where the directory cannot be locked (it cannot be opened, its file
    /// system has no such locks) the lock on the log alone is the claim, and
    /// the log is created empty for it when missing.
    Outcome take(std::string_view log_name = {});

    /// Adds the lock on the log once it has been created (or made again):
    /// a second copy that can lock only the log is then stopped too.
    void cover(std::string_view log_name);
    /// Lets go of the lock on the log (while this process makes it afresh:
    /// on some systems its own open handle would stand in the way).
    void uncover();

private:
    /// The lock on the directory itself, where the system has one.
    Outcome take_folder();

    std::intptr_t token_ = -1;
    std::intptr_t log_token_ = -1;
};

}  // namespace airlog::link
