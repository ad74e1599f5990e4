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

/// What a name reaches: nothing, a regular file, or anything else (a
/// device, a pipe, a folder).
enum class FileKind { absent, regular, other };
FileKind file_kind(const std::string& name);

/// The file a symbolic link leads to, followed to its end; the name itself
/// when it is no link (or on a system without them).
std::string link_target(const std::string& name);

/// Puts the file `from` in the place of `to` in one step, replacing what
/// was there; false (errno set) when it cannot.
bool replace_file(const std::string& from, const std::string& to);

/// True when both names reach one file that exists.
bool same_file(const std::string& first, const std::string& second);

}  // namespace airlog::plot
