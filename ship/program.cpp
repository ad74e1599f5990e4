/*
 * Runs the program: reads the logs through their followers, publishes the records to the broker
 * and stores how far each log was acknowledged. Set-up opens the state folder, locks and reads
 * each log's state and starts the broker; after that a single loop does all the work. Each pass
 * serves the broker, takes its events, looks at the logs, sends, saves and reports, then sleeps
 * until something is due. A record goes from a follower's queue into flights_ under its message
 * id, and its acknowledgement leads back through that id to the follower, whose state then
 * advances. Positions are saved once more on every way out of the loop.
 */
#include "ship/program.hpp"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>

#include "plot/time_zone.hpp"
#include "ship/broker.hpp"
#include "ship/files.hpp"
#include "ship/log_follower.hpp"
#include "ship/options.hpp"
#include "ship/record_message.hpp"
#include "ship/stop_signals.hpp"
#include "ship/system.hpp"
#include "ship/watch.hpp"

#ifndef AIRLOG_VERSION
// Used when the build does not define a version.
#define AIRLOG_VERSION "0"
#endif

namespace airlog::ship {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Starts each message to the operator and the client id at the broker.
constexpr const char* kName = "airlog-ship";
constexpr const char* kLogName = "air-voltage.log";
/// How often every log is looked at even when no change was announced (a
/// network file system announces none).
constexpr milliseconds kSlowPoll{2000};
/// The state is saved at most this often while a backlog is acknowledged,
/// and at once when nothing is left in flight.
constexpr milliseconds kSaveEvery{200};
/// Quiet for this long at the start with no connection: the operator hears
/// that the broker cannot be reached.
constexpr milliseconds kUnreachableAfter{3000};
/// At a stop, the acknowledgements in flight are awaited for this long.
constexpr milliseconds kStopWait{5000};
/// QoS 1 messages in flight at once.
constexpr int kInFlight = 500;

// One followed log with its names in the state folder and at the broker. Its place in logs_
// identifies it in a Flight, so the order there must not change while messages are in flight.
struct Shipped {
    std::unique_ptr<LogFollower> follower;
    std::string state_name;
    std::string topic;
    std::string last;
    std::uint64_t sent = 0;            // acknowledged in this run
    // The follower's skipped count as last reported, so that tell() announces only the lines
    // skipped since.
    std::uint64_t skipped_said = 0;
};

/// A message in flight: which log and which record, or the retained last
/// record (seq 0).
struct Flight {
    // An index into logs_.
    std::size_t log;
    std::uint64_t seq;
};

// The test for 0 keeps the root: "/a.log" gives "/" rather than an empty text. A path without a
// slash comes back whole.
std::string folder_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A path that ends in a slash gives an empty name. A log directly under "/" therefore has no
// usable folder name, and set-up asks for --name.
std::string base_name(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

/// The password's first line, without its line end.
std::optional<std::string> read_password(const std::string& path, std::string& why) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        why = "cannot read the password file " + path;
        return std::nullopt;
    }
    std::string line;
    // An empty file gives an empty password, not a failure; only a file that cannot be opened is
    // one.
    std::getline(file, line);
    // getline removes the '\n' alone, so the '\r' of a CRLF line end would otherwise become part
    // of the password.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// One run from set-up to exit status, on a single thread of control. go() must be called once,
// since set-up fills the members that the loop relies on without further checks.
class Run {
public:
    // Keeps references only, so the options and both streams have to outlive the object.
    Run(const Options& options, std::ostream& out, std::ostream& err) : options_(options), out_(out), err_(err) {}

    int go() {
        if (const int status = set_up(); status != kEnded) return status;
        return loop();
    }

private:
    void say(const std::string& text) { err_ << kName << ": " << text << '\n' << std::flush; }

    // Returns kEnded when all is ready, otherwise the exit status after telling the reason. The
    // broker is started last, so a fault in a log, its state or the password ends the run before
    // that.
    int set_up() {
        std::string state_dir = options_.state_dir;
        if (state_dir.empty())
            state_dir = default_state_dir(is_root(), std::getenv("XDG_STATE_HOME"), std::getenv("HOME"));
        if (state_dir.empty()) {
            say("no state folder: give --state DIR (neither XDG_STATE_HOME nor HOME is set)");
            return kFailed;
        }
        std::string why;
        state_ = StateFolder::open(absolute_path(state_dir), why);
        if (!state_) {
            say(why);
            return kFailed;
        }

        plot::ZoneLookup zone = plot::system_zone("");
        if (!zone.rules) {
            say("the machine's time zone cannot be read: " + zone.error);
            return kFailed;
        }
        zone_ = std::move(zone.rules);
        local_time_ = std::make_unique<plot::LocalTime>(*zone_);

        std::set<std::string> paths;
        std::set<std::string> names;
        for (std::size_t i = 0; i < options_.logs.size(); ++i) {
            std::string path = options_.logs[i];
            // A folder stands for the log inside it. This comes before the path is made absolute,
            // so that naming the folder and naming its log count as the same path below.
            if (is_folder(path)) path += "/" + std::string(kLogName);
            path = absolute_path(path);
            std::string name = options_.names.empty() ? base_name(folder_of(path)) : options_.names[i];
            // Names given with --name have passed this test already; it matters for those taken
            // from a folder, which may hold a '+' or bytes that are not UTF-8.
            if (const auto fault = topic_level_fault(name)) {
                say("the folder name of " + path + " cannot be the instrument's name (" + *fault + "): give --name");
                return kBadUsage;
            }
            if (!paths.insert(path).second) {
                say(path + " is named twice");
                return kBadUsage;
            }
            // Topics are built from the prefix and the name alone, so two logs with one name would
            // mix their records on the same topic.
            if (!names.insert(name).second) {
                say("two logs would be the instrument " + name + ": give each a --name");
                return kBadUsage;
            }
            Shipped shipped;
            shipped.state_name = state_file_name(name, path);
            // Locked before it is read, since a state read first could be out of date by the time
            // the lock is held.
            if (!state_->lock(shipped.state_name, why)) {
                say("cannot ship " + path + ": " + why);
                return kFailed;
            }
            // No text is not a failure by itself: with `why` empty it means that nothing was
            // saved, and the follower then gets an empty `saved`.
            const auto text = state_->read(shipped.state_name, why);
            if (!why.empty()) {
                say(why);
                return kFailed;
            }
            std::optional<LogState> saved;
            if (text) {
                saved = parse_state(*text);
                // An unreadable state ends the run instead of counting as none, which would
                // silently lose the position.
                if (!saved) {
                    say(state_->path() + "/" + shipped.state_name + " is not a state that airlog-ship wrote: " +
                        "remove it to ship " + path + " from its start");
                    return kFailed;
                }
            }
            shipped.topic = record_topic(options_.topic_prefix, name);
            shipped.last = last_topic(options_.topic_prefix, name);
            // Uses the saved position, if any, and the local time built above, so both must be
            // ready before this.
            shipped.follower = std::make_unique<LogFollower>(path, name, *local_time_, saved, options_.from_end);
            logs_.push_back(std::move(shipped));
        }

        BrokerSettings settings;
        settings.host = options_.host;
        settings.port = options_.broker_port();
        settings.tls = options_.tls;
        settings.cafile = options_.cafile;
        settings.capath = options_.capath;
        settings.cert = options_.cert;
        settings.key = options_.key;
        settings.user = options_.user;
        if (!options_.password_file.empty()) {
            settings.password = read_password(options_.password_file, why);
            if (!settings.password) {
                say(why);
                return kFailed;
            }
        } else if (const char* password = std::getenv("AIRLOG_SHIP_PASSWORD");
                   password != nullptr && !options_.user.empty()) {
            // The environment is used only with a user name and without a password file, so the
            // file wins when both are there.
            settings.password = password;
        }
        // An MQTT broker drops a client when another connects under the same id. The host name and
        // process id keep programs running side by side apart.
        settings.client_id = std::string(kName) + "-" + host_name() + "-" + std::to_string(process_id());
        settings.in_flight = kInFlight;
        broker_ = Broker::start(settings, why);
        if (!broker_) {
            say(why);
            return kFailed;
        }
        return kEnded;
    }

    std::string broker_name() const {
        // A colon in the host means an IPv6 address, so "::1" with port 1883 is shown as
        // "[::1]:1883".
        const bool v6 = options_.host.find(':') != std::string::npos;
        return (v6 ? "[" + options_.host + "]" : options_.host) + ":" + std::to_string(options_.broker_port());
    }

    /// Takes the broker's events; false on a failure that cannot be mended.
    bool take_broker_events(Clock::time_point now) {
        BrokerEvents events = broker_->take_events();
        // Acknowledgements are taken before the fatal error is looked at, so those that arrive
        // together with one still count and are saved on the way out.
        for (const int mid : events.acknowledged) {
            const auto flight = flights_.find(mid);
            // An id that is not in flights_ is passed over.
            if (flight == flights_.end()) continue;
            // The retained copy of the last record moves no position and is not counted as sent.
            if (flight->second.seq != 0) {
                logs_[flight->second.log].follower->acknowledged(flight->second.seq);
                ++logs_[flight->second.log].sent;
            }
            flights_.erase(flight);
        }
        if (!events.fatal.empty()) {
            say(events.fatal + " (broker " + broker_name() + "); nothing was sent without it");
            return false;
        }
        if (!events.reason.empty()) {
            // Remembered across passes, because the message that quotes it may come later. The end
            // is trimmed since it is shown inside parentheses.
            reason_ = events.reason;
            while (!reason_.empty() && (reason_.back() == '.' || reason_.back() == ' ')) reason_.pop_back();
        }
        // said_lost_ allows one message for each outage, however many attempts fail, and is
        // cleared when the connection is back.
        if (events.losses > 0 && !said_lost_) {
            say("lost the broker " + broker_name() + (reason_.empty() ? "" : " (" + reason_ + ")") +
                "; trying again every 1 to 30 s");
            said_lost_ = true;
        }
        connected_ = events.connected;
        if (connected_) {
            ever_connected_ = true;
            // Told only after an outage was announced, so an ordinary first connection stays
            // silent.
            if (said_lost_) say("the broker " + broker_name() + " is back; sending what waited");
            said_lost_ = false;
            reason_.clear();
        } else if (!said_lost_ && now - (ever_connected_ ? lost_at_ : started_) >= kUnreachableAfter) {
            say("cannot reach the broker " + broker_name() + (reason_.empty() ? "" : " (" + reason_ + ")") +
                "; trying again every 1 to 30 s");
            said_lost_ = true;
        }
        if (events.losses > 0) lost_at_ = now;
        return true;
    }

    void send() {
        // Records wait in their followers meanwhile, and nothing is lost by leaving here.
        if (!connected_) return;
        // Round robin over the logs, so that one long backlog holds no other
        // log back.
        bool sent = true;
        // Ends when a whole round sends nothing or the limit is reached. If one log has plenty
        // queued and another three records, rounds one to three send one of each; the first log
        // then fills the rest, 497 and 3 of the 500.
        while (sent && static_cast<int>(flights_.size()) < kInFlight) {
            sent = false;
            for (std::size_t i = 0; i < logs_.size() && static_cast<int>(flights_.size()) < kInFlight; ++i) {
                LogFollower& follower = *logs_[i].follower;
                if (!follower.ready()) continue;
                // Publishing before taking: a record that cannot go now stays queued.
                const Outgoing& next = follower.peek();
                const auto mid = broker_->publish(logs_[i].topic, next.json, false);
                if (!mid) return;
                // The number is read before take(), because `next` may refer to the very record
                // that take() removes.
                flights_[*mid] = Flight{i, next.seq};
                follower.take();
                sent = true;
            }
        }
        for (std::size_t i = 0; i < logs_.size(); ++i) {
            // Allows one more message for each log beyond kInFlight, so that a full load of
            // records does not hold back the retained ones: with two logs the limit is 502.
            if (static_cast<int>(flights_.size()) >= kInFlight + static_cast<int>(logs_.size())) break;
            const auto last = logs_[i].follower->take_last();
            if (!last) continue;
            const auto mid = broker_->publish(logs_[i].last, *last, true);
            if (mid) flights_[*mid] = Flight{i, 0};
        }
    }

    /// Saves the states that advanced; with `all`, whatever is in flight.
    bool save(Clock::time_point now, bool all) {
        bool ok = true;
        // A failure for one log does not keep the others from being saved.
        for (Shipped& shipped : logs_) {
            LogFollower& follower = *shipped.follower;
            if (!follower.state_changed()) continue;
            // A log with nothing in flight is written without delay, as no further acknowledgement
            // is on its way to change the state again.
            if (!all && follower.in_flight() > 0 && now - saved_at_ < kSaveEvery) continue;
            // replace() returns a reason when it fails and nothing when it succeeds.
            if (const auto why = state_->replace(shipped.state_name, format_state(follower.state()))) {
                if (!said_save_error_) say(*why + "; the position is kept in memory and saved again");
                said_save_error_ = true;
                ok = false;
                continue;
            }
            said_save_error_ = false;
            // Called only after a successful write. After a failed one the state still counts as
            // changed, so a later pass tries again.
            follower.state_saved();
        }
        saved_at_ = now;
        return ok;
    }

    void tell() {
        for (Shipped& shipped : logs_) {
            for (const std::string& note : shipped.follower->take_notes()) say(note);
            const std::uint64_t skipped = shipped.follower->skipped();
            // Waits until the log is caught up, so that a long backlog gives one message and not
            // one for each pass. With 5 skipped and 2 already told, it says 3 lines and 5 in all.
            if (skipped != shipped.skipped_said && shipped.follower->caught_up()) {
                const std::uint64_t now = skipped - shipped.skipped_said;
                say(shipped.follower->path() + ": " + std::to_string(now) +
                    (now == 1 ? " line that is not a record skipped (" : " lines that are not records skipped (") +
                    std::to_string(skipped) + " in all)");
                shipped.skipped_said = skipped;
            }
        }
    }

    // For --once: every log is read to its end and nothing is waiting to be sent or acknowledged.
    // The retained messages count as well, through flights_ and last_pending().
    bool all_done() const {
        if (!flights_.empty()) return false;
        for (const Shipped& shipped : logs_)
            if (!shipped.follower->caught_up() || shipped.follower->in_flight() > 0 ||
                shipped.follower->last_pending())
                return false;
        return true;
    }

    // Counts acknowledged records, not those merely published. It goes to out_, while the messages
    // for the operator go to err_.
    void summary() {
        for (const Shipped& shipped : logs_) {
            out_ << shipped.follower->path() << ": " << shipped.sent << (shipped.sent == 1 ? " record" : " records")
                 << " sent";
            const std::uint64_t skipped = shipped.follower->skipped();
            if (skipped > 0) out_ << ", " << skipped << (skipped == 1 ? " line" : " lines") << " skipped";
            out_ << '\n';
        }
        out_ << std::flush;
    }

    // Every way out of the loop passes here. Saving with `all` includes logs that still have
    // messages in flight; their state covers what was acknowledged.
    int finish(int status) {
        broker_->stop();
        save(Clock::now(), true);
        return status;
    }

    // The order within a pass matters: events come first so that acknowledgements make room for
    // send(), and saving follows so that it sees them.
    int loop() {
        StopSignals signals;
        FolderWatch watch;
        started_ = Clock::now();
        // Already due, so the first pass sets up the watches and looks at every log.
        Clock::time_point next_poll = started_;
        bool stopping = false;
        bool changed = true;
        Clock::time_point stop_by{};
        for (;;) {
            const int broker_due = broker_->service();
            const Clock::time_point now = Clock::now();
            // Even a fatal error goes through finish(), which keeps the positions reached so far.
            if (!take_broker_events(now)) return finish(kFailed);
            // Only the first request sets the deadline; setting it in each pass would push it
            // ahead for ever.
            if (signals.asked() && !stopping) {
                stopping = true;
                stop_by = now + kStopWait;
            }
            // Once stopping, no log is read and nothing new is sent, so flights_ can only shrink.
            if (!stopping) {
                const bool poll_due = now >= next_poll;
                if (poll_due) {
                    // Repeated at each slow poll and not just at the start, which gives a folder
                    // that appears later another chance to be watched.
                    for (const Shipped& shipped : logs_) watch.add(folder_of(shipped.follower->path()));
                    next_poll = now + kSlowPoll;
                }
                // A log is looked at when something changed in its folder, at
                // the slow poll, and while a backlog runs low.
                for (Shipped& shipped : logs_) {
                    LogFollower& follower = *shipped.follower;
                    if (changed || poll_due || (follower.queued() < LogFollower::kQueued / 2 && !follower.caught_up()))
                        follower.look();
                }
                changed = false;
                send();
            }
            save(now, false);
            tell();
            // Without a connection no acknowledgement can arrive, so waiting for the deadline
            // would gain nothing.
            if (stopping && (flights_.empty() || !connected_ || now >= stop_by)) {
                if (options_.once) summary();
                return finish(kEnded);
            }
            if (options_.once && !stopping && all_done()) {
                summary();
                return finish(kEnded);
            }

            // Asleep until something happens, the slow poll, a save that
            // waits, or the deadlines of the messages about the broker and
            // of a stop.
            Clock::time_point wake = next_poll;
            bool pending_save = false;
            for (const Shipped& shipped : logs_) pending_save = pending_save || shipped.follower->state_changed();
            if (pending_save) wake = std::min(wake, saved_at_ + kSaveEvery);
            if (!connected_ && !said_lost_) wake = std::min(wake, (ever_connected_ ? lost_at_ : started_) + kUnreachableAfter);
            if (stopping) wake = std::min(wake, stop_by);
            wake = std::min(wake, now + milliseconds(broker_due));
            // The clock is read again because the work since `now` took time of its own.
            const auto timeout = std::chrono::duration_cast<milliseconds>(wake - Clock::now()).count();
            // The conversion to milliseconds rounds down, so one is added to keep from waking just
            // before the time: 2.7 ms becomes 2 and then 3. A time already past gives 1. The order
            // of the list matters, as ready[1] below is the watch.
            const auto ready = wait_ready({{signals.fd()}, {watch.fd()}, {broker_->socket_fd(), broker_->wants_write()}},
                                          static_cast<int>(std::max<long long>(0, timeout) + 1));
            // drain() stands first so that it runs even when `changed` is already true; the other
            // way round, `||` would skip it.
            if (ready[1]) changed = watch.drain() || changed;
        }
    }

    const Options& options_;
    std::ostream& out_;
    std::ostream& err_;
    // Members are destroyed in reverse order, so the followers in logs_ go before local_time_,
    // which they were given, and that goes before zone_, from which it was made.
    std::unique_ptr<plot::ZoneRules> zone_;
    std::unique_ptr<plot::LocalTime> local_time_;
    std::unique_ptr<StateFolder> state_;
    std::vector<Shipped> logs_;
    std::unique_ptr<Broker> broker_;
    // Keyed by the message id that publish() returned; its size is what send() holds against the
    // limit.
    std::map<int, Flight> flights_;
    bool connected_ = false;
    bool ever_connected_ = false;
    bool said_lost_ = false;
    bool said_save_error_ = false;
    std::string reason_;
    Clock::time_point started_{};
    Clock::time_point lost_at_{};
    Clock::time_point saved_at_{};
};

}  // namespace

// Help and version go to `out` and end well; a bad command line puts its reason and the usage text
// on `err`.
int run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    const CommandLine command = parse_command_line(arguments);
    if (!command.options) {
        err << kName << ": " << command.error << '\n' << usage();
        return kBadUsage;
    }
    // Refers into `command`, which lives until the end of this function and so outlasts the Run
    // that keeps the reference.
    const Options& options = *command.options;
    if (options.help) {
        out << usage();
        return kEnded;
    }
    if (options.version) {
        out << kName << " " << AIRLOG_VERSION << " (libmosquitto " << broker_library_version() << ")\n";
        return kEnded;
    }
    Run program(options, out, err);
    return program.go();
}

}  // namespace airlog::ship
