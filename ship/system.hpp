// The few other things airlog-ship asks of the system.
#pragma once

#include <string>
#include <vector>

namespace airlog::ship {

/// Waits until one of the descriptors (those below 0 are left out) is
/// readable, or `timeout_ms` has passed; gives which were readable.
std::vector<bool> wait_readable(const std::vector<int>& fds, int timeout_ms);

bool is_root();
/// The machine's name, for the client id.
std::string host_name();
int process_id();

}  // namespace airlog::ship
