// Wakes airlog-ship when something happens in the logs' folders, so that it
// waits without using the processor. Where the system cannot tell (a network
// file system, a folder that does not exist yet), the slow poll of the main
// loop finds the change instead.
#pragma once

#include <string>
#include <vector>

namespace airlog::ship {

class FolderWatch {
public:
    FolderWatch();
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    /// Watches the folder for files written, made, removed or renamed in
    /// it; false when it cannot (no such folder yet: try again later).
    bool add(const std::string& folder);
    /// The descriptor that becomes readable on a change, or -1.
    int fd() const { return fd_; }
    /// Takes the changes that have come; true when there were any.
    bool drain();

private:
    int fd_ = -1;
    std::vector<std::string> folders_;
};

}  // namespace airlog::ship
