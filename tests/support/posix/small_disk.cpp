/*
 * Mounts a size-limited tmpfs on a fresh directory and fills it up; a failed step leaves its
 * reason in refusal_, and the destructor undoes just the steps that succeeded.
 */
#include "support/posix/small_disk.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace airlog::testing {

SmallDisk::SmallDisk(std::size_t bytes) {
    char pattern[] = "/tmp/airlog-disk-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        refusal_ = std::string("mkdtemp: ") + std::strerror(errno);
        return;
    }
    // Set before the mount is tried, so that the destructor removes the directory even when
    // mounting is refused.
    path_ = pattern;
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        refusal_ = std::string("mount tmpfs: ") + std::strerror(errno);
        return;
    }
    mounted_ = true;
}

SmallDisk::~SmallDisk() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    if (!path_.empty()) ::rmdir(path_.c_str());
}

std::string SmallDisk::fill(const std::string& name) const {
    const std::string file = path_ + "/" + name;
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return file;
    // Large pieces first, then single bytes for the last partial page.
    std::vector<char> block(4096, 'x');
    // The piece halves from 4096 down to 1, and 1 / 2 = 0 ends the loop. A short or failed write
    // moves on to the next size.
    for (std::size_t piece = block.size(); piece > 0; piece /= 2)
        while (::write(fd, block.data(), piece) == static_cast<ssize_t>(piece)) {
        }
    ::close(fd);
    return file;
}

}  // namespace airlog::testing
