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

/// The system's error number of the last file operation, 0 after a success.
std::uint32_t file_last_error();

/// The system's text for a file error number.
std::string file_error_text(std::uint32_t error);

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

    /// Claims the current working directory without waiting.
    Outcome take();

private:
    std::intptr_t token_ = -1;
};

}  // namespace airlog::link
