// What the simulated phone's two HTTP servers share: Beast types, answers built from JSON
// and error bodies, request-target parsing, the threads that serve connections, and the
// registry that lets stop() close every open connection. Asio coroutines: the accept loops
// on the io_context the servers are given, each connection on one serving thread of its
// own; the registry may be used from any thread and runs each close on its owner's thread.
#pragma once

#include "zorbits/model/json.h"
#include "zorbits/model/wire.h"

#include <utility>  // before Asio: its awaitable uses std::exchange

#include <boost/asio.hpp>
#include <boost/beast.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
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

// Close actions of the live connections and timers of a server, run by closeAll(). Safe
// to use from any thread.
class Closers {
public:
    class Registration {
    public:
        // close runs on executor, the one the closed object's operations run on (the
        // coroutine's own thread). Registered after closeAll(), it is run at once.
        Registration(Closers& owner, asio::any_io_executor executor, std::function<void()> close);
        ~Registration();
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;

    private:
        Closers& owner_;
        std::uint64_t id_;
    };

    // Posts every close to its executor. The owner keeps the io_context running until
    // they have run (its threads are joined after this).
    void closeAll();
    bool stopping() const { return stopping_; }
    std::size_t size() const;

private:
    struct Entry {
        asio::any_io_executor executor;
        std::function<void()> close;
    };
    void post(std::uint64_t id, const asio::any_io_executor& executor);

    mutable std::mutex mutex_;
    std::map<std::uint64_t, Entry> entries_;  // guarded by mutex_
    std::uint64_t lastId_ = 0;                // guarded by mutex_
    std::atomic<bool> stopping_ = false;
};

// The threads that serve connections, each running an io_context of its own. A connection
// stays on one thread from accept to close: its steps run in order without a strand and
// never wait for another thread to take them up, and connections on different threads
// share no lock of the event loop. A new connection goes to the thread with the fewest.
// seat() may be called from any thread; start() and finish() from the owner's.
class ServingThreads {
    struct Loop;

public:
    // A place on one thread, held for as long as a connection lives there.
    class Seat {
    public:
        explicit Seat(Loop& loop);
        ~Seat();
        Seat(Seat&& other) noexcept;
        Seat& operator=(Seat&&) = delete;
        asio::any_io_executor executor() const;

    private:
        Loop* loop_;
    };

    explicit ServingThreads(std::size_t count);
    ~ServingThreads();  // finish()
    ServingThreads(const ServingThreads&) = delete;
    ServingThreads& operator=(const ServingThreads&) = delete;

    Seat seat();
    void start();
    // Lets each thread end once the work on it has ended, and joins them. The servers
    // close their connections first (Closers::closeAll()).
    void finish();

private:
    std::vector<std::unique_ptr<Loop>> loops_;
    std::mutex mutex_;  // picking a seat
};

// Opens, binds and listens on 127.0.0.1:port (0 picks a free port); returns the port.
std::uint16_t listenOnLoopback(tcp::acceptor& acceptor, std::uint16_t port);

// Starts accepting connections on the acceptor's executor until closers.closeAll(),
// running session on each, on a seat of threads; beyond maxConnections open at once a new
// one is closed.
void serveConnections(tcp::acceptor& acceptor, Closers& closers, ServingThreads& threads, std::size_t maxConnections,
                      std::function<asio::awaitable<void>(tcp::socket)> session);

// Waits for delay, or less when closers.closeAll() comes first.
asio::awaitable<void> pause(Closers& closers, std::chrono::milliseconds delay);

}  // namespace zorbits::simphone
