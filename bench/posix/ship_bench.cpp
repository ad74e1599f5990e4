// airlog-ship on a backlog: a log of 1,000,000 records sent with --once to a
// mosquitto of the benchmark's own on 127.0.0.1 (a free port, a
// configuration in a scratch folder), beside mosquitto_pub -q 1 -l sending
// the same lines to the same broker: the time, the records a second, each
// one's peak memory, and how many messages the broker says it received
// (its $SYS counter), since a sender that ends early has not sent them all;
// then the processor time airlog-ship takes in 20 s of following the log
// with nothing appended.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/posix/local_port.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using airlog::testing::accepts;
using airlog::testing::free_port;
using Clock = std::chrono::steady_clock;

constexpr int kRecords = 1000000;

pid_t spawn(const std::vector<std::string>& argv, const std::string& in, const std::string& err = "/dev/null") {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

struct Run {
    double seconds = -1;
    double peak_megabytes = 0;
};

/// Runs the command to its end (ten minutes at most) with `in` as its input.
Run timed(const std::vector<std::string>& argv, const std::string& in) {
    const auto start = Clock::now();
    const pid_t pid = spawn(argv, in);
    if (pid < 0) return {};
    Run run;
    int status = 0;
    rusage usage{};
    const auto deadline = start + std::chrono::minutes(10);
    while (::wait4(pid, &status, WNOHANG, &usage) == 0) {
        if (Clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::wait4(pid, &status, 0, &usage);
            return {};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.peak_megabytes = static_cast<double>(usage.ru_maxrss) / 1024.0;
    return run;
}

/// The broker's count of the messages published to it, or -1.
long received(int port) {
    const std::string command = "mosquitto_sub -h 127.0.0.1 -p " + std::to_string(port) +
                                " -t '$SYS/broker/publish/messages/received' -C 1 -W 5 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    long count = -1;
    if (std::fscanf(pipe, "%ld", &count) != 1) count = -1;
    ::pclose(pipe);
    return count;
}

/// The messages the broker received since `before`, once its counter has
/// settled (it is published every second).
long received_since(int port, long before) {
    long last = -1;
    for (int i = 0; i < 10; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        const long now = received(port);
        if (now == last) break;
        last = now;
    }
    return last < 0 ? -1 : last - before;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string ship = (fs::path(AIRLOG_BINARY).parent_path() / "airlog-ship").string();
    std::error_code error;
    const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path(error);
    const fs::path dir = base / ("airlog-ship-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir / "lab", error);
    const std::string log = (dir / "lab" / "air-voltage.log").string();
    {
        std::ofstream out(log, std::ios::binary);
        char line[64];
        for (int i = 0; i < kRecords; ++i) {
            const int minutes = i * 6;
            std::snprintf(line, sizeof line, "2026-%02d-%02d %02d:%02d:00 , %d.%04d\r\n", 1 + minutes / 43200 % 12,
                          1 + minutes / 1440 % 28, minutes / 60 % 24, minutes % 60, 6 + i % 3, i % 10000);
            out << line;
        }
    }

    const int port = free_port();
    {
        std::ofstream conf(dir / "mosquitto.conf");
        conf << "listener " << port << " 127.0.0.1\nallow_anonymous true\npersistence false\nsys_interval 1\n";
    }
    const pid_t broker = spawn({"mosquitto", "-c", (dir / "mosquitto.conf").string()}, "/dev/null");
    for (int i = 0; i < 500 && !accepts(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));

    const std::string where = "127.0.0.1:" + std::to_string(port);
    const long start = received(port);
    const Run shipped = timed({ship, "--once", "--broker", where, "--state", (dir / "state").string(), log}, "/dev/null");
    // Each record and, at the end, the retained last one.
    const long shipped_count = received_since(port, start);
    const Run published = timed({"mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(port), "-q", "1", "-l", "-t",
                                 "airlog/bench-pub"},
                                log);
    const long published_count = received_since(port, start + shipped_count);

    // Idle: the log shipped already, nothing new for 20 s.
    constexpr int kIdleSeconds = 20;
    double idle_cpu = -1;
    if (const pid_t idle = spawn({ship, "--broker", where, "--state", (dir / "state").string(), log}, "/dev/null");
        idle > 0) {
        std::this_thread::sleep_for(std::chrono::seconds(kIdleSeconds));
        ::kill(idle, SIGTERM);
        int idle_status = 0;
        rusage usage{};
        ::wait4(idle, &idle_status, 0, &usage);
        idle_cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    ::kill(broker, SIGTERM);
    int status = 0;
    ::waitpid(broker, &status, 0);
    fs::remove_all(dir, error);
    if (shipped.seconds < 0 || published.seconds < 0) {
        std::fprintf(stderr, "ship_bench: %s failed (are %s and mosquitto there?)\n",
                     shipped.seconds < 0 ? "airlog-ship" : "mosquitto_pub", ship.c_str());
        return 1;
    }
    std::printf("ship, a backlog of %d records to mosquitto on 127.0.0.1, QoS 1:\n", kRecords);
    std::printf("  airlog-ship --once:    %.2f s, %.0f records a second, peak memory %.1f MB; the broker received %ld\n",
                shipped.seconds, kRecords / shipped.seconds, shipped.peak_megabytes, shipped_count);
    std::printf("  mosquitto_pub -q 1 -l: %.2f s, %.0f lines a second, peak memory %.1f MB; the broker received %ld\n",
                published.seconds, kRecords / published.seconds, published.peak_megabytes, published_count);
    std::printf("  airlog-ship takes %.2f of mosquitto_pub's time; per message received, %.2f\n",
                shipped.seconds / published.seconds,
                published_count > 0 && shipped_count > 0
                    ? (shipped.seconds / static_cast<double>(shipped_count)) /
                          (published.seconds / static_cast<double>(published_count))
                    : 0.0);
    std::printf("  idle, following the log for %d s with nothing appended: %.3f s of processor time\n", kIdleSeconds,
                idle_cpu);
    return 0;
}
