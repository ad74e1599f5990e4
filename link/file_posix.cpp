// The log file operations on POSIX descriptors. The last file error is the
// system's errno. Files have no hidden or system attribute here and opens no
// sharing restriction: every entry that is not a directory counts as a file.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <locale.h>
#include <string.h>

#include "link/file_access.hpp"

namespace airlog::link {
namespace {

std::uint32_t g_last_error = 0;

void record(int error) { g_last_error = static_cast<std::uint32_t>(error); }

// The one place where a call interrupted by a signal is made again.
template <typename Call>
auto retry_interrupted(Call call) {
    for (;;) {
        auto result = call();
        if (result != -1 || errno != EINTR) return result;
    }
}

// A name with a NUL byte inside cannot reach the system intact.
bool path_of(std::string_view name, std::string& path) {
    if (name.find('\0') != std::string_view::npos) return false;
    path.assign(name);
    return true;
}

// * matches any run of characters, ? any one; everything else itself.
bool matches(std::string_view pattern, std::string_view name) {
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t star = std::string_view::npos;
    std::size_t resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool is_directory(const std::string& path) {
    struct stat info {};
    // A link whose target is gone is an entry all the same, and not a directory.
    if (::stat(path.c_str(), &info) != 0) return false;
    return S_ISDIR(info.st_mode);
}

// Descriptors 0 to 2 are the standard streams: a file never gets one, even
// when the program was started with one of them closed.
int above_standard_streams(int fd) {
    if (fd < 0 || fd > 2) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return moved;
}

FileHandle open_file(std::string_view name, int flags, mode_t permissions) {
    std::string path;
    if (!path_of(name, path)) {
        record(EINVAL);
        return kNoFile;
    }
    // Non-blocking for the open only: a FIFO of the log's name without a
    // reader would otherwise hold the program up for good.
    int fd = retry_interrupted([&] { return ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, permissions); });
    fd = above_standard_streams(fd);
    if (fd < 0) {
        record(errno);
        return kNoFile;
    }
    const int status = ::fcntl(fd, F_GETFL);
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        record(errno);
        ::close(fd);
        return kNoFile;
    }
    // A directory can be opened for reading here; as a log it must never be.
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(fd);
        record(EISDIR);
        return kNoFile;
    }
    record(0);
    return fd;
}

// Handles come from this layer; anything that is not a descriptor number
// (such as kNoFile) fails at once, as the system would for a bad descriptor.
bool descriptor_of(FileHandle handle, int& fd) {
    if (handle < 0 || handle > INT_MAX) {
        record(EBADF);
        return false;
    }
    fd = static_cast<int>(handle);
    return true;
}

// strerror_r comes in two forms: the XSI one fills the buffer and gives 0,
// the GNU one gives the text, which may be one of its own.
[[maybe_unused]] std::string described(int result, const char* buffer) {
    return result == 0 ? std::string(buffer) : std::string("Unknown error");
}
[[maybe_unused]] std::string described(const char* result, const char*) { return result; }

}  // namespace

bool file_exists(std::string_view name) {
    std::string path;
    if (name.empty() || !path_of(name, path)) {
        record(ENOENT);
        return false;
    }
    const std::size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string pattern = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string prefix = slash == std::string::npos ? "" : path.substr(0, slash + 1);

    DIR* listing = ::opendir(directory.c_str());
    if (listing == nullptr) {
        record(errno);
        return false;
    }
    bool found = false;
    while (!found) {
        const dirent* entry = ::readdir(listing);
        if (entry == nullptr) break;
        if (matches(pattern, entry->d_name)) found = !is_directory(prefix + entry->d_name);
    }
    ::closedir(listing);
    record(found ? 0 : ENOENT);
    return found;
}

FileHandle file_create(std::string_view name, int attributes) {
    // Of the attributes only read-only has a counterpart here: a new file
    // then gets no write permission.
    const mode_t permissions = (attributes & 1) != 0 ? 0444 : 0666;
    return open_file(name, O_RDWR | O_CREAT | O_TRUNC, permissions);
}

FileHandle file_open(std::string_view name, int mode, bool create_missing) {
    int flags = 0;
    switch (mode & 3) {
    case 0: flags = O_RDONLY; break;
    case 1: flags = O_WRONLY; break;
    default: flags = O_RDWR; break;
    }
    if (create_missing) flags |= O_CREAT;
    return open_file(name, flags, 0666);
}

std::int64_t file_seek(FileHandle handle, std::int64_t offset, int origin) {
    int fd = -1;
    if (!descriptor_of(handle, fd)) return 0;
    off_t moved = -1;
    if (origin < 0 || origin > 2) {
        errno = EINVAL;
    } else {
        // A position before the start of the file is refused by the system
        // itself, without moving: the recorded error is then EINVAL.
        constexpr int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
        moved = ::lseek(fd, static_cast<off_t>(offset), kWhence[origin]);
    }
    if (moved >= 0) {
        record(0);
        return static_cast<std::int64_t>(moved);
    }
    record(errno);
    const off_t here = ::lseek(fd, 0, SEEK_CUR);
    return here < 0 ? 0 : static_cast<std::int64_t>(here);
}

std::int64_t file_write(FileHandle handle, std::string_view text) {
    int fd = -1;
    if (!descriptor_of(handle, fd)) return 0;
    if (text.empty()) {
        const off_t here = ::lseek(fd, 0, SEEK_CUR);
        if (here < 0 || retry_interrupted([&] { return ::ftruncate(fd, here); }) != 0) {
            record(errno);
            return 0;
        }
        record(0);
        return 0;
    }
    // A write cut short (the disk filling up) is carried on with the rest, so
    // that the call that fails tells why: a short count alone has no reason.
    std::int64_t total = 0;
    while (!text.empty()) {
        const ssize_t written = retry_interrupted([&] { return ::write(fd, text.data(), text.size()); });
        if (written < 0) {
            record(errno);
            return total;
        }
        if (written == 0) {
            record(EIO);
            return total;
        }
        total += written;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    record(0);
    return total;
}

bool file_sync(FileHandle handle) {
    int fd = -1;
    if (!descriptor_of(handle, fd)) return false;
#ifdef F_FULLFSYNC
    // On macOS a plain fsync leaves the data in the drive's own cache.
    if (::fcntl(fd, F_FULLFSYNC) == 0) {
        record(0);
        return true;
    }
#endif
    if (retry_interrupted([&] { return ::fsync(fd); }) == 0 || errno == EINVAL || errno == ENOTSUP) {
        // EINVAL and ENOTSUP: a file of a kind that has nothing to sync.
        record(0);
        return true;
    }
    record(errno);
    return false;
}

bool file_close(FileHandle handle) {
    int fd = -1;
    if (!descriptor_of(handle, fd)) return false;
    // Not retried: after an interrupted close the descriptor is gone all the
    // same, and closing it again could close another file.
    if (::close(fd) != 0) {
        record(errno);
        return false;
    }
    record(0);
    return true;
}

FileHandle file_open_append(std::string_view name, bool& created) {
    created = false;
    // Opened without O_CREAT first, so that a log made here is known to be
    // new (its folder then needs a sync); O_EXCL settles a race with another
    // program that makes it at the same moment.
    FileHandle handle = open_file(name, O_RDWR | O_APPEND, 0666);
    if (handle != kNoFile || g_last_error != ENOENT) return handle;
    handle = open_file(name, O_RDWR | O_APPEND | O_CREAT | O_EXCL, 0666);
    if (handle != kNoFile) {
        created = true;
        return handle;
    }
    return g_last_error == EEXIST ? open_file(name, O_RDWR | O_APPEND, 0666) : kNoFile;
}

std::int64_t file_read_at(FileHandle handle, std::int64_t offset, char* buffer, std::size_t count) {
    int fd = -1;
    if (!descriptor_of(handle, fd)) return -1;
    const ssize_t got = retry_interrupted([&] { return ::pread(fd, buffer, count, static_cast<off_t>(offset)); });
    record(got < 0 ? errno : 0);
    return got;
}

bool file_truncate(FileHandle handle, std::int64_t length) {
    int fd = -1;
    if (!descriptor_of(handle, fd)) return false;
    if (retry_interrupted([&] { return ::ftruncate(fd, static_cast<off_t>(length)); }) != 0) {
        record(errno);
        return false;
    }
    record(0);
    return true;
}

bool file_sync_folder(std::string_view name) {
    std::string path;
    if (!path_of(name, path)) {
        record(EINVAL);
        return false;
    }
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = retry_interrupted([&] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (fd < 0) {
        record(errno);
        return false;
    }
    const bool synced = retry_interrupted([&] { return ::fsync(fd); }) == 0 || errno == EINVAL || errno == ENOTSUP;
    record(synced ? 0 : errno);
    ::close(fd);
    return synced;
}

std::uint32_t file_last_error() { return g_last_error; }

WorkingFolder::WorkingFolder() {
    char buffer[PATH_MAX];
    if (::getcwd(buffer, sizeof buffer) != nullptr) path_ = buffer;
}

bool WorkingFolder::go_back() {
    if (path_.empty()) return false;
    struct stat here {};
    struct stat there {};
    if (::stat(path_.c_str(), &there) != 0 || !S_ISDIR(there.st_mode)) return false;
    // A removed directory keeps no link; one that stands under the path is
    // the working directory only when it is the same one.
    const bool gone = ::stat(".", &here) != 0 || here.st_nlink == 0 || here.st_dev != there.st_dev ||
                      here.st_ino != there.st_ino;
    return gone && ::chdir(path_.c_str()) == 0;
}

namespace {

// An exclusive lock on the whole of a file or directory, without waiting.
DirectoryClaim::Outcome lock(int fd, std::intptr_t& token) {
    if (retry_interrupted([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
        const bool taken = errno == EWOULDBLOCK || errno == EAGAIN;
        ::close(fd);
        return taken ? DirectoryClaim::Outcome::held_elsewhere : DirectoryClaim::Outcome::unavailable;
    }
    token = fd;
    return DirectoryClaim::Outcome::held;
}

// The log opened for its lock: read-only, so that it is never changed here;
// created only when `create` says so.
int open_for_lock(std::string_view name, bool create) {
    std::string path;
    if (name.empty() || !path_of(name, path)) return -1;
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (create ? O_CREAT : 0);
    const int fd = above_standard_streams(retry_interrupted([&] { return ::open(path.c_str(), flags, 0666); }));
    struct stat info {};
    if (fd >= 0 && (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

DirectoryClaim::~DirectoryClaim() {
    // The locks go with the descriptors.
    if (token_ >= 0) ::close(static_cast<int>(token_));
    uncover();
}

DirectoryClaim::Outcome DirectoryClaim::take(std::string_view log_name) {
    if (token_ >= 0 || log_token_ >= 0) return Outcome::held;
    const Outcome folder = take_folder();
    if (folder == Outcome::held_elsewhere) return folder;
    // And one on the log, which a copy that cannot lock the directory takes
    // as its claim.
    const int log = open_for_lock(log_name, folder == Outcome::unavailable);
    const Outcome on_log = log >= 0 ? lock(log, log_token_) : Outcome::unavailable;
    if (on_log == Outcome::held_elsewhere) {
        if (token_ >= 0) ::close(static_cast<int>(token_));
        token_ = -1;
        return on_log;
    }
    return folder == Outcome::held ? folder : on_log;
}

DirectoryClaim::Outcome DirectoryClaim::take_folder() {
    // A lock on the directory itself: nothing is written, and the system
    // drops the lock when the process ends, however it ends.
    const int fd = above_standard_streams(
        retry_interrupted([] { return ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    return fd >= 0 ? lock(fd, token_) : Outcome::unavailable;
}

void DirectoryClaim::cover(std::string_view log_name) {
    if (token_ < 0 && log_token_ < 0) return;  // no claim to add to
    uncover();
    const int log = open_for_lock(log_name, false);
    if (log >= 0) lock(log, log_token_);
}

void DirectoryClaim::uncover() {
    if (log_token_ >= 0) ::close(static_cast<int>(log_token_));
    log_token_ = -1;
}

std::string file_error_text(std::uint32_t error) {
    // The texts of the C locale, whatever locale the program runs in, so that
    // a report reads the same everywhere.
    static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", locale_t{});
    if (c_locale == locale_t{}) return "Error " + std::to_string(error);
    const locale_t previous = ::uselocale(c_locale);
    char text[256] = {};
    std::string result;
    if (error > static_cast<std::uint32_t>(INT_MAX)) {
        result = "Unknown error " + std::to_string(error);
    } else {
        result = described(::strerror_r(static_cast<int>(error), text, sizeof text), text);
    }
    ::uselocale(previous);
    return result;
}

}  // namespace airlog::link
