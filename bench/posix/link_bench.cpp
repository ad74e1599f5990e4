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

constexpr int kPort = 5;
constexpr int kMissingPort = 200;
constexpr int kLines = 2000;
constexpr double kIdleSeconds = 2.5;  // the Esc comes at the first poll after this: about 3 s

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

    bool correct = false;
    {
        bench::ReaderRig rig(kPort);
        if (!rig.set_up()) {
            std::fprintf(stderr, "link_bench: %s does not open: %s\n", name, rig.link.last_error_text(kPort).c_str());
            return 1;
        }
        // The far end writes from a thread of its own: the queue of a
        // pseudo-terminal holds only a few kilobytes.
        std::string all;
        for (int i = 0; i < kLines; ++i) all += bench::reading_line(i);
        std::thread far_end([&] { write_all(master, all); });
        correct = bench::measure_lines(rig, kLines);
        far_end.join();

        bench::measure_idle(rig, "silent instrument (each receive waits 1000 ms)", kIdleSeconds, cpu_seconds);
    }  // the port closes with its link; the Esc that ended the run stays with its keyboard

    {
        bench::ReaderRig missing(kMissingPort);
        missing.set_up();
        bench::measure_idle(missing, "port that did not open (receives fail at once)", kIdleSeconds, cpu_seconds);
    }

    {
        bench::ReaderRig hung(kPort);
        hung.set_up();
        // Closing the master hangs the line up: the slave's reads fail at once.
        ::close(master);
        bench::measure_idle(hung, "instrument hung up (receives fail at once)", kIdleSeconds, cpu_seconds);
    }

    ::close(slave);
    return correct ? 0 : 1;
}
