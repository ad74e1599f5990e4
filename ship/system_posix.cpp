/*
 * Turns poll() and a few identity calls into plain values, so that a failed or interrupted wait
 * looks to the caller like one that timed out.
 */
#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include "ship/system.hpp"

namespace airlog::ship {

std::vector<bool> wait_ready(const std::vector<Waited>& fds, int timeout_ms) {
    std::vector<pollfd> polled;
    for (const Waited& w : fds)
        polled.push_back(pollfd{w.fd, static_cast<short>(POLLIN | (w.write ? POLLOUT : 0)), 0});
    // An interrupted wait counts as a wait cut short: the caller looks again.
    const int result = ::poll(polled.data(), static_cast<nfds_t>(polled.size()), timeout_ms);
    std::vector<bool> ready(fds.size(), false);
    if (result <= 0) return ready;
    // poll() reports a hang-up or an error without being asked; both count as ready so that the
    // caller's next read meets them.
    for (std::size_t i = 0; i < polled.size(); ++i) ready[i] = (polled[i].revents & (POLLIN | POLLOUT | POLLHUP | POLLERR)) != 0;
    return ready;
}

bool is_root() { return ::geteuid() == 0; }

std::string host_name() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return "host";
    return name;
}

int process_id() { return static_cast<int>(::getpid()); }

}  // namespace airlog::ship
