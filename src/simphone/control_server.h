// ControlServer: the simulated phone's control channel for tests and demos, plain HTTP
// with JSON bodies on 127.0.0.1 (its port is printed as "control N"). It can open
// pairing and read the code, add statistics events, read the stored state and the
// request log, set the free space and the phone's name, and inject faults:
//   GET    /state                 everything stored (never a token), pairing, faults
//   GET    /log, DELETE /log      requests answered: method, path, query, token, status
//   GET    /pairing               {"open","expired","code","attemptsLeft","secondsLeft"}
//   POST   /pairing               opens it; optional {"code","seconds","attempts"}
//   DELETE /pairing               closes it
//   POST   /stats                 {"events":[{"pid","kind","at","value"?,"id"?}]} -> {"ids"}
//   POST   /storage               {"freeBytes"?,"totalBytes"?}
//   POST   /name                  {"name"}
//   GET    /faults, DELETE /faults
//   POST   /faults/drop           {"afterBytes","count"?}: the next uploads end after N bytes
//   POST   /faults/status         {"prefix","status","count"?,"error"?,"message"?,
//                                  "attemptsLeft"?,"received"?,"raw"?}
//   POST   /faults/latency        {"ms","prefix"?,"count"?}
//   POST   /faults/reset          {"prefix"?,"count"?}: such requests' connections are reset
//   POST   /faults/stall          {"prefix"?,"count"?,"ms"?}: such requests are neither read
//                                  nor answered for ms (30 s), then closed
//   POST   /faults/link           {"resetEveryBytes"}: a connection reset per so many body
//                                  bytes taken in (0: off); GET /faults tells "resets" so far
// Accepts on the io_context it is given and serves each connection on one of the serving
// threads; start() and stop() on that context's thread.
#pragma once

#include "simphone/faults.h"
#include "simphone/pairing_window.h"
#include "simphone/phone_store.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace boost::asio {
class io_context;
}

namespace zorbits::simphone {

class ServingThreads;

struct ControlServices {
    PhoneStore& store;
    PairingWindow& pairing;
    Faults& faults;
    RequestLog& log;
    PairingWindow::Settings pairingSettings;
    // Facts of the running phone merged into GET /state (ports, fingerprint).
    std::function<Json()> about;
};

class ControlServer {
public:
    // Binds 127.0.0.1:port (0 picks a free port).
    ControlServer(boost::asio::io_context& io, ServingThreads& threads, ControlServices services, std::uint16_t port);
    ~ControlServer();

    std::uint16_t port() const;
    void start();
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zorbits::simphone
