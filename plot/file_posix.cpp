/*
 * Works on files by name through POSIX and standard library calls, folding failures into plain
 * return values and keeping no state between calls.
 */
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "plot/file_system.hpp"

namespace airlog::plot {

// File names are bytes here, given to the system as they are.
std::FILE* open_file(const std::string& name, const char* mode) { return std::fopen(name.c_str(), mode); }

bool remove_file(const std::string& name) { return std::remove(name.c_str()) == 0; }

FileKind file_kind(const std::string& name) {
    struct stat status {};
    // stat follows links, so a link to a folder is other and a dangling one absent, as is any name
    // on which stat fails.
    if (::stat(name.c_str(), &status) != 0) return FileKind::absent;
    return S_ISREG(status.st_mode) ? FileKind::regular : FileKind::other;
}

std::string link_target(const std::string& name) {
    std::error_code error;
    if (!std::filesystem::is_symlink(name, error)) return name;
    const auto target = std::filesystem::weakly_canonical(name, error);
    return error ? name : target.string();
}

bool replace_file(const std::string& from, const std::string& to) { return std::rename(from.c_str(), to.c_str()) == 0; }

bool same_file(const std::string& first, const std::string& second) {
    struct stat a {};
    struct stat b {};
    // An inode number is unique only within its device, so both must match.
    return ::stat(first.c_str(), &a) == 0 && ::stat(second.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

}  // namespace airlog::plot
