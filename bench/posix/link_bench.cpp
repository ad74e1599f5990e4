// The serial link under the line reader, over a real pseudo-terminal pair
// whose master plays the instrument: platform reads per received byte, how
// often the device's time-outs are set, the time per line, and the CPU time
// that waiting costs with a silent instrument, a port that did not open and
// an instrument that hung up.
#include <pty.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "bench/link_measures.hpp"

namespace {

using namespace airlog;

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

bool write_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

int main() {
    int master = -1;
    int slave = -1;
    char name[256] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        std::perror("link_bench: openpty");
        return 1;
    }
    // Raw from the start, so that nothing the far end sends before the link
    // configures the line is cooked.
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    setenv("AIRLOG_COM5", name, 1);
    setenv("AIRLOG_COM200", "/nonexistent/airlog-bench-port", 1);

    const int status = bench::run_link_benchmark({
        name,
        [master](const std::string& bytes) { write_all(master, bytes); },
        // Closing the master hangs the line up: the slave's reads fail at once.
        [master] { ::close(master); },
        "instrument hung up (the port closed and opened again about once a second)",
        cpu_seconds,
    });
    ::close(slave);
    return status;
}
