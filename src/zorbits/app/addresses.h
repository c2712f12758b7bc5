// Phones reached straight at an address (networks where DNS-SD is blocked): the text
// form HOST:PORT, and the address remembered for each phone in "addresses.json" beside
// the pairing store's "phones.json", so that a later sync finds the phone without being
// told where. The file maps phone ids to {"host": HOST, "port": PORT}; it is rewritten
// whole and atomically (0600) on every change, and a damaged or oversized file, or an
// entry that is no valid address, reads as nothing remembered. Any thread and any process
// (the command line and the desktop app): each change reads, changes and writes the file
// holding "addresses.json.lock" (core/file_lock.h), so no change is lost to another;
// reads take no lock, as the file is only ever replaced whole.
#pragma once

#include "zorbits/pairing/zorbits.h"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zorbits::app {

// "HOST:PORT" with a host name or IPv4 address (letters, digits, "-" and "." only) and a
// port from 1 to 65535; nothing for anything else.
std::optional<Transport::Address> parseAddress(std::string_view text);
std::string addressText(const Transport::Address& address);

class RememberedAddresses {
public:
    static constexpr const char* kFileName = "addresses.json";
    static constexpr const char* kLockFileName = "addresses.json.lock";

    // The store's folder.
    explicit RememberedAddresses(std::filesystem::path directory);

    std::map<std::string, Transport::Address> all() const;
    std::optional<Transport::Address> find(std::string_view phoneId) const;
    // Throw std::system_error when the file cannot be locked or written; nothing changes then.
    void remember(const std::string& phoneId, const Transport::Address& address) const;
    void forget(std::string_view phoneId) const;

private:
    using Addresses = std::map<std::string, Transport::Address>;
    // Reads, lets `edit` change the map (false: nothing to write) and writes, under the
    // file's lock.
    void change(const std::function<bool(Addresses&)>& edit) const;
    std::filesystem::path file_;
};

}  // namespace zorbits::app
