#include <sys/stat.h>

#include <cstdio>

#include "plot/file_system.hpp"

namespace airlog::plot {

// File names are bytes here, given to the system as they are.
std::FILE* open_file(const std::string& name, const char* mode) { return std::fopen(name.c_str(), mode); }

bool remove_file(const std::string& name) { return std::remove(name.c_str()) == 0; }

bool same_file(const std::string& first, const std::string& second) {
    struct stat a {};
    struct stat b {};
    return ::stat(first.c_str(), &a) == 0 && ::stat(second.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

}  // namespace airlog::plot
