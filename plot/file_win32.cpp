#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>

#include "plot/file_system.hpp"
#include "plot/utf16.hpp"

namespace airlog::plot {
namespace {

// The system's form of a UTF-8 name; none for one that is not UTF-8.
std::optional<std::wstring> wide(const std::string& name) {
    const auto utf16 = utf16_from_utf8(name);
    if (!utf16) return std::nullopt;
    return std::wstring(utf16->begin(), utf16->end());
}

// The volume and the index that name a file, whatever path reached it.
struct Identity {
    DWORD volume = 0;
    DWORD high = 0;
    DWORD low = 0;
};

std::optional<Identity> identity(const std::string& name) {
    const auto path = wide(name);
    if (!path) return std::nullopt;
    // No access asked: only the file's attributes are read, so a file that
    // another program holds open without sharing is still reached.
    const HANDLE file = CreateFileW(path->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool read = GetFileInformationByHandle(file, &info) != 0;
    CloseHandle(file);
    if (!read) return std::nullopt;
    return Identity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

}  // namespace

std::FILE* open_file(const std::string& name, const char* mode) {
    const auto path = wide(name);
    if (!path) {
        errno = EINVAL;
        return nullptr;
    }
    const std::string narrow_mode(mode);
    const std::wstring wide_mode(narrow_mode.begin(), narrow_mode.end());
    return _wfopen(path->c_str(), wide_mode.c_str());
}

bool remove_file(const std::string& name) {
    const auto path = wide(name);
    return path && DeleteFileW(path->c_str()) != 0;
}

FileKind file_kind(const std::string& name) {
    const auto path = wide(name);
    if (!path) return FileKind::absent;
    const DWORD attributes = GetFileAttributesW(path->c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        // A device such as NUL has no attributes but opens.
        const HANDLE file = CreateFileW(path->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                        nullptr);
        if (file == INVALID_HANDLE_VALUE) return FileKind::absent;
        CloseHandle(file);
        return FileKind::other;
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::other : FileKind::regular;
}

std::string link_target(const std::string& name) { return name; }

bool replace_file(const std::string& from, const std::string& to) {
    const auto source = wide(from);
    const auto target = wide(to);
    if (!source || !target) {
        errno = EINVAL;
        return false;
    }
    if (MoveFileExW(source->c_str(), target->c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0)
        return true;
    errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
    return false;
}

bool same_file(const std::string& first, const std::string& second) {
    const auto a = identity(first);
    const auto b = identity(second);
    return a && b && a->volume == b->volume && a->high == b->high && a->low == b->low;
}

}  // namespace airlog::plot
