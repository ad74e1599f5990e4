// The folder watch through inotify.
#include <errno.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>

#include "ship/watch.hpp"

namespace airlog::ship {

// Non-blocking, because drain() reads until nothing is left and would otherwise hang on its last
// read.
FolderWatch::FolderWatch() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

FolderWatch::~FolderWatch() {
    if (fd_ >= 0) ::close(fd_);
}

bool FolderWatch::add(const std::string& folder) {
    if (fd_ < 0) return false;
    // A folder already listed costs no system call, so add() can be repeated on each slow poll.
    if (std::find(folders_.begin(), folders_.end(), folder) != folders_.end()) return true;
    const int watch = inotify_add_watch(fd_, folder.c_str(),
                                        IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                            IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF);
    // A folder that failed is not listed, so a later call tries it again.
    if (watch < 0) return false;
    folders_.push_back(folder);
    return true;
}

bool FolderWatch::drain() {
    if (fd_ < 0) return false;
    bool any = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        any = true;
        // A folder removed or moved away must be watched again once it is
        // back: the slow poll adds it.
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // The event names a watch, not a folder, so the whole list is dropped; adding a folder
            // that is still watched merely renews its watch.
            if (event->mask & IN_IGNORED) folders_.clear();
            // Events vary in length: `len` counts the name bytes, padding included, after the
            // fixed part.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return any;
}

}  // namespace airlog::ship
