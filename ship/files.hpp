// The files that airlog-ship touches: the logs, read only, and the state
// folder, whose files are replaced whole (temporary file, sync, rename,
// sync of the folder) so that a crash leaves the old state or the new.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace airlog::ship {

struct FileInfo {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
};

/// What the path names now (links followed), or nothing when there is no
/// such file.
std::optional<FileInfo> file_info(const std::string& path);
/// True when the path names a folder.
bool is_folder(const std::string& path);
/// The path made absolute against the working folder, `.` and `..` and
/// doubled slashes taken out (links are kept: the log may not exist yet).
std::string absolute_path(const std::string& path);

/// A log opened for reading. Open, it stays the same file even when the path
/// is given to another or removed.
class LogFile {
public:
    /// Opens the path for reading; nothing when it cannot be.
    static std::unique_ptr<LogFile> open(const std::string& path);
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    FileInfo info() const;
    /// Reads up to `size` bytes at `offset` into `into`; gives the bytes read
    /// (0 at the end), or -1 on a read error.
    long read_at(std::uint64_t offset, char* into, std::size_t size) const;

private:
    explicit LogFile(int fd) : fd_(fd) {}
    int fd_;
};

/// The state folder.
class StateFolder {
public:
    /// Makes the folder and its parents when missing and checks that files
    /// can be made in it; gives the reason when not.
    static std::unique_ptr<StateFolder> open(const std::string& path, std::string& why);
    ~StateFolder();
    StateFolder(const StateFolder&) = delete;
    StateFolder& operator=(const StateFolder&) = delete;

    const std::string& path() const { return path_; }
    /// Takes, for as long as this folder object lives, the lock on `name`:
    /// one copy of airlog-ship at a time ships a log. False when another
    /// process holds it, with the reason in `why`.
    bool lock(const std::string& name, std::string& why);
    /// The content of the file `name`: nothing when it does not exist (an
    /// error is said in `why`, which stays empty otherwise).
    std::optional<std::string> read(const std::string& name, std::string& why) const;
    /// Replaces the file `name` with `text`, durably; gives the reason when
    /// it cannot (the old content is then kept).
    std::optional<std::string> replace(const std::string& name, const std::string& text) const;

private:
    StateFolder(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
    std::string path_;
    int fd_;                     // the folder, for syncing it after a rename
    std::vector<int> locks_;
};

}  // namespace airlog::ship
