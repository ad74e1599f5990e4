// The files of airlog-plot, named in UTF-8 on every system: the platform
// layer (file_posix.cpp, file_win32.cpp) gives each name to the system in
// the system's own form, so that a name in any script reaches its file.
#pragma once

#include <cstdio>
#include <string>

namespace airlog::plot {

/// Opens the file as std::fopen does with the same mode; on failure gives
/// null with errno set.
std::FILE* open_file(const std::string& name, const char* mode);

/// Removes the file; false when it cannot.
bool remove_file(const std::string& name);

/// True when both names reach one file that exists.
bool same_file(const std::string& first, const std::string& second);

}  // namespace airlog::plot
