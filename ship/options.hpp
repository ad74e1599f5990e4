// airlog-ship's command line: the logs to follow, the broker and how to reach
// it, where the state goes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace airlog::ship {

struct Options {
    std::vector<std::string> logs;   // as named: a log, or a folder holding air-voltage.log
    std::vector<std::string> names;  // --name, one for each log in order; empty: the log's folder name
    std::string topic_prefix = "airlog";
    std::string host = "localhost";
    int port = 0;                    // 0: 1883, or 8883 with TLS
    bool tls = false;
    std::string cafile;
    std::string capath;
    std::string cert;
    std::string key;
    std::string user;
    std::string password_file;
    std::string state_dir;           // empty: default_state_dir()
    bool from_end = false;
    bool once = false;
    bool help = false;
    bool version = false;

    int broker_port() const { return port != 0 ? port : tls ? 8883 : 1883; }
};

/// The options of a command line (without the program's name), or the
/// reason it is not one.
struct CommandLine {
    std::optional<Options> options;
    std::string error;
};
CommandLine parse_command_line(const std::vector<std::string>& arguments);

/// The usage text, ended by a line end.
std::string usage();

/// Where the state goes when --state is not given: /var/lib/airlog-ship for
/// root, else $XDG_STATE_HOME/airlog-ship when that is an absolute path, else
/// ~/.local/state/airlog-ship. Empty when none of them can be told (no home).
std::string default_state_dir(bool root, const char* xdg_state_home, const char* home);

/// True when `text` is valid UTF-8 with no NUL, as MQTT topics must be.
bool is_utf8(const std::string& text);

/// Why `name` cannot be one level of a topic (empty, a '/', a wildcard, not
/// UTF-8), or nothing when it can.
std::optional<std::string> topic_level_fault(const std::string& name);

/// Exit statuses.
constexpr int kEnded = 0;
constexpr int kFailed = 1;     // a failure it cannot get past: state folder, certificate, credentials
constexpr int kBadUsage = 2;

}  // namespace airlog::ship
