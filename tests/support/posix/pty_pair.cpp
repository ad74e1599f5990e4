/*
 * Opens a pseudo-terminal pair, feeds bytes to its slave through the master, and separately
 * overrides an environment variable for an object's lifetime. The pair keeps both ends open
 * because sending writes to the master while the count of unread bytes is asked of the slave.
 * Sending therefore has to come before the hang-up, which closes the master.
 */
#include "support/posix/pty_pair.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace airlog::testing {
namespace {

// Reads errno, so it must be called before anything else can change it.
[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

}  // namespace

PtyPair::PtyPair() {
    master_fd_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_fd_ < 0) fail("posix_openpt");
    ::fcntl(master_fd_, F_SETFD, FD_CLOEXEC);
    ::fcntl(master_fd_, F_SETFL, ::fcntl(master_fd_, F_GETFL) | O_NONBLOCK);
    const char* name = nullptr;
    if (::grantpt(master_fd_) != 0 || ::unlockpt(master_fd_) != 0 || (name = ::ptsname(master_fd_)) == nullptr) {
        // Saved first because close may overwrite errno. The master is closed by hand here, as the
        // destructor does not run when a constructor throws.
        const int error = errno;
        ::close(master_fd_);
        throw std::system_error(error, std::generic_category(), "pseudo-terminal slave");
    }
    slave_path_ = name;
    slave_fd_ = ::open(slave_path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_fd_ < 0) {
        const int error = errno;
        ::close(master_fd_);
        throw std::system_error(error, std::generic_category(), "open " + slave_path_);
    }
}

PtyPair::~PtyPair() {
    if (slave_fd_ >= 0) ::close(slave_fd_);
    hang_up();
}

void PtyPair::send(std::string_view bytes, std::chrono::milliseconds wait) {
    using Clock = std::chrono::steady_clock;
    const int before = waiting();
    // The master is non-blocking: once nobody reads the slave its queue
    // fills, and a blocking write would never come back.
    const auto write_deadline = Clock::now() + kSendLimit;
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::write(master_fd_, bytes.data() + sent, bytes.size() - sent);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) fail("write to pseudo-terminal");
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(write_deadline - Clock::now());
        if (left <= std::chrono::milliseconds(0)) {
            throw std::system_error(ETIMEDOUT, std::generic_category(), "write to pseudo-terminal: nobody reads");
        }
        // Waits at most 50 ms per round, then tries the write again and checks the deadline anew.
        pollfd entry{master_fd_, POLLOUT, 0};
        ::poll(&entry, 1, static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 50)));
    }
    // The pair hands bytes to the slave's queue asynchronously.
    const auto deadline = Clock::now() + wait;
    // With 2 bytes unread before and 3 sent, the loop waits for 5. If a reader takes some
    // meanwhile, the count may never get there and the wait runs to its deadline; a wait of 0 ms
    // does not sleep at all.
    const int expected = before + static_cast<int>(bytes.size());
    while (waiting() < expected && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

int PtyPair::waiting() const {
    int count = 0;
    if (::ioctl(slave_fd_, FIONREAD, &count) != 0) return 0;
    return count;
}

void PtyPair::hang_up() {
    if (master_fd_ >= 0) ::close(master_fd_);
    // Makes a second call, or the destructor after an explicit hang-up, do nothing.
    master_fd_ = -1;
}

ScopedPortDevice::ScopedPortDevice(int port, const std::string& device)
    : name_("AIRLOG_COM" + std::to_string(port)) {
    // Stays empty if the variable was not set, so the destructor removes it instead of restoring a
    // value.
    if (const char* old = std::getenv(name_.c_str())) previous_ = old;
    ::setenv(name_.c_str(), device.c_str(), 1);
}

ScopedPortDevice::~ScopedPortDevice() {
    if (previous_)
        ::setenv(name_.c_str(), previous_->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

}  // namespace airlog::testing
