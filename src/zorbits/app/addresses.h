// Phones reached straight at an address (networks where DNS-SD is blocked): the text
// form HOST:PORT, and the address remembered for each phone in "addresses.json" beside
// the pairing store's "phones.json", so that a later sync finds the phone without being
// told where. The file maps phone ids to {"host": HOST, "port": PORT}; it is rewritten
// whole and atomically (0600) on every change, and a damaged or oversized file, or an
// entry that is no valid address, reads as nothing remembered. Any thread: the changes
// of one process are serialised; two processes are not coordinated beyond a reader never
// seeing a half-written file.
#pragma once

#include "zorbits/pairing/zorbits.h"

#include <filesystem>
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

    // The store's folder.
    explicit RememberedAddresses(std::filesystem::path directory);

    std::map<std::string, Transport::Address> all() const;
    std::optional<Transport::Address> find(std::string_view phoneId) const;
    // Throws std::system_error when the file cannot be written; nothing changes then.
    void remember(const std::string& phoneId, const Transport::Address& address) const;
    void forget(std::string_view phoneId) const;

private:
    void write(const std::map<std::string, Transport::Address>& addresses) const;
    std::filesystem::path file_;
};

}  // namespace zorbits::app
