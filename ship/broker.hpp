// The connection to the MQTT broker, through libmosquitto, driven by the
// main loop on its one thread: the loop waits on the connection's socket,
// lets it do its work, and takes the acknowledgements and the changes of the
// connection as events. Lost, it is made again after a pause that grows from
// 1 s to 30 s.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace airlog::ship {

struct BrokerSettings {
    std::string host;
    int port = 1883;
    bool tls = false;
    std::string cafile;  // empty with capath empty: the system's CA certificates
    std::string capath;
    std::string cert;
    std::string key;
    std::string user;
    std::optional<std::string> password;
    std::string client_id;
    int keepalive = 30;          // seconds
    int in_flight = 500;         // QoS 1 messages sent and not yet acknowledged, at most
};

struct BrokerEvents {
    std::vector<int> acknowledged;  // the ids of messages the broker has
    bool connected = false;         // now
    int connections = 0;            // connections made since the last take
    int losses = 0;                 // connections lost since the last take
    std::string reason;             // why the connection was lost or could not be made, when told
    std::string fatal;              // a failure that trying again cannot mend (credentials, certificate)
};

class Broker {
public:
    /// Sets up the connection and starts making it; nothing and the reason
    /// when the settings cannot be used (a certificate file that cannot be
    /// read, say).
    static std::unique_ptr<Broker> start(const BrokerSettings& settings, std::string& why);
    virtual ~Broker() = default;

    /// The connection's socket (-1 while there is none), and whether it
    /// waits to write.
    virtual int socket_fd() const = 0;
    virtual bool wants_write() const = 0;
    /// Reads and writes what the socket allows, keeps the connection alive,
    /// and makes it again when its pause is over; gives the milliseconds
    /// until it wants to be called again at the latest.
    virtual int service() = 0;
    virtual BrokerEvents take_events() = 0;
    /// Publishes with QoS 1; the message's id, or nothing when it cannot be
    /// sent now (no connection).
    virtual std::optional<int> publish(const std::string& topic, const std::string& payload, bool retain) = 0;
    /// Ends the connection.
    virtual void stop() = 0;
};

/// The library's version, `2.0.11`.
std::string broker_library_version();

}  // namespace airlog::ship
