// SimPhoneProcess: the one way tests, end-to-end tests and benchmarks start the
// zorbits-phone program: in a fresh data folder (or one the caller keeps across restarts),
// on loopback ports the system picks, not announced unless asked; with a parent-death
// signal, so a test that crashes leaves no phone behind; stopped by its PID when the object
// goes. It reads the program's port/control/id/fingerprint lines once it printed "ready".
// pair() pairs a client with it through the facade's own exchange and returns that client,
// pinned to the phone's key and carrying the token; control() speaks to the phone's control
// channel (storage, faults, state, log). Use from the thread that made it (the parent-death
// signal follows that thread); the clients it returns are PhoneClients, safe from any
// thread, and must go before the object.
#pragma once

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "zorbits/core/bytes.h"
#include "zorbits/model/json.h"
#include "zorbits/pairing/zorbits.h"
#include "zorbits/phone/phone_client.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorbits::test {

class SimPhoneProcess {
public:
    static constexpr std::string_view kCode = "246810";

    struct Options {
        std::vector<std::string> args;                 // after the ones below; a later --port wins
        std::optional<std::filesystem::path> dataDir;  // absent: a fresh folder removed with the object
        std::map<std::string, std::string> env;        // on top of this process's environment
        bool announce = false;                         // else --no-announce
    };

    // Starts `program` with `--data DIR --port 0 --control-port 0 [--no-announce]` and the
    // extra arguments, and waits until it is ready. Throws std::runtime_error with the
    // program's output when it does not come up.
    SimPhoneProcess(const std::filesystem::path& program, Options options);
    explicit SimPhoneProcess(const std::filesystem::path& program, std::vector<std::string> extraArgs = {})
        : SimPhoneProcess(program, Options{std::move(extraArgs), {}, {}, false}) {}

    std::uint16_t port() const { return port_; }
    const std::string& id() const { return id_; }
    std::uint16_t controlPort() const { return controlPort_; }
    std::string baseURL() const { return "https://127.0.0.1:" + std::to_string(port_); }
    // The 32-byte fingerprint of the phone's TLS key, as the phone printed it.
    const Bytes& fingerprint() const { return fingerprint_; }
    // The phone's data folder: state.db, music/<path>, partial/, covers/.
    const std::filesystem::path& dataDir() const { return dataDir_; }
    ChildProcess& process() { return *process_; }

    // Opens pairing with `code`, runs the computer's side of pairing (Zorbits::exchangeKeys)
    // and checks that the key seen is the one the phone printed. Throws the client's
    // errors, or std::runtime_error when the key differs.
    Zorbits::Exchange pairing(std::string_view code = kCode, const std::string& macId = uuidV4());
    // The same, as a client pinned to the phone's key with the token.
    std::unique_ptr<PhoneClient> pair(std::string_view code = kCode);

    // One request on the control channel; the answer's JSON (null for an empty body).
    // Throws std::runtime_error for an answer outside 2xx.
    Json control(std::string_view method, std::string_view target, const Json& body = nullptr) const;

    // TCP connections to the phone's API port established right now, counted at the
    // phone's end (from /proc/net/tcp).
    std::size_t establishedConnections() const;

private:
    std::optional<TempDir> dir_;
    std::filesystem::path dataDir_;
    std::unique_ptr<ChildProcess> process_;
    std::string id_;
    std::uint16_t port_ = 0;
    std::uint16_t controlPort_ = 0;
    Bytes fingerprint_;
};

}  // namespace zorbits::test
