// SimPhoneProcess: a zorbits-phone program a test (or benchmark) starts in a fresh data
// folder, on free loopback ports, not announced; stopped by its PID when the object goes.
// pair() pairs a client with it as the computer does and returns that client, pinned to the
// phone's key and carrying the token; control() speaks to the phone's control channel
// (storage, faults, state, log). Use from the owning thread; the clients it returns are
// PhoneClients, safe from any thread, and must go before the object.
#pragma once

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "zorbits/core/bytes.h"
#include "zorbits/model/json.h"
#include "zorbits/phone/phone_client.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zorbits::test {

class SimPhoneProcess {
public:
    static constexpr std::string_view kCode = "246810";

    // Starts `program` with `--data DIR --port 0 --control-port 0 --no-announce` and the
    // extra arguments, and waits until it is ready. Throws std::runtime_error with the
    // program's output when it does not come up.
    explicit SimPhoneProcess(const std::filesystem::path& program, std::vector<std::string> extraArgs = {});

    std::uint16_t port() const { return port_; }
    std::uint16_t controlPort() const { return controlPort_; }
    std::string baseURL() const { return "https://127.0.0.1:" + std::to_string(port_); }
    // The 32-byte fingerprint of the phone's TLS key, as the phone printed it.
    const Bytes& fingerprint() const { return fingerprint_; }
    // The phone's data folder: state.json, music/<path>, partial/, covers/.
    std::filesystem::path dataDir() const { return dir_.path(); }
    ChildProcess& process() { return process_; }

    // Opens pairing with `code`, runs pair/start and pair/finish with SPAKE2 and the key
    // confirmations, and checks that the key seen is the one the phone printed. Throws
    // the client's errors, or std::runtime_error when a check fails.
    std::unique_ptr<PhoneClient> pair(std::string_view code = kCode);

    // One request on the control channel; the answer's JSON (null for an empty body).
    // Throws std::runtime_error for an answer outside 2xx.
    Json control(std::string_view method, std::string_view target, const Json& body = nullptr) const;

    // TCP connections to the phone's API port established right now, counted at the
    // phone's end (from /proc/net/tcp).
    std::size_t establishedConnections() const;

private:
    TempDir dir_;
    ChildProcess process_;
    std::uint16_t port_ = 0;
    std::uint16_t controlPort_ = 0;
    Bytes fingerprint_;
};

}  // namespace zorbits::test
