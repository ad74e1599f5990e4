// The parts of airlog-ship's end-to-end tests: a scratch folder, Debian's
// mosquitto on a free port of 127.0.0.1 with a configuration of the test's
// own, a subscriber (mosquitto_sub) writing what it receives to a file, and
// airlog-ship itself. Every wait has a deadline; every process is ended when
// its object goes.
#pragma once

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/posix/local_port.hpp"

extern char** environ;

namespace airlog::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline const std::string kShip = AIRLOG_SHIP_BINARY;

/// A scratch folder, removed at the end.
class ScratchFolder {
public:
    ScratchFolder() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/airlog-ship-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
        path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

inline std::string user_name() {
    const passwd* entry = ::getpwuid(::geteuid());
    return entry != nullptr ? entry->pw_name : "root";
}

/// Waits until `done` holds or `limit` has passed; gives `done()`'s last answer.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return done();
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

/// A child process, its output going to files; killed when the object goes.
class Process {
public:
    Process(const std::vector<std::string>& argv, const std::string& out, const std::string& err,
            const std::map<std::string, std::string>& environment = {}) {
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        std::vector<std::string> env_texts;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            if (environment.count(name) == 0) env_texts.push_back(entry);
        }
        for (const auto& [name, value] : environment) env_texts.push_back(name + "=" + value);
        std::vector<char*> env;
        for (std::string& e : env_texts) env.push_back(e.data());
        env.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        const int rc = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), env.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
    }
    ~Process() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    void signal(int number) const { ::kill(pid_, number); }
    /// The exit status (128 + the signal for one ended by a signal), or
    /// nothing while it runs after `limit`.
    std::optional<int> wait(std::chrono::milliseconds limit) {
        wait_until([this] { return poll(); }, limit);
        return status_;
    }
    bool running() { return !poll(); }

private:
    bool poll() {
        if (status_) return true;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
    }

    pid_t pid_ = -1;
    std::optional<int> status_;
};

/// mosquitto on 127.0.0.1 with a configuration of its own in `folder`.
class TestBroker {
public:
    /// `settings` are configuration lines after the plain listener's; the
    /// broker keeps its sessions and queues across a restart.
    TestBroker(const ScratchFolder& folder, std::string settings = "")
        : folder_(folder), port_(free_port()), settings_(std::move(settings)) {
        std::ofstream conf(folder_ / "mosquitto.conf");
        // Settings per listener go before the first listener.
        const bool per_listener = settings_.rfind("per_listener_settings", 0) == 0;
        if (per_listener) conf << "per_listener_settings true\n";
        conf << "listener " << port_ << " 127.0.0.1\nallow_anonymous true\n"
             << "persistence true\npersistence_location " << folder_.path().string() << "/\n"
             << "autosave_interval 1\n"
             // The subscriber may fall behind a backlog: the broker keeps
             // every message for it rather than dropping the newest.
             << "max_queued_messages 0\n"
             // As root, the broker would become the user mosquitto, which
             // may read none of the test's files.
             << "user " << user_name() << "\n"
             << (per_listener ? settings_.substr(settings_.find('\n') + 1) : settings_);
        conf.close();
        start();
    }
    ~TestBroker() { stop(); }

    int port() const { return port_; }
    void start() {
        process_ = std::make_unique<Process>(std::vector<std::string>{"mosquitto", "-c", folder_ / "mosquitto.conf"},
                                             folder_ / "broker.out", folder_ / "broker.err");
        if (!wait_until([this] { return accepts(port_); }, 10s)) throw std::runtime_error("the broker did not start");
    }
    void stop() {
        if (!process_) return;
        process_->signal(SIGTERM);
        if (!process_->wait(10s)) process_.reset();
        process_.reset();
    }

private:
    const ScratchFolder& folder_;
    int port_;
    std::string settings_;
    std::unique_ptr<Process> process_;
};

/// One message as the subscriber printed it.
struct Received {
    std::string topic;
    std::string payload;
    long seq = -1;
};

/// mosquitto_sub on `airlog/#` with QoS 1 and a session that the broker
/// keeps, so that nothing published while it reconnects is missed.
class Subscriber {
public:
    Subscriber(const ScratchFolder& folder, int port, const std::string& name = "sub")
        : file_(folder / (name + ".txt")) {
        process_ = std::make_unique<Process>(
            std::vector<std::string>{"mosquitto_sub", "-h", "127.0.0.1", "-p", std::to_string(port), "-t", "airlog/#",
                                     "-v", "-q", "1", "-c", "-i", "airlog-test-" + name},
            file_, folder / (name + ".err"));
        // Subscribed once a retained probe comes back.
        const std::string probe = "airlog/probe-" + name;
        Process pub({"mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(port), "-t", probe, "-m", "x", "-q",
                     "1", "-r"},
                    "/dev/null", "/dev/null");
        pub.wait(10s);
        if (!wait_until([&] { return read_file(file_).find(probe) != std::string::npos; }, 10s))
            throw std::runtime_error("the subscriber did not subscribe");
        Process clear({"mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(port), "-t", probe, "-n", "-r"},
                      "/dev/null", "/dev/null");
        clear.wait(10s);
    }

    /// Everything received on the instruments' topics, in order.
    std::vector<Received> messages() const {
        std::vector<Received> out;
        std::istringstream lines(read_file(file_));
        std::string line;
        while (std::getline(lines, line)) {
            const std::size_t space = line.find(' ');
            if (space == std::string::npos || line.rfind("airlog/probe-", 0) == 0) continue;
            Received r{line.substr(0, space), line.substr(space + 1)};
            if (const std::size_t at = r.payload.find("\"seq\":"); at != std::string::npos)
                r.seq = std::strtol(r.payload.c_str() + at + 6, nullptr, 10);
            out.push_back(r);
        }
        return out;
    }
    /// The messages on one topic.
    std::vector<Received> on(const std::string& topic) const {
        std::vector<Received> out;
        for (const Received& r : messages())
            if (r.topic == topic) out.push_back(r);
        return out;
    }
    /// Waits until the topic has had the record `seq`.
    bool wait_for_seq(const std::string& topic, long seq, std::chrono::milliseconds limit) const {
        return wait_until(
            [&] {
                for (const Received& r : on(topic))
                    if (r.seq == seq) return true;
                return false;
            },
            limit);
    }

private:
    std::string file_;
    std::unique_ptr<Process> process_;
};

/// A record line as airlog writes it, CR LF included.
inline std::string record_line(int index, const std::string& mean = "") {
    // Six minutes apart from 2026-12-20 08:00:00, one day after another.
    const int minutes = 8 * 60 + 6 * index;
    const int day = 20 + minutes / (24 * 60) % 8;
    const int in_day = minutes % (24 * 60);
    char line[64];
    std::snprintf(line, sizeof line, "2026-12-%02d %02d:%02d:00 , %s\r\n", day, in_day / 60, in_day % 60,
                  mean.empty() ? (std::to_string(index) + ".5000").c_str() : mean.c_str());
    return line;
}

inline void append(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << text;
}

/// Seconds east of UTC are 3600 in this zone in December: the stamps read
/// +01:00, with no time-zone data needed.
inline const std::map<std::string, std::string> kZone = {{"TZ", "CET-1CEST,M3.5.0,M10.5.0/3"}};

}  // namespace airlog::testing
