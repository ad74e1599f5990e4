// A small file system of its own (a tmpfs), to fill up: the disk-full paths
// on a real disk. Mounting needs the privilege to mount; without it the disk
// is not mounted and the test skips. Linux only.
#pragma once

#include <cstddef>
#include <string>

namespace airlog::testing {

class SmallDisk {
public:
    /// Mounts a tmpfs of `bytes` on a new temporary directory.
    explicit SmallDisk(std::size_t bytes);
    /// Unmounts it (at once, even while files on it are open) and removes
    /// the directory.
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    /// Why it could not be mounted.
    const std::string& refusal() const { return refusal_; }
    const std::string& path() const { return path_; }

    /// Fills the disk with the file `name` on it until not one more byte
    /// fits. Gives the file's path.
    std::string fill(const std::string& name = "filler") const;

private:
    std::string path_;
    std::string refusal_;
    bool mounted_ = false;
};

}  // namespace airlog::testing
