// Systems without inotify: no folder watch; the main loop's slow poll finds
// every change.
#include "ship/watch.hpp"

namespace airlog::ship {

FolderWatch::FolderWatch() = default;
FolderWatch::~FolderWatch() = default;
bool FolderWatch::add(const std::string&) { return false; }
bool FolderWatch::drain() { return false; }

}  // namespace airlog::ship
