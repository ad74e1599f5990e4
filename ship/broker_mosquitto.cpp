// The broker connection through libmosquitto, its network thread started by
// mosquitto_loop_start. The callbacks run on that thread: they only record
// events under the lock and write a byte to the wake pipe.
#include <fcntl.h>
#include <mosquitto.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "ship/broker.hpp"

namespace airlog::ship {
namespace {

/// A key with a pass phrase cannot be used unattended: no prompt, the
/// load fails and is reported.
int no_pass_phrase(char*, int, int, void*) { return 0; }

bool contains(const char* text, const char* part) { return text != nullptr && std::strstr(text, part) != nullptr; }

class MosquittoBroker final : public Broker {
public:
    explicit MosquittoBroker(const BrokerSettings& settings) : settings_(settings) {}

    ~MosquittoBroker() override {
        stop();
        if (mosq_ != nullptr) mosquitto_destroy(mosq_);
        for (const int fd : wake_)
            if (fd >= 0) ::close(fd);
    }

    bool begin(std::string& why) {
        static std::once_flag library;
        std::call_once(library, [] { mosquitto_lib_init(); });
        if (::pipe(wake_) != 0) {
            why = std::string("cannot make a pipe: ") + std::strerror(errno);
            return false;
        }
        for (const int fd : wake_) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
        mosq_ = mosquitto_new(settings_.client_id.c_str(), true, this);
        if (mosq_ == nullptr) {
            why = std::string("cannot set up the MQTT client: ") + std::strerror(errno);
            return false;
        }
        mosquitto_connect_callback_set(mosq_, [](mosquitto*, void* self, int rc) {
            static_cast<MosquittoBroker*>(self)->on_connect(rc);
        });
        mosquitto_disconnect_callback_set(mosq_, [](mosquitto*, void* self, int rc) {
            static_cast<MosquittoBroker*>(self)->on_disconnect(rc);
        });
        mosquitto_publish_callback_set(mosq_, [](mosquitto*, void* self, int mid) {
            static_cast<MosquittoBroker*>(self)->on_publish(mid);
        });
        mosquitto_log_callback_set(mosq_, [](mosquitto*, void* self, int level, const char* text) {
            static_cast<MosquittoBroker*>(self)->on_log(level, text);
        });
        mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
        mosquitto_int_option(mosq_, MOSQ_OPT_SEND_MAXIMUM, settings_.in_flight);
        mosquitto_max_inflight_messages_set(mosq_, static_cast<unsigned>(settings_.in_flight));
        mosquitto_reconnect_delay_set(mosq_, 1, 30, true);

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
            const char* capath = settings_.capath.empty() ? (cafile == nullptr ? "/etc/ssl/certs" : nullptr)
                                                          : settings_.capath.c_str();
            int rc = mosquitto_tls_set(mosq_, cafile, capath, settings_.cert.empty() ? nullptr : settings_.cert.c_str(),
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

        const int rc = mosquitto_connect_async(mosq_, settings_.host.c_str(), settings_.port, settings_.keepalive);
        if (rc != MOSQ_ERR_SUCCESS) {
            std::lock_guard<std::mutex> hold(lock_);
            events_.reason = rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc);
            if (!events_.fatal.empty()) {
                why = events_.fatal;
                return false;
            }
        }
        // The network thread takes no signal: the main thread handles them.
        sigset_t all;
        sigset_t old;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &old);
        const int started = mosquitto_loop_start(mosq_);
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        if (started != MOSQ_ERR_SUCCESS) {
            why = std::string("cannot start the network thread: ") + mosquitto_strerror(started);
            return false;
        }
        running_ = true;
        return true;
    }

    int wake_fd() const override { return wake_[0]; }

    BrokerEvents take_events() override {
        char drain[256];
        while (::read(wake_[0], drain, sizeof drain) > 0) {
        }
        std::lock_guard<std::mutex> hold(lock_);
        BrokerEvents taken = std::move(events_);
        events_ = BrokerEvents{};
        events_.connected = taken.connected;
        if (!taken.fatal.empty()) events_.fatal = taken.fatal;
        return taken;
    }

    std::optional<int> publish(const std::string& topic, const std::string& payload, bool retain) override {
        int mid = 0;
        const int rc = mosquitto_publish(mosq_, &mid, topic.c_str(), static_cast<int>(payload.size()),
                                         payload.data(), 1, retain);
        if (rc != MOSQ_ERR_SUCCESS) return std::nullopt;
        return mid;
    }

    void stop() override {
        if (!running_) return;
        running_ = false;
        bool connected = false;
        {
            std::lock_guard<std::mutex> hold(lock_);
            connected = events_.connected;
        }
        // Connected, the thread ends once the broker has the disconnect;
        // otherwise it may be waiting out a pause before trying again.
        if (connected && mosquitto_disconnect(mosq_) == MOSQ_ERR_SUCCESS) {
            mosquitto_loop_stop(mosq_, false);
        } else {
            mosquitto_disconnect(mosq_);
            mosquitto_loop_stop(mosq_, true);
        }
    }

private:
    std::string tls_files() const {
        std::string files;
        for (const std::string* file : {&settings_.cafile, &settings_.capath, &settings_.cert, &settings_.key}) {
            if (file->empty()) continue;
            if (!files.empty()) files += ", ";
            files += *file;
        }
        return files.empty() ? "/etc/ssl/certs" : files;
    }

    void wake() {
        const char byte = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(wake_[1], &byte, 1);
    }

    void on_connect(int rc) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (rc == 0) {
                events_.connected = true;
                ++events_.connections;
            } else if (rc == 3) {
                events_.reason = mosquitto_connack_string(rc);  // the broker is not ready: try again
            } else {
                events_.fatal = std::string("the broker refused the connection: ") + mosquitto_connack_string(rc);
            }
        }
        wake();
    }

    void on_disconnect(int rc) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (events_.connected && rc != 0) {
                ++events_.losses;
                events_.reason = rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc);
            }
            events_.connected = false;
        }
        wake();
    }

    void on_publish(int mid) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            events_.acknowledged.push_back(mid);
        }
        wake();
    }

    void on_log(int level, const char* text) {
        if ((level & (MOSQ_LOG_ERR | MOSQ_LOG_WARNING)) == 0 || text == nullptr) return;
        // A certificate that is not trusted, files that cannot be loaded, or
        // TLS spoken to a port that does not speak it fail the same way at
        // every attempt.
        const bool fatal = contains(text, "certificate verify failed") || contains(text, "Unable to load") ||
                           contains(text, "wrong version number") || contains(text, "Unable to set");
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (fatal) events_.fatal = settings_.tls ? std::string("TLS with the broker failed: ") + text : text;
            events_.reason = text;
        }
        if (fatal) wake();
    }

    BrokerSettings settings_;
    mosquitto* mosq_ = nullptr;
    int wake_[2] = {-1, -1};
    bool running_ = false;
    std::mutex lock_;
    BrokerEvents events_;
};

}  // namespace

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
