// The few other things airlog-ship asks of the system.
#pragma once

#include <string>
#include <vector>

namespace airlog::ship {

/// A descriptor to wait on (one below 0 is left out): until it is readable,
/// or with `write` until it is readable or writable.
struct Waited {
    int fd;
    bool write = false;
};

/// Waits until one of the descriptors is ready, or `timeout_ms` has passed;
/// gives which were.
std::vector<bool> wait_ready(const std::vector<Waited>& fds, int timeout_ms);

bool is_root();
/// The machine's name, for the client id.
std::string host_name();
int process_id();

}  // namespace airlog::ship
