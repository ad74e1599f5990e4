// The files through POSIX calls. Interrupted calls are retried here and
// nowhere else.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "ship/files.hpp"

namespace airlog::ship {
namespace {

// Reads errno, so it must be called before a close or unlink that could change it.
std::string system_error(const char* operation, const std::string& path) {
    return std::string(operation) + " " + path + ": " + std::strerror(errno);
}

// O_CLOEXEC keeps the descriptor from programs that this process may start. On failure errno is
// left for the caller's message.
int open_retrying(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

/// Makes the folder and its missing parents.
bool make_folders(const std::string& path) {
    struct stat info {};
    // The comma expression sets errno and yields false, so that the caller's message says "not a
    // directory" when a file has the name.
    if (::stat(path.c_str(), &info) == 0) return S_ISDIR(info.st_mode) || (errno = ENOTDIR, false);
    const std::size_t slash = path.find_last_of('/');
    // Parents come first: for `/a/b/c` the calls go to `/a/b`, then `/a`, and folders are made on
    // the way back. A slash at position 0 ends the climb, as the root exists.
    if (slash != std::string::npos && slash > 0 && !make_folders(path.substr(0, slash))) return false;
    // EEXIST is accepted because another process may have made the folder since the stat above.
    return ::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

// A write may take part of the text, so it goes on from `done` until all is written.
bool write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes counts as failure; going on could loop for ever.
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

int sync_retrying(int fd) {
    int result;
#ifdef F_FULLFSYNC
    // macOS: a plain fsync leaves the data in the drive's cache.
    do {
        result = ::fcntl(fd, F_FULLFSYNC);
    } while (result < 0 && errno == EINTR);
    // Some file systems do not support F_FULLFSYNC; on an error the plain fsync below is tried
    // instead.
    if (result == 0) return 0;
#endif
    do {
        result = ::fsync(fd);
    } while (result < 0 && errno == EINTR);
    return result;
}

}  // namespace

std::optional<FileInfo> file_info(const std::string& path) {
    struct stat info {};
    // A folder, pipe or device is treated like a missing file.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return FileInfo{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                    static_cast<std::uint64_t>(info.st_size)};
}

bool is_folder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Works on the text alone: in the folder `/home`, `logs/../a.log` becomes `/home/a.log`. A `..` at
// the root is dropped.
std::string absolute_path(const std::string& path) {
    std::string full = path;
    if (full.empty() || full.front() != '/') {
        std::vector<char> here(PATH_MAX);
        if (::getcwd(here.data(), here.size()) != nullptr) full = std::string(here.data()) + "/" + path;
    }
    std::vector<std::string> parts;
    std::size_t at = 0;
    // The bound includes the size itself: substr allows that position and gives an empty part,
    // which is ignored, as after a trailing slash.
    while (at <= full.size()) {
        std::size_t end = full.find('/', at);
        if (end == std::string::npos) end = full.size();
        const std::string part = full.substr(at, end - at);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = end + 1;
    }
    std::string out;
    for (const std::string& part : parts) out += "/" + part;
    return out.empty() ? "/" : out;
}

std::unique_ptr<LogFile> LogFile::open(const std::string& path) {
    // Without O_NONBLOCK, opening a pipe with no writer would hang here. O_NOCTTY keeps a terminal
    // from becoming the controlling one.
    const int fd = open_retrying(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return nullptr;
    struct stat info {};
    // The check is made on the open descriptor, not the path, so it concerns the very file that
    // will be read.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    // The constructor is private, so make_unique cannot call it.
    return std::unique_ptr<LogFile>(new LogFile(fd));
}

LogFile::~LogFile() { ::close(fd_); }

// Describes the file held open, whatever the path names now; all fields are zero when fstat fails.
FileInfo LogFile::info() const {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) return {};
    return FileInfo{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                    static_cast<std::uint64_t>(info.st_size)};
}

// pread leaves the descriptor's own position alone, so the caller keeps the offset and first-line
// checks do not disturb the reading.
long LogFile::read_at(std::uint64_t offset, char* into, std::size_t size) const {
    ssize_t n;
    do {
        n = ::pread(fd_, into, size, static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    return static_cast<long>(n);
}

std::unique_ptr<StateFolder> StateFolder::open(const std::string& path, std::string& why) {
    if (!make_folders(path)) {
        why = system_error("cannot make the state folder", path);
        return nullptr;
    }
    const int fd = open_retrying(path.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) {
        why = system_error("cannot open the state folder", path);
        return nullptr;
    }
    // Making a file in a folder takes both write and search permission.
    if (::access(path.c_str(), W_OK | X_OK) != 0) {
        why = system_error("cannot write in the state folder", path);
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<StateFolder>(new StateFolder(path, fd));
}

// Closing the descriptors gives up the locks; the lock files themselves stay in the folder.
StateFolder::~StateFolder() {
    for (const int lock : locks_) ::close(lock);
    ::close(fd_);
}

// The lock is on a file of its own, because replace() puts a new file under the state's name and a
// lock on the old one would no longer guard it.
bool StateFolder::lock(const std::string& name, std::string& why) {
    const std::string path = path_ + "/" + name + ".lock";
    const int fd = open_retrying(path.c_str(), O_RDWR | O_CREAT, 0644);
    if (fd < 0) {
        why = system_error("cannot open", path);
        return false;
    }
    int result;
    do {
        // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of waiting for the other
        // process.
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result < 0 && errno == EINTR);
    if (result != 0) {
        why = errno == EWOULDBLOCK ? "another airlog-ship holds " + path : system_error("cannot lock", path);
        ::close(fd);
        return false;
    }
    // The descriptor is kept open because closing it would release the lock.
    locks_.push_back(fd);
    return true;
}

// A caller tells the cases apart by both results: text, nothing with an empty `why` for a missing
// file, nothing with a reason for an error.
std::optional<std::string> StateFolder::read(const std::string& name, std::string& why) const {
    why.clear();
    const std::string path = path_ + "/" + name;
    const int fd = open_retrying(path.c_str(), O_RDONLY);
    if (fd < 0) {
        if (errno != ENOENT) why = system_error("cannot open", path);
        return std::nullopt;
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = system_error("cannot read", path);
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > (1 << 16)) break;  // no state is this long: parsing will refuse it
    }
    ::close(fd);
    return text;
}

std::optional<std::string> StateFolder::replace(const std::string& name, const std::string& text) const {
    const std::string path = path_ + "/" + name;
    // The temporary file lies in the same folder, since a rename is atomic only within one file
    // system.
    const std::string temporary = path + ".new";
    // O_TRUNC clears a temporary file that an earlier crash left behind.
    const int fd = open_retrying(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return system_error("cannot create", temporary);
    // The content is synced before the rename; otherwise a crash could leave the new name on a
    // file whose data never reached the disk.
    if (!write_all(fd, text) || sync_retrying(fd) != 0) {
        // The message is built first, as close and unlink may change errno.
        const std::string why = system_error("cannot write", temporary);
        ::close(fd);
        ::unlink(temporary.c_str());
        return why;
    }
    // Some file systems report a failed write only at close, so the rename waits for its result.
    if (::close(fd) != 0) {
        const std::string why = system_error("cannot write", temporary);
        ::unlink(temporary.c_str());
        return why;
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const std::string why = system_error("cannot rename to", path);
        ::unlink(temporary.c_str());
        return why;
    }
    // The rename itself is durable only once the folder is synced.
    if (sync_retrying(fd_) != 0) return system_error("cannot sync the folder", path_);
    return std::nullopt;
}

}  // namespace airlog::ship
