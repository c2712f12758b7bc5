// PhoneServer: the simulated phone's HTTPS API (protocol version 1) on 127.0.0.1, TLS 1.3
// minimum, with the phone's own key. Requests are bounded (64 KiB of headers, a body
// limit per endpoint, time-outs on every read and write); tokens are checked on every
// request that needs one; injected faults and the request log come from Faults and
// RequestLog. Accepts on the io_context it is given and serves each connection on one of
// the serving threads; start() and stop() must be called on that context's thread (stop()
// closes the listener and every open connection).
#pragma once

#include "simphone/faults.h"
#include "simphone/pairing_window.h"
#include "simphone/phone_store.h"
#include "simphone/tls_identity.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace boost::asio {
class io_context;
}

namespace zorbits::simphone {

class ServingThreads;

struct PhoneServices {
    PhoneStore& store;
    PairingWindow& pairing;
    Faults& faults;
    RequestLog& log;
    std::string appVersion;
    std::size_t statsPageSize = 100;
    // Seconds since 1970, for the time a pairing was made.
    std::function<std::int64_t()> now;
};

class PhoneServer {
public:
    // Binds 127.0.0.1:port (0 picks a free port); throws std::system_error when it cannot.
    PhoneServer(boost::asio::io_context& io, ServingThreads& threads, const TlsIdentity& identity,
                PhoneServices services, std::uint16_t port);
    ~PhoneServer();

    std::uint16_t port() const;
    void start();
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zorbits::simphone
