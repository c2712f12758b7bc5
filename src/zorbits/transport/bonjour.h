// Bonjour: the phones announced on the local network by DNS-SD ("_zorbits._tcp", TXT key
// "id" carrying the phone's id), through the Avahi daemon (libavahi-client, over the
// system D-Bus). A one-off browse for a fixed time, a watcher that reports every change,
// and the resolution of one found service to an IPv4 address and port. Nothing here
// speaks HTTP or knows about pairing.
//
// Every operation talks to the daemon from a thread of its own, because libavahi-client
// has no time limits: on a wedged bus its calls block for good. A caller therefore never
// waits past its own deadline (plus at most a tenth of a second): browse returns what it
// has, resolve fails, and a worker stuck in the bus is left to end by itself. Without a
// daemon, browse returns nothing and resolve fails, both at once. Services published by
// this very machine count like any other (a phone simulator on the same computer).
// All functions may be called from any thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace zorbits::Bonjour {

inline constexpr const char* serviceType = "_zorbits._tcp";

// The daemon's handle of one announced service; only resolve uses it. The defaults
// (any interface, any protocol, the default domain) name a service by its name alone.
struct Endpoint {
    int interface = -1;
    int protocol = -1;
    std::string name;
    std::string type = serviceType;
    std::string domain;
    bool operator==(const Endpoint&) const = default;
};

struct Phone {
    std::string name;                    // the announced instance name
    std::optional<std::string> phoneId;  // TXT "id"; absent without a TXT record or key
    Endpoint endpoint;
    bool operator==(const Phone&) const = default;
};

struct Address {
    std::string host;  // dotted-decimal IPv4, without an interface scope
    int port = 0;
    bool operator==(const Address&) const = default;
};

// The phones announced during `seconds` (a stop request ends the wait early), one per
// name (the latest announcement of a name wins), ascending by name in code-point order.
// Never fails: no daemon or no network gives an empty list.
std::vector<Phone> browse(double seconds, std::stop_token stop = {});

// The phone's IPv4 address and port within `timeout` seconds. Every failure, the time-out
// included, is ZorbitsError::wifiUnreachable(phone.name); a stop request throws Cancelled.
Address resolve(const Phone& phone, double timeout, std::stop_token stop = {});

// A long-lived browser. Between start() and stop() it calls onChange with the complete
// current list (every announcement, the same name possibly twice, stable-sorted by name)
// after every change, one call at a time, on a thread of its own: the callback must hand
// work to the UI thread itself. When the daemon fails or goes away no further calls come.
// After stop() returns no call is running or will come (stop() from inside the callback
// included). Not restartable. start() and stop() never block on the bus.
class Watcher {
public:
    using OnChange = std::function<void(std::vector<Phone>)>;

    explicit Watcher(OnChange onChange);
    ~Watcher();  // stops
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;

    void start();
    void stop();

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace zorbits::Bonjour
