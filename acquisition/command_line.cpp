/*
 * Turns the argument list into an action and up to two answers in a single left-to-right pass. The
 * first argument that cannot be accepted ends the pass with bad_usage and a message. Help and
 * version requests are only noted on the way and decided after the last argument, so a mistake
 * anywhere wins over them. The answers are checked for control characters but not interpreted
 * here. The fixed help and version texts are built here too.
 */
#include "acquisition/command_line.hpp"

#include <string_view>

namespace airlog::acquisition {
namespace {

/// A control character cannot be typed into an answer: the editor would
/// drop it or, for a line end, take it as the end of the answer.
bool typeable(std::string_view answer) {
    for (const char c : answer) {
        // Without the unsigned cast, code page bytes from 0x80 up could be negative and be refused
        // as control characters.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return false;
    }
    return true;
}

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& arguments) {
    CommandLine command;
    // Drops the answers gathered so far, so that a refused command line carries none.
    auto refuse = [&command](std::string why) {
        command.action = CommandLine::Action::bad_usage;
        command.error = std::move(why);
        command.answers = {};
        return command;
    };
    bool help = false;
    bool version = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        if (argument == "--help" || argument == "-h" || argument == "/?") {
            help = true;
            continue;
        }
        if (argument == "--version") {
            version = true;
            continue;
        }
        std::optional<std::string>* answer = nullptr;
        // Without "=", find gives npos and the name is the whole argument; "--port=5" gives
        // "--port".
        std::string_view name = argument.substr(0, argument.find('='));
        if (name == "--port") answer = &command.answers.port;
        if (name == "--log") answer = &command.answers.log;
        if (answer == nullptr) return refuse("unknown option " + std::string(argument));
        // An empty answer counts as given, so "--log= --log 1" is refused.
        if (answer->has_value()) return refuse(std::string(name) + " given twice");
        // A name shorter than the argument means there was an "=". For "--port=5" the sizes are 6
        // and 8, and the answer starts at 7; "--port=" gives an empty answer. Otherwise the next
        // argument is consumed whatever it looks like, so "--port --help" makes "--help" the
        // answer.
        if (name.size() < argument.size()) {
            *answer = std::string(argument.substr(name.size() + 1));
        } else if (i + 1 < arguments.size()) {
            *answer = arguments[++i];
        } else {
            return refuse(std::string(name) + " needs an answer");
        }
        if (!typeable(**answer)) return refuse(std::string(name) + ": an answer cannot hold control characters");
    }
    // Help wins when both were asked for, in either order.
    if (help) {
        command.action = CommandLine::Action::help;
    } else if (version) {
        command.action = CommandLine::Action::version;
    }
    return command;
}

// The exit status 2 named in this text is kBadUsageStatus, so the two have to change together.
std::string usage_text() {
    return "usage: airlog [--port ANSWER] [--log ANSWER]\n"
           "       airlog --help | --version\n"
           "Reads a lab instrument on a serial port (9600,N,8,1), shows the mean of every\n"
           "1800 readings and appends it to air-voltage.log in the working directory.\n"
           "  --port ANSWER   the answer to the port question, as if typed (--port 5)\n"
           "  --log ANSWER    the answer to the log question: 0 appends to the log (what a\n"
           "                  restart wants), 1 starts a new one\n"
           "  -h, --help      this text (also /?)\n"
           "  --version       the version\n"
           "A question without its option waits for the keyboard.\n"
           "Environment: AIRLOG_COM<n>=DEVICE is the device of port n (Linux, macOS);\n"
           "  without it port n is /dev/ttyS<n-1>.\n"
           "Files: air-voltage.log (the records), qz_out.log (unrecoverable errors).\n"
           "Exit status: 0 after Esc, Alt+C or a break with every record stored;\n"
           "  2 bad command line; 1 otherwise (an error, a port not opened, records lost).\n"
           "Manual: man airlog (Windows: README.txt beside airlog.exe).\n";
}

std::string version_text() { return std::string("airlog ") + AIRLOG_VERSION + "\n"; }

}  // namespace airlog::acquisition
