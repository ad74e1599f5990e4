// How long the program takes from its start to the first question on screen.
// Runs build/airlog in a fresh pseudo-terminal several times and prints the
// times; the target is under 20 ms.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

/// Milliseconds from fork to the prompt's last bytes arriving, or -1.
double time_to_prompt(const char* binary) {
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    int master = -1;
    const auto start = Clock::now();
    const pid_t child = forkpty(&master, nullptr, nullptr, &size);
    if (child < 0) return -1;
    if (child == 0) {
        execl(binary, binary, static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string seen;
    double ms = -1;
    while (Clock::now() - start < std::chrono::seconds(5)) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) break;
        seen.append(buffer, static_cast<std::size_t>(n));
        if (seen.find("porta seriale:") != std::string::npos) {
            ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            break;
        }
    }
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    close(master);
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    const char* binary = argc > 1 ? argv[1] : AIRLOG_BINARY;
    std::vector<double> times;
    for (int i = 0; i < 20; ++i) {
        const double ms = time_to_prompt(binary);
        if (ms < 0) {
            std::fprintf(stderr, "startup_bench: no prompt from %s\n", binary);
            return 1;
        }
        times.push_back(ms);
    }
    std::sort(times.begin(), times.end());
    std::printf("start to first prompt, %zu runs: min %.2f ms, median %.2f ms, max %.2f ms (target < 20 ms)\n",
                times.size(), times.front(), times[times.size() / 2], times.back());
    return 0;
}
