// Announcer: announces the phone as a DNS-SD service "_zorbits._tcp" (TXT "id=<phoneId>")
// through an Avahi daemon, as a phone on Wi-Fi does. It works on a thread of its own so
// that a missing or wedged D-Bus never holds up the phone: without a daemon it says so
// once through `note` and gives up; a name taken by another service gets Avahi's
// alternative name. Construct and destroy on one thread; the callbacks run on the
// announcer's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zorbits::simphone {

class Announcer {
public:
    using Note = std::function<void(const std::string&)>;
    enum class State { connecting, announced, failed };

    // `announced` gets the service name once it is established.
    Announcer(std::string name, std::uint16_t port, std::string phoneId, Note note, Note announced);
    // Withdraws the service. Waits at most about a second for the thread; a thread stuck
    // on a wedged bus is left behind.
    ~Announcer();
    Announcer(const Announcer&) = delete;
    Announcer& operator=(const Announcer&) = delete;

    State state() const;
    // Stops trying and reports once through `note` if nothing was announced yet.
    void giveUp(const std::string& why);

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace zorbits::simphone
