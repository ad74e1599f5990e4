// The broker connection through libmosquitto, on the main thread: the
// library's socket is waited on by the main loop, and mosquitto_loop does
// the reading, writing and keeping alive. Its callbacks record events.
#include <mosquitto.h>

#include <chrono>
#include <cstring>

#include "ship/broker.hpp"

namespace airlog::ship {
namespace {

using Clock = std::chrono::steady_clock;

/// A key with a pass phrase cannot be used unattended: no prompt, the
/// load fails and is reported.
int no_pass_phrase(char*, int, int, void*) { return 0; }

// A null text counts as not containing the part, since strstr must not be given a null pointer.
bool contains(const char* text, const char* part) { return text != nullptr && std::strstr(text, part) != nullptr; }

// With these two limits the waits between failed attempts run 1, 2, 4, 8, 16, 30 and then 30
// seconds: 32 is cut to the longest.
constexpr std::chrono::seconds kFirstPause{1};
constexpr std::chrono::seconds kLongestPause{30};

// The object has two levels of being up: socket_open_ says that an attempt is under way or has
// succeeded, events_.connected that the broker has accepted it. service() drives both, and the
// library's callbacks change events_ from inside the library calls made here, so no lock is
// needed. The object's address is given to the library and must not change.
class MosquittoBroker final : public Broker {
public:
    explicit MosquittoBroker(const BrokerSettings& settings) : settings_(settings) {}

    // The disconnect needs a live client, so stop() comes before the destroy. The pointer is still
    // null when begin() could not make the client.
    ~MosquittoBroker() override {
        stop();
        if (mosq_ != nullptr) mosquitto_destroy(mosq_);
    }

    // Gives false only for what another attempt would not mend: a bad setting or a fatal event
    // during the first attempt. A broker that cannot be reached yet is no failure here, as
    // failed() has then planned the next attempt.
    bool begin(std::string& why) {
        // The static makes the library's set-up run once in the process, however many brokers are
        // started.
        static const int library = mosquitto_lib_init();
        (void)library;
        // True asks for a clean session, so the broker keeps nothing for this client between
        // connections. The last argument comes back as `self` in each callback below.
        mosq_ = mosquitto_new(settings_.client_id.c_str(), true, this);
        if (mosq_ == nullptr) {
            why = std::string("cannot set up the MQTT client: ") + std::strerror(errno);
            return false;
        }
        // The library takes plain C function pointers. A lambda without captures converts to one,
        // and so the object has to come in through `self`.
        mosquitto_connect_callback_set(mosq_, [](mosquitto*, void* self, int rc) {
            static_cast<MosquittoBroker*>(self)->on_connect(rc);
        });
        mosquitto_disconnect_callback_set(mosq_, [](mosquitto*, void* self, int rc) {
            static_cast<MosquittoBroker*>(self)->on_disconnect(rc);
        });
        // Messages go out with QoS 1, so this runs when the broker has confirmed one. The id is
        // the one that publish() returned.
        mosquitto_publish_callback_set(mosq_, [](mosquitto*, void* self, int mid) {
            static_cast<MosquittoBroker*>(self)->events_.acknowledged.push_back(mid);
        });
        mosquitto_log_callback_set(mosq_, [](mosquitto*, void* self, int level, const char* text) {
            static_cast<MosquittoBroker*>(self)->on_log(level, text);
        });
        // The codes that on_connect() compares are those of MQTT 3.1.1, where 3 means that the
        // server is unavailable.
        mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
        mosquitto_int_option(mosq_, MOSQ_OPT_SEND_MAXIMUM, settings_.in_flight);
        mosquitto_int_option(mosq_, MOSQ_OPT_TCP_NODELAY, 1);
        mosquitto_max_inflight_messages_set(mosq_, static_cast<unsigned>(settings_.in_flight));

        // A missing password is passed as null, which means a user name alone; an empty password
        // that was set is still passed as one.
        if (!settings_.user.empty()) {
            const int rc = mosquitto_username_pw_set(mosq_, settings_.user.c_str(),
                                                     settings_.password ? settings_.password->c_str() : nullptr);
            if (rc != MOSQ_ERR_SUCCESS) {
                why = std::string("cannot use the user name: ") + mosquitto_strerror(rc);
                return false;
            }
        }
        if (settings_.tls) {
            const char* cafile = settings_.cafile.empty() ? nullptr : settings_.cafile.c_str();
            // The library needs a file or a folder of authorities. The system's folder is used
            // when neither is set; with a cafile alone the folder stays null, so that file alone
            // decides which authorities count.
            const char* capath = settings_.capath.empty() ? (cafile == nullptr ? "/etc/ssl/certs" : nullptr)
                                                          : settings_.capath.c_str();
            const int rc =
                mosquitto_tls_set(mosq_, cafile, capath, settings_.cert.empty() ? nullptr : settings_.cert.c_str(),
                                  settings_.key.empty() ? nullptr : settings_.key.c_str(), no_pass_phrase);
            if (rc != MOSQ_ERR_SUCCESS) {
                why = "cannot use the TLS files (" + tls_files() + "): " +
                      (rc == MOSQ_ERR_INVAL ? std::string("one cannot be read") : std::string(mosquitto_strerror(rc)));
                return false;
            }
            // The broker's certificate is checked, its name included.
            mosquitto_tls_opts_set(mosq_, 1, nullptr, nullptr);
            mosquitto_tls_insecure_set(mosq_, false);
        }
        // Set before the attempt, because stop() does nothing while it is false.
        running_ = true;
        attempt();
        // Some TLS errors show up only while connecting. on_log() has then filled in the fatal
        // text during attempt(), and the start is given up with it.
        if (!events_.fatal.empty()) {
            why = events_.fatal;
            return false;
        }
        return true;
    }

    int socket_fd() const override { return mosquitto_socket(mosq_); }

    bool wants_write() const override { return mosquitto_want_write(mosq_); }

    // Does one round of work without blocking and gives the milliseconds after which it wants to
    // be called again, even if the socket stays quiet.
    int service() override {
        if (!running_) return 1000;
        const Clock::time_point now = Clock::now();
        if (!socket_open_) {
            if (now >= retry_at_) attempt();
        } else {
            // A timeout of 0 returns at once, since the waiting is done by the main loop.
            // on_disconnect() may run inside this call and clear `connected`, so failed() then
            // does not count the same loss again.
            const int rc = mosquitto_loop(mosq_, 0, 1);
            if (rc != MOSQ_ERR_SUCCESS) failed(rc);
        }
        // Tested anew because the attempt or the loop above may just have failed. With a pause of
        // 4 seconds set a moment ago, the answer is just under 4000; a moment already past gives
        // 0.
        if (!socket_open_) {
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(retry_at_ - Clock::now()).count();
            return static_cast<int>(std::max<long long>(0, wait));
        }
        return 1000;  // the keep-alive's own pace
    }

    // Counts, acknowledgements and the reason are handed out once. `connected` and `fatal`
    // describe a lasting condition, so they are put back for the next call and for failed() and
    // stop(), which read `connected`.
    BrokerEvents take_events() override {
        BrokerEvents taken = std::move(events_);
        events_ = BrokerEvents{};
        events_.connected = taken.connected;
        events_.fatal = taken.fatal;
        return taken;
    }

    // The 1 is the QoS. The id returned is what later appears among the acknowledged ones; nothing
    // is returned when the library reports an error.
    std::optional<int> publish(const std::string& topic, const std::string& payload, bool retain) override {
        int mid = 0;
        const int rc = mosquitto_publish(mosq_, &mid, topic.c_str(), static_cast<int>(payload.size()),
                                         payload.data(), 1, retain);
        if (rc != MOSQ_ERR_SUCCESS) return std::nullopt;
        return mid;
    }

    // Can be called twice, as the destructor calls it again: the second call finds running_ false.
    // Afterwards service() does no more work.
    void stop() override {
        if (!running_) return;
        running_ = false;
        if (events_.connected) {
            // This only queues the packet if the socket cannot take it yet. The loop below is
            // limited to ten tries so that a stuck connection cannot hold up the exit.
            mosquitto_disconnect(mosq_);
            // The disconnect goes out before the socket closes.
            for (int i = 0; i < 10 && mosquitto_want_write(mosq_); ++i) mosquitto_loop_write(mosq_, 1);
        }
    }

private:
    // Names the files for the error message, with the same default folder as begin() uses when
    // none is set.
    std::string tls_files() const {
        std::string files;
        for (const std::string* file : {&settings_.cafile, &settings_.capath, &settings_.cert, &settings_.key}) {
            if (file->empty()) continue;
            if (!files.empty()) files += ", ";
            files += *file;
        }
        return files.empty() ? "/etc/ssl/certs" : files;
    }

    /// Starts making the connection (the socket's connect goes on in the loop).
    void attempt() {
        // The first call hands over host, port and keep-alive; later ones reuse what the library
        // kept. first_ is cleared even when that call fails.
        const int rc = first_ ? mosquitto_connect_async(mosq_, settings_.host.c_str(), settings_.port,
                                                        settings_.keepalive)
                              : mosquitto_reconnect_async(mosq_);
        first_ = false;
        if (rc == MOSQ_ERR_SUCCESS) {
            // Success here means that connecting has begun. on_connect() reports the broker's
            // answer later, from within service().
            socket_open_ = true;
            return;
        }
        failed(rc);
    }

    /// The connection failed or was lost: try again after the pause, which
    /// doubles at every failure up to its longest.
    void failed(int rc) {
        if (events_.connected) ++events_.losses;
        events_.connected = false;
        // "Connection lost" says little, so a reason already recorded by on_connect() or on_log()
        // is kept in its favour. Other codes replace it, and errno is read here before later calls
        // can change it.
        if (rc != MOSQ_ERR_CONN_LOST || events_.reason.empty())
            events_.reason = rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc);
        socket_open_ = false;
        // The present pause is used before it is doubled, so the first failure waits the first
        // pause.
        retry_at_ = Clock::now() + pause_;
        pause_ = std::min<std::chrono::seconds>(pause_ * 2, kLongestPause);
    }

    void on_connect(int rc) {
        if (rc == 0) {
            events_.connected = true;
            ++events_.connections;
            // The pause goes back to its start only once the broker accepts. A broker that takes
            // the socket but answers "unavailable" is still asked less and less often.
            pause_ = kFirstPause;
        } else if (rc == 3) {
            events_.reason = mosquitto_connack_string(rc);  // the broker is not ready: try again
        } else {
            // Other refusals, such as 5 for "not authorized", depend on the settings and would
            // come back at each attempt.
            events_.fatal = std::string("the broker refused the connection: ") + mosquitto_connack_string(rc);
        }
    }

    // An rc of 0 is a disconnect that this side asked for, so it is not counted as a loss.
    void on_disconnect(int rc) {
        if (events_.connected && rc != 0) {
            ++events_.losses;
            events_.reason = mosquitto_strerror(rc);
        }
        events_.connected = false;
    }

    void on_log(int level, const char* text) {
        // The level is a bit in a mask; notices and debug lines are dropped.
        if ((level & (MOSQ_LOG_ERR | MOSQ_LOG_WARNING)) == 0 || text == nullptr) return;
        // A certificate that is not trusted, files that cannot be loaded, or
        // TLS spoken to a port that does not speak it fail the same way at
        // every attempt.
        if (contains(text, "certificate verify failed") || contains(text, "Unable to load") ||
            contains(text, "wrong version number") || contains(text, "Unable to set"))
            events_.fatal = settings_.tls ? std::string("TLS with the broker failed: ") + text : text;
        events_.reason = text;
    }

    BrokerSettings settings_;
    mosquitto* mosq_ = nullptr;
    bool running_ = false;
    // Chooses between connect and reconnect in attempt().
    bool first_ = true;
    bool socket_open_ = false;
    std::chrono::seconds pause_ = kFirstPause;
    // Has a meaning only while socket_open_ is false.
    Clock::time_point retry_at_{};
    BrokerEvents events_;
};

}  // namespace

// On failure the half-made broker is destroyed on return, which also frees its client; the reason
// stays in `why`.
std::unique_ptr<Broker> Broker::start(const BrokerSettings& settings, std::string& why) {
    auto broker = std::make_unique<MosquittoBroker>(settings);
    if (!broker->begin(why)) return nullptr;
    return broker;
}

std::string broker_library_version() {
    int major = 0;
    int minor = 0;
    int revision = 0;
    mosquitto_lib_version(&major, &minor, &revision);
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(revision);
}

}  // namespace airlog::ship
