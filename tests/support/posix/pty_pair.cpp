#include "support/posix/pty_pair.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace airlog::testing {
namespace {

[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

}  // namespace

PtyPair::PtyPair() {
    master_fd_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_fd_ < 0) fail("posix_openpt");
    ::fcntl(master_fd_, F_SETFD, FD_CLOEXEC);
    const char* name = nullptr;
    if (::grantpt(master_fd_) != 0 || ::unlockpt(master_fd_) != 0 || (name = ::ptsname(master_fd_)) == nullptr) {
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
    const int before = waiting();
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::write(master_fd_, bytes.data() + sent, bytes.size() - sent);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail("write to pseudo-terminal");
        sent += static_cast<std::size_t>(n);
    }
    // The pair hands bytes to the slave's queue asynchronously.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    const int expected = before + static_cast<int>(bytes.size());
    while (waiting() < expected && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

int PtyPair::waiting() const {
    int count = 0;
    if (::ioctl(slave_fd_, FIONREAD, &count) != 0) return 0;
    return count;
}

void PtyPair::hang_up() {
    if (master_fd_ >= 0) ::close(master_fd_);
    master_fd_ = -1;
}

ScopedPortDevice::ScopedPortDevice(int port, const std::string& device)
    : name_("AIRLOG_COM" + std::to_string(port)) {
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
