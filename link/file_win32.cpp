#include <windows.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "common/cp437.hpp"
#include "link/file_access.hpp"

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
    // WriteFile counts in 32 bits: a larger text goes in pieces.
    constexpr std::size_t kLargestWrite = 0x40000000;
    std::int64_t total = 0;
    while (!text.empty()) {
        const auto count = static_cast<DWORD>(std::min(text.size(), kLargestWrite));
        DWORD written = 0;
        if (!WriteFile(file, text.data(), count, &written, nullptr)) {
            record_error(GetLastError());
            return 0;
        }
        total += written;
        if (written < count) break;
        text.remove_prefix(count);
    }
    record_error(0);
    return total;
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

std::uint32_t file_last_error() { return last_error; }

std::string file_error_text(std::uint32_t error) {
    char text[512];
    constexpr DWORD kFlags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    DWORD length = FormatMessageA(kFlags, nullptr, error, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), text,
                                  sizeof text, nullptr);
    if (length == 0) length = FormatMessageA(kFlags, nullptr, error, 0, text, sizeof text, nullptr);
    std::string message(text, length);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    return message;
}

}  // namespace airlog::link
