// SimPhone: one running simulated phone. It keeps its state in a data folder (PhoneStore),
// has its own TLS key (TlsIdentity), serves the phone API over HTTPS and the control
// channel over plain HTTP, both on 127.0.0.1, on a few threads of its own (each
// connection on one thread, so uploads are received in parallel), and announces
// itself through Avahi when a daemon is reachable. The zorbits-phone program is a thin
// front end over it; tests may run it in-process. Construct, query and stop from one
// thread; the store, pairing window, faults and log are safe to use from any thread.
#pragma once

#include "simphone/faults.h"
#include "simphone/pairing_window.h"
#include "simphone/phone_store.h"
#include "simphone/tls_identity.h"
#include "zorbits/model/wire.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zorbits::simphone {

struct SimPhoneOptions {
    std::filesystem::path dataDir;
    std::uint16_t port = static_cast<std::uint16_t>(kPhonePort);  // 0 picks a free port
    std::uint16_t controlPort = 0;
    PhoneStore::Overrides overrides;
    KeyType keyType = KeyType::ecP256;  // used when a key is made
    bool newKey = false;                // replace the stored key, as a reinstalled app would
    bool openPairing = false;
    std::optional<std::string> pairingCode;  // instead of a random one
    PairingWindow::Settings pairing;
    std::size_t statsPageSize = 100;
    bool announce = true;
    std::string appVersion = "0.1.0";
    PairingWindow::Clock clock = [] { return std::chrono::steady_clock::now(); };
    std::function<std::int64_t()> wallClock = [] {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    // Machine-readable lines ("port N", "control N", "fingerprint HEX", "id ID",
    // "code NNNNNN", "pairing closed", "announced NAME", "ready"); called from any thread.
    std::function<void(const std::string&)> printLine;
    // Human-readable notes (no Avahi daemon, failures writing code.txt); any thread.
    std::function<void(const std::string&)> note;
};

class SimPhone {
public:
    // Loads or makes the state and key, binds both ports and starts serving. Throws
    // std::system_error when a port cannot be bound, std::runtime_error for unreadable
    // state or key files.
    explicit SimPhone(SimPhoneOptions options);
    ~SimPhone();
    SimPhone(const SimPhone&) = delete;
    SimPhone& operator=(const SimPhone&) = delete;

    // Closes every connection and stops serving; idempotent.
    void stop();

    std::uint16_t port() const;
    std::uint16_t controlPort() const;
    const std::optional<Bytes>& fingerprint() const;
    std::string phoneId() const;

    PhoneStore& store();
    PairingWindow& pairing();
    Faults& faults();
    RequestLog& log();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zorbits::simphone
