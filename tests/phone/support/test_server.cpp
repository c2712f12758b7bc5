/*
 * Runs blocking TLS and HTTP over plain sockets. The acceptor thread hands each accepted
 * descriptor to a thread of its own, which does the handshake, reads a request, records it, asks
 * the handler and then either writes the reply or acts out the fault it describes. One mutex
 * guards the request list, the open descriptors, the thread list, the current TLS context and the
 * stop flag, and one condition variable announces changes to them. Shutdown has a fixed order:
 * wake every blocked thread, join the acceptor so that no thread is added, then join the
 * connection threads.
 */
#include "phone/support/test_server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zorbits::test {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

std::string fixturePath(const std::string& name) { return std::string(ZORBITS_FIXTURES_DIR) + "/tls/" + name; }

// Takes each character as unsigned char because tolower is undefined for negative values other
// than EOF.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

}  // namespace

// Held by shared_ptr so that a connection keeps the context it started with after useCertificate
// swaps in another. With tls12Only the lowest and highest version are both TLS 1.2; otherwise only
// the lower bound is set.
struct TestServer::Tls {
    net::ssl::context context{net::ssl::context::tls_server};
    Tls(const std::string& certificate, bool tls12Only) {
        context.use_certificate_chain_file(fixturePath(certificate + ".pem"));
        context.use_private_key_file(fixturePath(certificate + ".key"), net::ssl::context::pem);
        SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_2_VERSION);
        if (tls12Only) SSL_CTX_set_max_proto_version(context.native_handle(), TLS1_2_VERSION);
    }
};

// A missing header and one with an empty value both give an empty string; has() tells them apart.
// The name must be in lower case, as the keys are.
std::string TestServer::Request::header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

TestServer::Reply TestServer::Reply::hanging() {
    Reply r;
    r.hang = true;
    return r;
}

TestServer::Reply TestServer::Reply::json(int status, std::string body) {
    Reply r;
    r.status = status;
    r.body = std::move(body);
    r.headers.emplace_back("Content-Type", "application/json");
    return r;
}

TestServer::TestServer(Handler handler) : TestServer(std::move(handler), Options{}) {}

TestServer::TestServer(Handler handler, Options options)
    : handler_(std::move(handler)), options_(std::move(options)),
      tls_(std::make_shared<Tls>(options_.certificate, options_.tls12Only)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) throw std::system_error(errno, std::generic_category(), "socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in address is still zero, so the kernel picks a free one at bind, and getsockname
    // writes it back for port_.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::system_error(errno, std::generic_category(), "listen");
    }
    port_ = ntohs(address.sin_port);
    // Started last, since the loop uses the listener and the TLS context at once.
    acceptor_ = std::thread([this] { acceptLoop(); });
}

TestServer::~TestServer() {
    stop();
    acceptor_.join();
    // Joined without the lock: a connection thread takes mutex_ on its way out and would otherwise
    // wait for this one forever.
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
    ::close(listener_);
}

std::string TestServer::baseURL() const { return "https://127.0.0.1:" + std::to_string(port_); }

void TestServer::useCertificate(const std::string& name) {
    // Loaded before the lock is taken, so a file that fails to load throws and leaves the current
    // certificate in place.
    auto tls = std::make_shared<Tls>(name, options_.tls12Only);
    std::lock_guard lock(mutex_);
    tls_ = std::move(tls);
}

void TestServer::stop() {
    std::lock_guard lock(mutex_);
    // A test may stop the server itself, and the destructor then calls this again.
    if (stopping_) return;
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);  // wakes accept()
    // Shut down, not closed: blocked reads and writes return, while each descriptor stays with its
    // connection thread, which closes it.
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    changed_.notify_all();
}

std::vector<TestServer::Request> TestServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

bool TestServer::waitForRequests(std::size_t count) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return requests_.size() >= count; });
}

bool TestServer::waitForHandshakes(int count) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10),
                             [&] { return handshakes_ + failedHandshakes_ >= count; });
}

std::string TestServer::fingerprintHex(const std::string& certificate) {
    // Reads the first word of the file; a file that can't be opened gives an empty string.
    std::ifstream in(fixturePath(certificate + ".fingerprint"));
    std::string text;
    in >> text;
    return text;
}

void TestServer::acceptLoop() {
    for (std::size_t number = 1;; ++number) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        // The flag is checked under the same lock that adds the thread, so a connection accepted
        // during stop() is closed here and never served.
        std::lock_guard lock(mutex_);
        if (fd < 0 || stopping_) {
            if (fd >= 0) ::close(fd);
            return;
        }
        ++connections_;
        open_.push_back(fd);
        threads_.emplace_back([this, fd, number] { serve(fd, number); });
    }
}

void TestServer::serve(int fd, std::size_t number) {
    std::shared_ptr<Tls> tls;
    {
        std::lock_guard lock(mutex_);
        tls = tls_;
    }
    // Never run: every call on the stream is synchronous. The stream takes over fd and refers to
    // the context, which the local tls pointer keeps alive.
    net::io_context io;
    beast::ssl_stream<net::ip::tcp::socket> stream(net::ip::tcp::socket(io, net::ip::tcp::v4(), fd), tls->context);
    beast::error_code ec;
    auto finish = [&] {
        {
            // Taken off the list before the close, because the system may reuse the number at once
            // and stop() would then shut down an unrelated descriptor.
            std::lock_guard lock(mutex_);
            open_.erase(std::remove(open_.begin(), open_.end(), fd), open_.end());
        }
        beast::get_lowest_layer(stream).close(ec);
    };
    stream.handshake(net::ssl::stream_base::server, ec);
    {
        // Counted under the lock although the counters are atomic, so that a waiter can't miss the
        // change between its check and its sleep.
        std::lock_guard lock(mutex_);
        ++(ec ? failedHandshakes_ : handshakes_);
        changed_.notify_all();
    }
    if (ec) return finish();
    beast::flat_buffer buffer;
    for (;;) {
        http::request_parser<http::string_body> parser;
        // 1 GiB, because Beast's default limit for request bodies is too small for track uploads.
        parser.body_limit(1ull << 30);
        if (options_.answerBeforeBody) {
            // Leaves the body unparsed, so the recorded request has an empty body in this mode.
            http::read_header(stream, buffer, parser, ec);
        } else {
            http::read(stream, buffer, parser, ec);
        }
        if (ec) return finish();
        Request request;
        const auto& message = parser.get();
        request.method = std::string(message.method_string());
        request.target = std::string(message.target());
        for (const auto& field : message) request.headers[lower(std::string(field.name_string()))] = std::string(field.value());
        request.body = message.body();
        request.connection = number;
        {
            // Recorded before the handler runs, so requests that are then dropped or left hanging
            // count too.
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
            changed_.notify_all();
        }
        // Called without the lock, on this connection's thread; a handler with state of its own
        // must cope with several calls at once.
        const Reply reply = handler_(request);
        if (reply.hang) {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return stopping_; });
            // finish() locks mutex_ again, and the mutex isn't recursive.
            lock.unlock();
            return finish();
        }
        if (reply.drop) return finish();
        if (reply.raw) {
            net::write(stream, net::buffer(*reply.raw), ec);
            return finish();
        }
        if (reply.declaredLength) {
            // The body is a single brace: with a declared length of 100, the client gets 1 byte
            // and then the end of the connection.
            const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                     std::to_string(*reply.declaredLength) + "\r\n\r\n{";
            net::write(stream, net::buffer(head), ec);
            return finish();
        }
        if (reply.endlessChunkedBody) {
            net::write(stream, net::buffer(std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")), ec);
            // Chunk sizes are in hex, so 10000 announces the 65536 spaces that follow. No
            // zero-sized chunk is sent; the loop ends when a write fails, after the client leaves
            // or stop() shuts the socket.
            const std::string chunk = "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
            while (!ec) net::write(stream, net::buffer(chunk), ec);
            return finish();
        }
        http::response<http::string_body> response{static_cast<http::status>(reply.status), 11};
        for (const auto& [name, value] : reply.headers) response.set(name, value);
        response.body() = reply.body;
        response.prepare_payload();
        // Stays true even when closeAfterAnswer closes the connection next, so the client gets no
        // warning.
        response.keep_alive(true);
        http::write(stream, response, ec);
        if (ec || options_.closeAfterAnswer || options_.answerBeforeBody) return finish();
    }
}

}  // namespace zorbits::test
