// What the simulated phone's two HTTP servers share: Beast types, answers built from JSON
// and error bodies, request-target parsing, and the registry that lets stop() close every
// open connection. Asio coroutines on one io_context; the registry is used on that
// context's thread only.
#pragma once

#include "zorbits/model/json.h"
#include "zorbits/model/wire.h"

#include <utility>  // before Asio: its awaitable uses std::exchange

#include <boost/asio.hpp>
#include <boost/beast.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorbits::simphone {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;
using Response = bhttp::response<bhttp::string_body>;

Response jsonAnswer(unsigned version, int status, const Json& body);
// An answer whose body is JSON text already written.
Response jsonTextAnswer(unsigned version, int status, std::string text);
Response errorAnswer(unsigned version, int status, const ErrorBody& body);
Response emptyAnswer(unsigned version, int status);

struct Target {
    std::string path;   // as received, without the query
    std::string query;  // after the first "?", may be empty
    std::vector<std::string> segments;  // the path's segments, percent-decoded
};
// Nothing when the target is not an origin-form path or has a bad percent escape.
std::optional<Target> parseTarget(std::string_view target);
// The value of name in an "a=1&b=2" query (percent escapes not decoded), or nothing.
std::optional<std::string> queryValue(std::string_view query, std::string_view name);

// Close actions of the live connections and timers of a server, run by stop().
class Closers {
public:
    class Registration {
    public:
        Registration(Closers& owner, std::function<void()> close);
        ~Registration();
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;

    private:
        Closers& owner_;
        std::list<std::function<void()>>::iterator it_;
    };

    void closeAll();
    bool stopping() const { return stopping_; }
    std::size_t size() const { return closers_.size(); }

private:
    std::list<std::function<void()>> closers_;
    bool stopping_ = false;
};

// Opens, binds and listens on 127.0.0.1:port (0 picks a free port); returns the port.
std::uint16_t listenOnLoopback(tcp::acceptor& acceptor, std::uint16_t port);

// Starts accepting connections on the acceptor's executor until closers.closeAll(),
// running session on each; beyond maxConnections open at once a new one is closed.
void serveConnections(tcp::acceptor& acceptor, Closers& closers, std::size_t maxConnections,
                      std::function<asio::awaitable<void>(tcp::socket)> session);

// Waits for delay, or less when closers.closeAll() comes first.
asio::awaitable<void> pause(Closers& closers, std::chrono::milliseconds delay);

}  // namespace zorbits::simphone
