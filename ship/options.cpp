/*
 * Reads the command line into Options and holds the text rules that its values must meet.
 * parse_command_line walks the arguments once, checking each value as it arrives, and tests how
 * the options fit together only after the last one. The first fault ends the walk and is returned
 * as a text in place of options, so a caller never sees half-filled ones. is_utf8 and
 * topic_level_fault are also open to other code, for names that did not come from an option.
 */
#include "ship/options.hpp"

#include <charconv>

namespace airlog::ship {
namespace {

/// The port of `text`, 1 to 65535, or nothing.
std::optional<int> parse_port(const std::string& text) {
    int port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    // from_chars reports a number too large for an int as an error, while 70000 fits and is caught
    // by the range test. Comparing `end` refuses trailing characters, as in "1883x".
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || port < 1 || port > 65535)
        return std::nullopt;
    return port;
}

/// HOST, HOST:PORT, [IPV6] or [IPV6]:PORT into the options; false when it is
/// none of them.
bool parse_broker(const std::string& text, Options& options) {
    // Without brackets or a colon the whole text is the host and `port` stays empty.
    std::string host = text;
    std::string port;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string::npos) return false;
        // For "[::1]:1884" the bracket closes at 4, so the host is "::1", the rest ":1884" and the
        // port "1884".
        host = text.substr(1, close - 1);
        const std::string rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return false;
            port = rest.substr(1);
            if (port.empty()) return false;
        }
    } else if (const std::size_t colon = text.rfind(':'); colon != std::string::npos) {
        // The first and the last colon differ only when there are at least two, which leaves no
        // way to tell where a port would begin.
        if (text.find(':') != colon) return false;  // an IPv6 address goes in brackets
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (port.empty()) return false;
    }
    if (host.empty()) return false;
    options.host = host;
    // Set back to 0 so that a later --broker without a port does not keep the port of an earlier
    // one; broker_port() then picks the default.
    options.port = 0;
    if (!port.empty()) {
        const auto number = parse_port(port);
        if (!number) return false;
        options.port = *number;
    }
    return true;
}

}  // namespace

// The defaults quoted here are plain text, so a change to those in Options or default_state_dir
// has to be repeated by hand.
std::string usage() {
    return "usage: airlog-ship [options] LOG...\n"
           "Follows airlog's logs (a folder names the air-voltage.log in it) and publishes\n"
           "each record to an MQTT broker, as JSON on <prefix>/<instrument>, the latest also\n"
           "retained on <prefix>/<instrument>/last. Goes on where the broker's last\n"
           "acknowledgement left it after a restart, a crash or a reboot.\n"
           "  --broker HOST[:PORT]   the broker (default localhost:1883, port 8883 with --tls)\n"
           "  --tls                  TLS to the broker, checking its certificate\n"
           "  --cafile FILE          the CA certificates that the broker's is checked against\n"
           "                         (implies --tls; default: the system's)\n"
           "  --capath DIR           a folder of CA certificates instead (implies --tls)\n"
           "  --cert FILE --key FILE a client certificate and its key (implies --tls)\n"
           "  --user NAME            the user name at the broker; the password is read from\n"
           "  --password-file FILE   FILE's first line, or from AIRLOG_SHIP_PASSWORD\n"
           "  --name NAME            the instrument's name, once for each LOG in order\n"
           "                         (default: the name of the log's folder)\n"
           "  --topic-prefix TEXT    the topics' first level (default airlog)\n"
           "  --state DIR            where the positions are kept (default /var/lib/airlog-ship\n"
           "                         as root, else $XDG_STATE_HOME/airlog-ship)\n"
           "  --from-end             a log seen for the first time: skip what it holds already\n"
           "  --once                 send what the logs hold, wait for the acknowledgements, end\n"
           "  -h, --help             this text\n"
           "  --version              the version\n"
           "Exit status: 0 ended as asked, 1 a failure it cannot get past, 2 bad command line.\n";
}

CommandLine parse_command_line(const std::vector<std::string>& arguments) {
    Options options;
    bool only_logs = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        // A copy, because an attached value is cut off it below; the comparisons and the error
        // messages then see the bare option name.
        std::string argument = arguments[i];
        // An empty argument and a lone "-" count as logs, and after "--" so does everything, which
        // allows a log whose name begins with a dash.
        if (only_logs || argument.empty() || argument[0] != '-' || argument == "-") {
            options.logs.push_back(argument);
            continue;
        }
        if (argument == "--") {
            only_logs = true;
            continue;
        }
        // --option=value is the same as --option value.
        std::optional<std::string> attached;
        // Only the first '=' splits, so "--name=a=b" gives the value "a=b". Options with a single
        // dash are not split and must match as a whole.
        if (const std::size_t equals = argument.find('='); argument.rfind("--", 0) == 0 && equals != std::string::npos) {
            attached = argument.substr(equals + 1);
            argument.resize(equals);
        }
        // Fetches the option's value, from behind the '=' or else from the next argument, which it
        // skips by advancing the loop's `i`. The next argument is taken even when it looks like an
        // option. Resetting `attached` marks it as used for the check at the loop's end. An empty
        // value counts as missing, so "--state=" is refused.
        auto value = [&](std::string& into) {
            if (attached) {
                into = *attached;
                attached.reset();
            } else {
                if (i + 1 >= arguments.size()) return false;
                into = arguments[++i];
            }
            return !into.empty();
        };
        auto needs = [&](const char* what) { return CommandLine{std::nullopt, argument + " needs " + what}; };
        bool flag = false;

        if (argument == "--help" || argument == "-h") {
            options.help = flag = true;
        } else if (argument == "--version") {
            options.version = flag = true;
        } else if (argument == "--once") {
            options.once = flag = true;
        } else if (argument == "--from-end") {
            options.from_end = flag = true;
        } else if (argument == "--tls") {
            options.tls = flag = true;
        } else if (argument == "--broker") {
            std::string broker;
            if (!value(broker) || !parse_broker(broker, options))
                return {std::nullopt, "--broker needs HOST, HOST:PORT or [ADDRESS]:PORT, the port 1 to 65535"};
        } else if (argument == "--cafile") {
            if (!value(options.cafile)) return needs("a file of CA certificates");
            options.tls = true;
        } else if (argument == "--capath") {
            if (!value(options.capath)) return needs("a folder of CA certificates");
            options.tls = true;
        } else if (argument == "--cert") {
            if (!value(options.cert)) return needs("a certificate file");
            options.tls = true;
        } else if (argument == "--key") {
            if (!value(options.key)) return needs("a key file");
            options.tls = true;
        } else if (argument == "--user") {
            if (!value(options.user)) return needs("a user name");
        } else if (argument == "--password-file") {
            if (!value(options.password_file)) return needs("a file name");
        } else if (argument == "--password" || argument == "-P") {
            return {std::nullopt,
                    "a password is never given on the command line: use --password-file FILE or AIRLOG_SHIP_PASSWORD"};
        } else if (argument == "--name") {
            std::string name;
            if (!value(name)) return needs("a name");
            // Checked here so that the message can name the option. Names taken from a folder are
            // not known yet and are checked during set-up.
            if (const auto fault = topic_level_fault(name)) return {std::nullopt, "--name " + name + ": " + *fault};
            options.names.push_back(name);
        } else if (argument == "--topic-prefix") {
            if (!value(options.topic_prefix)) return needs("a text");
            // front() and back() need a text that is not empty, which value() has just made sure
            // of. A '/' inside is allowed, so the prefix may span several topic levels.
            if (options.topic_prefix.find_first_of("+#") != std::string::npos || !is_utf8(options.topic_prefix) ||
                options.topic_prefix.front() == '/' || options.topic_prefix.back() == '/')
                return {std::nullopt, "--topic-prefix: no wildcard (+ #), no '/' at either end, UTF-8 text"};
        } else if (argument == "--state") {
            if (!value(options.state_dir)) return needs("a folder");
        } else {
            return {std::nullopt, "unknown option " + argument};
        }
        // An option with a value has used up `attached` by now, so what remains belongs to a flag,
        // as in "--once=yes".
        if (flag && attached) return {std::nullopt, argument + " takes no value"};
    }
    // Returned before the checks below, so that --help works without a log. A fault met during the
    // walk still comes first, even after --help.
    if (options.help || options.version) return {options, {}};
    if (options.logs.empty()) return {std::nullopt, "name at least one log"};
    // Names and logs are matched by their index, so the counts must agree before anyone reads
    // names[i].
    if (!options.names.empty() && options.names.size() != options.logs.size())
        return {std::nullopt, "--name is given once for each log, or not at all"};
    // True when exactly one of the two is empty.
    if (options.cert.empty() != options.key.empty()) return {std::nullopt, "--cert and --key go together"};
    if (!options.password_file.empty() && options.user.empty())
        return {std::nullopt, "--password-file needs --user"};
    return {options, {}};
}

// A relative path in either variable is passed over as if it were unset, and the next choice is
// tried. An empty result leaves it to the caller to report that there is no folder.
std::string default_state_dir(bool root, const char* xdg_state_home, const char* home) {
    if (root) return "/var/lib/airlog-ship";
    if (xdg_state_home != nullptr && xdg_state_home[0] == '/') return std::string(xdg_state_home) + "/airlog-ship";
    if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/state/airlog-ship";
    return {};
}

// Decodes one character at a time: the lead byte gives the length and the first bits, and each
// following byte adds six more.
bool is_utf8(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == 0) return false;
        if (c < 0x80) {
            ++i;
            continue;
        }
        int length = 0;
        std::uint32_t code = 0;
        if ((c & 0xE0) == 0xC0) {
            length = 2;
            code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3;
            code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4;
            code = c & 0x07;
        } else {
            // Reached by a continuation byte with no lead before it and by lead bytes from 0xF8
            // up.
            return false;
        }
        // Keeps the loop below inside the text when the last character is cut short.
        if (i + static_cast<std::size_t>(length) > text.size()) return false;
        for (int k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        // Indexed by length: the smallest code that needs that many bytes. The bytes C0 AF decode
        // to 0x2F, below the 0x80 for two bytes, so this longer spelling of '/' is refused.
        static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        // The range D800 to DFFF belongs to UTF-16 surrogates, which are not characters in UTF-8.
        if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += static_cast<std::size_t>(length);
    }
    return true;
}

// The result is worded to be put into a longer message, after the name or in parentheses.
std::optional<std::string> topic_level_fault(const std::string& name) {
    if (name.empty()) return "empty";
    if (name.find('/') != std::string::npos) return "holds a '/'";
    if (name.find_first_of("+#") != std::string::npos) return "holds a wildcard (+ or #)";
    if (!is_utf8(name)) return "not UTF-8 text";
    return std::nullopt;
}

}  // namespace airlog::ship
