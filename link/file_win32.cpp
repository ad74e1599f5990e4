#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "common/cp437.hpp"
#include "link/file_access.hpp"
#include "link/system_text.hpp"

namespace airlog::link {
namespace {

// The handles of the open files. A file's handle number is its slot plus 3,
// so that it never names a standard stream.
constexpr FileHandle kFirstHandleNumber = 3;
std::vector<HANDLE> open_files;

std::uint32_t last_error = 0;

// What a seek to a negative offset from the start records.
constexpr DWORD kNegativeSeek = ERROR_SEEK;  // 25

void record_error(DWORD error) {
    // Replacing a hidden or system file, or one the user may not touch, fails
    // with these numbers; callers see them as a refused access.
    last_error = (error == ERROR_ALREADY_EXISTS || error == ERROR_PRIVILEGE_NOT_HELD) ? ERROR_ACCESS_DENIED : error;
}

void record_outcome(bool ok) { record_error(ok ? 0 : GetLastError()); }

FileHandle add_file(HANDLE handle) {
    for (std::size_t i = 0; i < open_files.size(); ++i) {
        if (open_files[i] == INVALID_HANDLE_VALUE) {
            open_files[i] = handle;
            return kFirstHandleNumber + static_cast<FileHandle>(i);
        }
    }
    open_files.push_back(handle);
    return kFirstHandleNumber + static_cast<FileHandle>(open_files.size() - 1);
}

std::optional<std::size_t> slot_of(FileHandle handle) {
    if (handle < kFirstHandleNumber) return std::nullopt;
    const auto slot = static_cast<std::size_t>(handle - kFirstHandleNumber);
    if (slot >= open_files.size() || open_files[slot] == INVALID_HANDLE_VALUE) return std::nullopt;
    return slot;
}

// A handle that names no open file (-1 among them) is passed on as the null
// handle, so the call fails with the system's own error.
HANDLE system_handle(FileHandle handle) {
    const auto slot = slot_of(handle);
    return slot ? open_files[*slot] : nullptr;
}

// The wide form of a code page 437 name; none for a name holding a NUL,
// which the system would cut short and so open another file.
std::optional<std::wstring> wide_name(std::string_view name) {
    std::wstring wide;
    wide.reserve(name.size());
    for (char c : name) {
        if (c == '\0') return std::nullopt;
        wide += static_cast<wchar_t>(cp437_to_unicode(static_cast<std::uint8_t>(c)));
    }
    return wide;
}

FileHandle open_named(std::string_view name, DWORD access, DWORD share, DWORD creation, DWORD flags) {
    const auto wide = wide_name(name);
    if (!wide) {
        record_error(ERROR_INVALID_NAME);
        return kNoFile;
    }
    const HANDLE handle = CreateFileW(wide->c_str(), access, share, nullptr, creation, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        record_error(GetLastError());
        return kNoFile;
    }
    record_error(0);
    return add_file(handle);
}

// The position where the file stands, or 0 when it cannot be asked.
std::int64_t current_position(HANDLE handle) {
    LONG high = 0;
    SetLastError(NO_ERROR);
    const DWORD low = SetFilePointer(handle, 0, &high, FILE_CURRENT);
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return 0;
    return (static_cast<std::int64_t>(high) << 32) | low;
}

}  // namespace

bool file_exists(std::string_view name) {
    const auto wide = wide_name(name);
    if (!wide) {
        record_error(ERROR_INVALID_NAME);
        return false;
    }
    WIN32_FIND_DATAW entry;
    const HANDLE search = FindFirstFileW(wide->c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) {
        record_error(GetLastError());
        return false;
    }
    constexpr DWORD kPassedOver = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    bool found = false;
    do {
        found = (entry.dwFileAttributes & kPassedOver) == 0;
    } while (!found && FindNextFileW(search, &entry));
    record_error(found ? 0 : GetLastError());
    FindClose(search);
    return found;
}

FileHandle file_create(std::string_view name, int attributes) {
    const DWORD flags = attributes == 0 ? FILE_ATTRIBUTE_NORMAL
                                        : (static_cast<DWORD>(attributes) & 7) | FILE_ATTRIBUTE_ARCHIVE;
    return open_named(name, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS, flags);
}

FileHandle file_open(std::string_view name, int mode, bool create_missing) {
    DWORD access = GENERIC_READ;
    switch (mode & 3) {
        case 1: access = GENERIC_WRITE; break;
        case 2: access = GENERIC_READ | GENERIC_WRITE; break;
        default: break;
    }
    // Bits 4 to 6: 1 denies others everything, 2 writing, 3 reading; any
    // other value lets them read and write.
    DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    switch ((mode >> 4) & 7) {
        case 1: share = 0; break;
        case 2: share = FILE_SHARE_READ; break;
        case 3: share = FILE_SHARE_WRITE; break;
        default: break;
    }
    return open_named(name, access, share, create_missing ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
}

std::int64_t file_seek(FileHandle handle, std::int64_t offset, int origin) {
    const HANDLE file = system_handle(handle);
    if (origin == 0 && offset < 0) {
        record_error(kNegativeSeek);
        return current_position(file);
    }
    LONG high = static_cast<LONG>(offset >> 32);
    SetLastError(NO_ERROR);
    const DWORD low = SetFilePointer(file, static_cast<LONG>(offset & 0xFFFFFFFF), &high, static_cast<DWORD>(origin));
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) {
        record_error(GetLastError());
        return current_position(file);
    }
    record_error(0);
    return (static_cast<std::int64_t>(high) << 32) | low;
}

std::int64_t file_write(FileHandle handle, std::string_view text) {
    const HANDLE file = system_handle(handle);
    if (text.empty()) {
        record_outcome(SetEndOfFile(file) != 0);
        return 0;
    }
    // WriteFile counts in 32 bits: a larger text goes in pieces. A write that
    // the system takes only in part (the disk filling up: it then reports
    // success with a short count) is carried on with the rest, so that the
    // write that fails tells why.
    constexpr std::size_t kLargestWrite = 0x40000000;
    std::int64_t total = 0;
    while (!text.empty()) {
        const auto count = static_cast<DWORD>(std::min(text.size(), kLargestWrite));
        DWORD written = 0;
        if (!WriteFile(file, text.data(), count, &written, nullptr)) {
            record_error(GetLastError());
            return total;
        }
        if (written == 0) {
            // Taken without a word, yet nothing written: going on would
            // never end.
            record_error(ERROR_WRITE_FAULT);
            return total;
        }
        total += written;
        text.remove_prefix(written);
    }
    record_error(0);
    return total;
}

bool file_sync(FileHandle handle) {
    const HANDLE file = system_handle(handle);
    if (FlushFileBuffers(file)) {
        record_error(0);
        return true;
    }
    const DWORD error = GetLastError();
    // A console, a device such as NUL, or a pipe keeps nothing to flush, and
    // the system refuses to flush some of them.
    const DWORD kind = GetFileType(file);
    if (kind == FILE_TYPE_CHAR || kind == FILE_TYPE_PIPE) {
        record_error(0);
        return true;
    }
    record_error(error);
    return false;
}

bool file_close(FileHandle handle) {
    const auto slot = slot_of(handle);
    HANDLE file = nullptr;
    if (slot) {
        file = open_files[*slot];
        open_files[*slot] = INVALID_HANDLE_VALUE;
    }
    const bool ok = CloseHandle(file) != 0;
    record_outcome(ok);
    return ok;
}

FileHandle file_open_append(std::string_view name, bool& created) {
    created = false;
    // Appending access without the right to write at a position: every write
    // lands at the end of the file as it is then. Reading, for the last byte.
    constexpr DWORD kAccess = FILE_APPEND_DATA | FILE_READ_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
    const FileHandle handle =
        open_named(name, kAccess, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL);
    // OPEN_ALWAYS tells an existing file by this number; it is no failure.
    if (handle != kNoFile) created = GetLastError() != ERROR_ALREADY_EXISTS;
    record_error(handle != kNoFile ? 0 : last_error);
    return handle;
}

std::int64_t file_read_at(FileHandle handle, std::int64_t offset, char* buffer, std::size_t count) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    const DWORD asked = static_cast<DWORD>(std::min<std::size_t>(count, 0x40000000));
    if (!ReadFile(system_handle(handle), buffer, asked, &got, &at)) {
        const DWORD error = GetLastError();
        // Reading at or past the end is an empty read, as elsewhere.
        if (error == ERROR_HANDLE_EOF) {
            record_error(0);
            return 0;
        }
        record_error(error);
        return -1;
    }
    record_error(0);
    return got;
}

bool file_truncate(FileHandle handle, std::int64_t length) {
    // A handle that may only append cannot cut the file: a second one to the
    // same file, with the right to write, does it.
    const HANDLE writer = ReOpenFile(system_handle(handle), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, 0);
    if (writer == INVALID_HANDLE_VALUE) {
        record_error(GetLastError());
        return false;
    }
    LARGE_INTEGER position;
    position.QuadPart = length;
    const bool ok = SetFilePointerEx(writer, position, nullptr, FILE_BEGIN) && SetEndOfFile(writer);
    record_outcome(ok);
    CloseHandle(writer);
    return ok;
}

bool file_sync_folder(std::string_view) {
    // Nothing more to do here: the file system keeps a new file's folder
    // entry with the file's own records, which the file's flush puts on the
    // disk, and a folder cannot be flushed on its own.
    record_error(0);
    return true;
}

std::uint32_t file_last_error() { return last_error; }

namespace {

// The working directory's name as the system knows it: the final path of
// the directory itself (links and short names resolved, the case as it is
// stored), else its full path, without the "\\?\" prefix. Empty when
// neither can be had.
std::wstring directory_name() {
    std::wstring name;
    const HANDLE directory = CreateFileW(L".", FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (directory != INVALID_HANDLE_VALUE) {
        const DWORD length = GetFinalPathNameByHandleW(directory, nullptr, 0, FILE_NAME_NORMALIZED);
        if (length > 0) {
            name.resize(length);
            const DWORD got = GetFinalPathNameByHandleW(directory, name.data(), length, FILE_NAME_NORMALIZED);
            name.resize(got < length ? got : 0);
        }
        CloseHandle(directory);
    }
    if (name.empty()) {
        const DWORD length = GetFullPathNameW(L".", 0, nullptr, nullptr);
        if (length == 0) return name;
        name.resize(length);
        const DWORD got = GetFullPathNameW(L".", length, name.data(), nullptr);
        name.resize(got < length ? got : 0);
    }
    if (name.rfind(L"\\\\?\\UNC\\", 0) == 0) {
        name.replace(0, 8, L"\\\\");
    } else if (name.rfind(L"\\\\?\\", 0) == 0) {
        name.erase(0, 4);
    }
    if (name.size() > 3 && name.back() == L'\\') name.pop_back();
    return name;
}

// The name in capitals, as the file system compares names; unchanged where
// the system cannot map it.
std::wstring folded(const std::wstring& name) {
    if (name.empty()) return name;
    const int size = static_cast<int>(name.size());
    std::wstring upper(name.size(), L'\0');
    const int got = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, name.c_str(), size, upper.data(), size,
                                  nullptr, nullptr, 0);
    return got == size ? upper : name;
}

// 128 bits of the name, as two 64-bit hashes of its code units, in hex: a
// name of any length gives an object name well inside the system's limit.
std::wstring hashed(const std::wstring& name) {
    std::uint64_t first = 0xcbf29ce484222325ULL;   // FNV-1a
    std::uint64_t second = 0x9e3779b97f4a7c15ULL;  // a multiply-rotate mix
    for (const wchar_t unit : name) {
        first = (first ^ static_cast<std::uint16_t>(unit)) * 0x100000001b3ULL;
        second = (second + static_cast<std::uint16_t>(unit)) * 0xff51afd7ed558ccdULL;
        second = (second << 31) | (second >> 33);
    }
    static constexpr wchar_t kDigits[] = L"0123456789abcdef";
    std::wstring text;
    for (const std::uint64_t part : {first, second})
        for (int shift = 60; shift >= 0; shift -= 4) text += kDigits[(part >> shift) & 0xF];
    return text;
}

// Whether a mutex of this name is there, this process's or another's (one
// that its owner's rights keep closed to this one counts).
bool exists(const std::wstring& name) {
    const HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
    if (mutex == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
    CloseHandle(mutex);
    return true;
}

// The identity of a directory: its volume and its number there.
bool directory_identity(const wchar_t* path, std::uint64_t& volume, std::uint64_t& index) {
    const HANDLE directory = CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (directory == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = GetFileInformationByHandle(directory, &info) &&
                    (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    CloseHandle(directory);
    volume = info.dwVolumeSerialNumber;
    index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return ok;
}

std::wstring to_wide(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
    return wide;
}

std::string to_utf8(const std::wstring& wide) {
    if (wide.empty()) return {};
    const int size = static_cast<int>(wide.size());
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    if (length > 0) WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), length, nullptr, nullptr);
    return utf8;
}

// The log opened for its lock: for reading only, so that it is never
// changed here, and shared in every way, so that it is never in the way of
// anyone else's use (this program's own creation of it aside).
HANDLE open_for_lock(std::string_view name, bool create) {
    const auto wide = wide_name(name);
    if (name.empty() || !wide) return INVALID_HANDLE_VALUE;
    const HANDLE log = CreateFileW(wide->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, create ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (log != INVALID_HANDLE_VALUE && GetFileType(log) != FILE_TYPE_DISK) {
        CloseHandle(log);
        return INVALID_HANDLE_VALUE;
    }
    return log;
}

// An exclusive lock on the file's last possible byte, without waiting: no
// read or write of the file ever reaches it.
DirectoryClaim::Outcome lock(HANDLE log, std::intptr_t& token) {
    OVERLAPPED far_end{};
    far_end.Offset = 0xFFFFFFFE;
    far_end.OffsetHigh = 0x7FFFFFFF;
    if (!LockFileEx(log, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &far_end)) {
        const DWORD error = GetLastError();
        CloseHandle(log);
        return error == ERROR_LOCK_VIOLATION ? DirectoryClaim::Outcome::held_elsewhere
                                             : DirectoryClaim::Outcome::unavailable;
    }
    token = reinterpret_cast<std::intptr_t>(log);
    return DirectoryClaim::Outcome::held;
}

}  // namespace

WorkingFolder::WorkingFolder() {
    const DWORD length = GetCurrentDirectoryW(0, nullptr);
    if (length == 0) return;
    std::wstring path(length, L'\0');
    const DWORD got = GetCurrentDirectoryW(length, path.data());
    path.resize(got < length ? got : 0);
    path_ = to_utf8(path);
}

bool WorkingFolder::go_back() {
    if (path_.empty()) return false;
    const std::wstring path = to_wide(path_);
    std::uint64_t there_volume = 0;
    std::uint64_t there_index = 0;
    if (!directory_identity(path.c_str(), there_volume, there_index)) return false;
    std::uint64_t here_volume = 0;
    std::uint64_t here_index = 0;
    const bool gone = !directory_identity(L".", here_volume, here_index) || here_volume != there_volume ||
                      here_index != there_index;
    return gone && SetCurrentDirectoryW(path.c_str());
}

DirectoryClaim::~DirectoryClaim() {
    if (token_ != -1) CloseHandle(reinterpret_cast<HANDLE>(token_));  // the last handle ends the object
    uncover();
}

DirectoryClaim::Outcome DirectoryClaim::take(std::string_view log_name) {
    if (token_ != -1 || log_token_ != -1) return Outcome::held;
    const Outcome folder = take_folder();
    if (folder == Outcome::held_elsewhere) return folder;
    // And a lock on the log, which a copy that cannot make the named object
    // takes as its claim.
    const HANDLE log = open_for_lock(log_name, folder == Outcome::unavailable);
    const Outcome on_log = log != INVALID_HANDLE_VALUE ? lock(log, log_token_) : Outcome::unavailable;
    if (on_log == Outcome::held_elsewhere) {
        if (token_ != -1) CloseHandle(reinterpret_cast<HANDLE>(token_));
        token_ = -1;
        return on_log;
    }
    return folder == Outcome::held ? folder : on_log;
}

void DirectoryClaim::cover(std::string_view log_name) {
    if (token_ == -1 && log_token_ == -1) return;  // no claim to add to
    uncover();
    const HANDLE log = open_for_lock(log_name, false);
    if (log != INVALID_HANDLE_VALUE) lock(log, log_token_);
}

void DirectoryClaim::uncover() {
    if (log_token_ != -1) CloseHandle(reinterpret_cast<HANDLE>(log_token_));
    log_token_ = -1;
}

DirectoryClaim::Outcome DirectoryClaim::take_folder() {
    // A named mutex for the directory: only its existence counts, so nobody
    // waits on it, nothing is written, and the system ends it with the last
    // handle, however the process holding that ends. "Global\" reaches the
    // programs of every session; a session that may not make global objects
    // falls back to its own namespace.
    const std::wstring directory = folded(directory_name());
    if (directory.empty()) return Outcome::unavailable;
    const std::wstring object = L"airlog-directory-" + hashed(directory);
    const std::wstring global_name = L"Global\\" + object;
    const std::wstring local_name = L"Local\\" + object;
    // A claim that fell back to the session's own namespace is a claim all
    // the same. (Asked first: in session 0 both names are one object.)
    if (exists(local_name)) return Outcome::held_elsewhere;
    for (const std::wstring* name_of : {&global_name, &local_name}) {
        const std::wstring& name = *name_of;
        SetLastError(NO_ERROR);
        const HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
        const DWORD error = GetLastError();
        if (mutex != nullptr) {
            // Also when this process holds it already, through another claim.
            if (error == ERROR_ALREADY_EXISTS) {
                CloseHandle(mutex);
                return Outcome::held_elsewhere;
            }
            token_ = reinterpret_cast<std::intptr_t>(mutex);
            return Outcome::held;
        }
        if (error != ERROR_ACCESS_DENIED) return Outcome::unavailable;
        // Refused: either the object is there but another user's, or this
        // session may not make it here. Only the first is a claim.
        if (exists(name)) return Outcome::held_elsewhere;
    }
    return Outcome::unavailable;
}

// In the user's language where Windows has the message in it, else in
// English; as one line of the code page that the screen shows.
std::string file_error_text(std::uint32_t error) {
    wchar_t text[512];
    constexpr DWORD kFlags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    DWORD length = FormatMessageW(kFlags, nullptr, error, 0, text, static_cast<DWORD>(std::size(text)), nullptr);
    if (length == 0)
        length = FormatMessageW(kFlags, nullptr, error, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), text,
                                static_cast<DWORD>(std::size(text)), nullptr);
    std::u16string message(length, u' ');
    for (DWORD i = 0; i < length; ++i) message[i] = static_cast<char16_t>(text[i]);
    return system_message_line(message);
}

}  // namespace airlog::link
