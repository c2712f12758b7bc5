/*
 * Sends HTTP requests to one host over TLS and reads the answers, as blocking calls made of
 * asynchronous steps. perform takes a pooled connection or opens a new one, rewinds the body and
 * calls exchange, which writes head and body, parses the answer and reports whether the connection
 * can serve again. Connection::run drives a single step on the connection's own io_context in the
 * calling thread, where a time-out or a posted close can end it. Concurrent calls share the locked
 * pool and the TLS context; a connection taken from the pool belongs to one call until it is put
 * back.
 */
#include "zorbits/phone/https_session.h"

#include "zorbits/core/error.h"
#include "zorbits/core/key_fingerprint.h"
#include "zorbits/core/locked.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <fmt/format.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorbits {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kHeaderLimit = 64 * 1024;
// A skipped answer body up to this size is still read, so that its connection can serve
// the next request; a larger one closes the connection instead.
constexpr std::uint64_t kDrainLimit = 64 * 1024;
constexpr std::size_t kWriteChunk = 256 * 1024;

// The slot of an SSL_CTX in which Impl stores the delegate's pointer and verifyPeer finds it. The
// static is set once for the process, so both use the same number.
int trustIndex() {
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// BoringSSL's custom verification: the whole decision on the leaf key, inside the
// handshake, so that a refused server never sees a request byte.
ssl_verify_result_t verifyPeer(SSL* ssl, std::uint8_t* alert) {
    // An exception must not unwind through the TLS library, which calls this as a plain callback.
    // It is swallowed below and ends like a cancel: the handshake fails with the second alert.
    try {
        auto* trust = static_cast<TrustDelegate*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), trustIndex()));
        // Stays empty when the peer sent no certificate; the delegate is asked all the same.
        std::optional<Bytes> fingerprint;
        const STACK_OF(CRYPTO_BUFFER)* chain = SSL_get0_peer_certificates(ssl);
        if (chain != nullptr && sk_CRYPTO_BUFFER_num(chain) > 0) {
            const CRYPTO_BUFFER* leaf = sk_CRYPTO_BUFFER_value(chain, 0);
            fingerprint = KeyFingerprint::of(std::span(CRYPTO_BUFFER_data(leaf), CRYPTO_BUFFER_len(leaf)));
        }
        switch (trust->decide(fingerprint)) {
            case TrustDelegate::Decision::accept:
                return ssl_verify_ok;
            case TrustDelegate::Decision::refuse:
                *alert = SSL_AD_BAD_CERTIFICATE;
                return ssl_verify_invalid;
            case TrustDelegate::Decision::cancel:
                break;
        }
    } catch (...) {
    }
    *alert = SSL_AD_UNSUPPORTED_CERTIFICATE;
    return ssl_verify_invalid;
}

// One TLS connection with an event loop of its own. io is declared ahead of stream, which is built
// on it and must be destroyed first. buffer keeps bytes received beyond what the parser has used,
// so it lives as long as the connection and not just for one answer. reused is set by takeIdle and
// is what permits exchange to ask for a second try.
struct Connection {
    net::io_context io{1};
    beast::ssl_stream<beast::tcp_stream> stream;
    beast::flat_buffer buffer;
    bool reused = false;

    explicit Connection(net::ssl::context& tls) : stream(io, tls) {}
    beast::tcp_stream& tcp() { return beast::get_lowest_layer(stream); }

    // Starts one asynchronous step and runs it to completion on this thread. The stop
    // callback's close, posted to the same context, runs here too.
    template <class Start>
    beast::error_code run(Start&& start) {
        // This value stands if the loop ends without the handler having run, so such a step counts
        // as failed. The handler also accepts and drops what else a step reports, such as a byte
        // count or the endpoint connected to.
        beast::error_code result = net::error::operation_aborted;
        start([&result](beast::error_code ec, auto&&...) { result = ec; });
        // A context that ran out of work stays stopped, and run() would return at once on the
        // second step without this.
        io.restart();
        io.run();
        return result;
    }

    // An idle connection the phone closed (or wrote to) since its last answer is not reused.
    bool looksIdle() {
        // With a zero wait, poll returns 0 only if nothing is pending. Data, an end of stream or a
        // socket error gives another result, and the connection is then not used.
        pollfd p{tcp().socket().native_handle(), POLLIN, 0};
        return buffer.size() == 0 && ::poll(&p, 1, 0) == 0;
    }
};

// The HTTP errors share one category; bad_version serves only as a member to get it from.
bool isHttpParseError(const beast::error_code& ec) {
    return ec.category() == beast::error_code(http::error::bad_version).category();
}

// The errors with which a kept-alive connection that the phone already closed fails.
bool isClosedByPeer(const beast::error_code& ec) {
    return ec == http::error::end_of_stream || ec == net::ssl::error::stream_truncated || ec == net::error::eof ||
           ec == net::error::connection_reset || ec == net::error::broken_pipe;
}

// A connection that could not be made, or that stalled for the idle time-out, did not
// reach the phone; one that broke after it was made did.
[[noreturn]] void fail(const beast::error_code& ec, const std::stop_token& stop, bool connected) {
    // The stop is looked at first: closing the socket makes the step fail with an error of its
    // own, which would otherwise be reported as a lost connection.
    if (stop.stop_requested()) throw Cancelled();
    throw HttpsSession::ConnectionFailure(ec, connected && ec != beast::error::timeout);
}

std::system_error fileError(const char* what) { return std::system_error(errno, std::generic_category(), what); }

}  // namespace

// Copies the smaller of the buffer and the rest: with 10 bytes held, position 8 and a buffer of 4
// it copies 2, and the next call returns 0. The bytes are only viewed, so their owner must outlive
// the body.
std::size_t HttpsSession::MemoryBody::read(std::span<std::uint8_t> buffer) {
    const std::size_t n = std::min(buffer.size(), bytes_.size() - position_);
    std::memcpy(buffer.data(), bytes_.data() + position_, n);
    position_ += n;
    return n;
}

// size is the caller's figure and is not compared with the file here; fileSize lets the caller do
// that.
HttpsSession::FileBody::FileBody(const std::string& path, std::uint64_t size)
    : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), size_(size) {
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), path);
}

HttpsSession::FileBody::~FileBody() { ::close(fd_); }

// Asks the open descriptor, not the path, so the answer is about the file that gets sent even if
// the path has since been given to another.
std::uint64_t HttpsSession::FileBody::fileSize() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) throw fileError("fstat");
    return static_cast<std::uint64_t>(st.st_size);
}

// Fills the buffer whole except near the end. With size_ 600000 and a buffer of 262144 the calls
// give 262144, 262144, 75712 and then 0. Bytes past size_ are not read, so a file that grew still
// matches its announced length.
std::size_t HttpsSession::FileBody::read(std::span<std::uint8_t> buffer) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size_ - position_));
    std::size_t got = 0;
    while (got < want) {
        // pread takes its offset from position_ and leaves the descriptor's own alone, which is
        // why rewind only has to reset position_.
        const ssize_t n = ::pread(fd_, buffer.data() + got, want - got, static_cast<off_t>(position_ + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw fileError("read");
        // The Content-Length has already gone out by now and cannot be corrected, so a short file
        // has to end the request.
        if (n == 0) {
            throw Shortened(fmt::format("the file ended after {} of its {} bytes while it was being sent",
                                        position_ + got, size_));
        }
        got += static_cast<std::size_t>(n);
    }
    position_ += got;
    return got;
}

void HttpsSession::FileBody::rewind() { position_ = 0; }

// The state behind HttpsSession. idle is declared after tls, so the pooled connections go before
// the context they were made from. The delegate is held as a bare pointer inside that context and
// must outlive it.
struct HttpsSession::Impl {
    std::string host;
    std::uint16_t port;
    std::optional<net::ip::address> address;  // when host is an address literal
    std::string hostHeader;
    Options options;
    net::ssl::context tls{net::ssl::context::tls_client};
    Locked<std::vector<std::unique_ptr<Connection>>> idle;

    Impl(std::string h, std::uint16_t p, TrustDelegate& trust, Options o)
        : host(std::move(h)), port(p), options(o) {
        beast::error_code ec;
        const auto parsed = net::ip::make_address(host, ec);
        if (!ec) address = parsed;
        // An IPv6 literal needs brackets, as its colons would run into the one before the port.
        hostHeader = (address && address->is_v6() ? "[" + host + "]" : host) + ":" + std::to_string(port);

        SSL_CTX* ctx = tls.native_handle();
        SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
        // Every connection makes a full handshake, so the trust hook sees every key.
        SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
        SSL_CTX_set_ex_data(ctx, trustIndex(), &trust);
        SSL_CTX_set_custom_verify(ctx, SSL_VERIFY_PEER, verifyPeer);
    }

    // Takes the most recently kept connection first and drops those that fail looksIdle, until one
    // passes or the list is empty, which gives null. The lock covers only the removal; the poll
    // and the closing of a dropped connection happen outside it.
    std::unique_ptr<Connection> takeIdle() {
        for (;;) {
            auto c = idle.withLock([](auto& list) {
                std::unique_ptr<Connection> last;
                if (!list.empty()) {
                    last = std::move(list.back());
                    list.pop_back();
                }
                return last;
            });
            if (!c || c->looksIdle()) {
                if (c) c->reused = true;
                return c;
            }
        }
    }

    void keep(std::unique_ptr<Connection> c) {
        // If the pool is full, the connection comes back out of the lambda and is closed after the
        // lock is released. Otherwise it has moved into the list and null comes back.
        c = idle.withLock([&](auto& list) {
            if (list.size() < options.maxIdleConnections) list.push_back(std::move(c));
            return std::move(c);
        });
    }

    std::unique_ptr<Connection> open(const std::stop_token& stop) {
        auto c = std::make_unique<Connection>(tls);
        // The stop may be requested on another thread while this one is inside run(), so the close
        // is posted and not done there. onStop is destroyed before c, and its destructor waits for
        // a callback in progress, so the reference stays valid.
        std::stop_callback onStop(stop, [&c = *c] { net::post(c.io, [&c] { c.tcp().close(); }); });
        if (stop.stop_requested()) throw Cancelled();
        // The server name extension carries host names only, so an address literal is left out.
        if (!address) SSL_set_tlsext_host_name(c->stream.native_handle(), host.c_str());

        c->tcp().expires_after(options.idleTimeout);
        beast::error_code ec;
        if (address) {
            ec = c->run([&](auto done) { c->tcp().async_connect(tcp::endpoint(*address, port), std::move(done)); });
        } else {
            tcp::resolver resolver(c->io);
            tcp::resolver::results_type endpoints;
            ec = c->run([&](auto done) {
                resolver.async_resolve(host, std::to_string(port),
                                       [&endpoints, done](beast::error_code e, tcp::resolver::results_type r) mutable {
                                           endpoints = std::move(r);
                                           done(e);
                                       });
            });
            if (!ec) ec = c->run([&](auto done) { c->tcp().async_connect(endpoints, std::move(done)); });
        }
        if (ec) fail(ec, stop, false);
        // A failure here has no effect: the handshake's result overwrites ec.
        c->tcp().socket().set_option(tcp::no_delay(true), ec);

        // expires_after sets a fixed moment, and the one set earlier has partly run down.
        c->tcp().expires_after(options.idleTimeout);
        ec = c->run([&](auto done) { c->stream.async_handshake(net::ssl::stream_base::client, std::move(done)); });
        // A refused key or TLS version also ends here, so it counts as a phone that was not
        // reached.
        if (ec) fail(ec, stop, false);
        return c;
    }

    // One request and its answer on one connection. Nothing when a reused connection turns
    // out to be closed by the phone before any answer byte (the request may go again).
    std::optional<Response> exchange(Connection& c, const Request& request, bool mayRetry, bool& keepConnection,
                                     const std::stop_token& stop) {
        std::stop_callback onStop(stop, [&c] { net::post(c.io, [&c] { c.tcp().close(); }); });
        if (stop.stop_requested()) throw Cancelled();
        // On a fresh connection the same error is a real failure. Only a pooled one may have been
        // closed before this request began, and only while no answer byte has been parsed can the
        // request go again.
        auto closedEarly = [&](const beast::error_code& ec, bool answerStarted) {
            return mayRetry && c.reused && !answerStarted && !stop.stop_requested() && isClosedByPeer(ec);
        };

        http::request<http::empty_body> head;
        head.method_string(request.method);
        head.target(request.target);
        head.version(11);
        head.set(http::field::host, hostHeader);
        head.set(http::field::user_agent, "Zorbits");
        // set() replaces a field of the same name, so a caller's header wins over the two above,
        // and the last of two equal names stays.
        for (const Header& h : request.headers) head.set(h.name, h.value);
        if (request.body != nullptr) head.content_length(request.body->size());
        http::request_serializer<http::empty_body> serializer(head);
        // A phone may answer before it has read the whole request (a refused upload) and
        // close: its answer is still read, and only without one does the write error count.
        beast::error_code writeError;
        const auto writeFailed = [&](const beast::error_code& e) {
            if (stop.stop_requested() || e == beast::error::timeout) fail(e, stop, true);
            writeError = e;
        };
        c.tcp().expires_after(options.idleTimeout);
        beast::error_code ec = c.run([&](auto done) { http::async_write_header(c.stream, serializer, std::move(done)); });
        if (ec) writeFailed(ec);

        if (request.body != nullptr && !writeError) {
            // One chunk buffer serves the whole body: 1000 bytes for a body of 1000, 256 KiB for a
            // larger one, and 1 byte for an empty one, whose loop is not entered.
            std::vector<std::uint8_t> chunk(static_cast<std::size_t>(std::min<std::uint64_t>(
                kWriteChunk, std::max<std::uint64_t>(request.body->size(), 1))));
            std::int64_t total = 0;
            for (std::uint64_t left = request.body->size(); left > 0;) {
                const std::size_t n = request.body->read(
                    std::span(chunk.data(), static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()))));
                c.tcp().expires_after(options.idleTimeout);
                ec = c.run([&](auto done) { net::async_write(c.stream, net::buffer(chunk.data(), n), std::move(done)); });
                if (ec) {
                    writeFailed(ec);
                    break;
                }
                left -= n;
                total += static_cast<std::int64_t>(n);
                // Counts bytes handed to the connection, which is not yet proof that the phone
                // took them.
                if (request.sent) request.sent(total);
            }
        }

        http::response_parser<http::string_body> parser;
        parser.header_limit(kHeaderLimit);
        // The body's bound is set once the header says whether the body is wanted.
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());
        const auto deadline = Clock::now() + options.answerTimeout;
        const auto tooLarge = [&] {
            return BadAnswer(fmt::format("answer body larger than {} bytes", options.maxAnswerBytes));
        };
        auto readSome = [&] {
            // Each read gets the nearer of two limits. With the default options, a read begun 50 s
            // after the request was written has 10 s left, not 15. The deadline is taken after the
            // body went out, so a long upload does not use it up.
            c.tcp().expires_at(std::min(Clock::now() + options.idleTimeout, deadline));
            const auto result =
                c.run([&](auto done) { http::async_read_some(c.stream, c.buffer, parser, std::move(done)); });
            if (!result) return true;
            if (writeError) {
                if (closedEarly(writeError, parser.got_some())) return false;
                fail(writeError, stop, true);
            }
            if (closedEarly(result, parser.got_some())) return false;
            if (stop.stop_requested()) throw Cancelled();
            if (result == http::error::body_limit) throw tooLarge();
            if (result == http::error::header_limit) {
                throw BadAnswer(fmt::format("answer header larger than {} bytes", kHeaderLimit));
            }
            // These two share the parser's category but mean that the stream was cut, so they go
            // on to fail as a connection error.
            if (isHttpParseError(result) && result != http::error::end_of_stream &&
                result != http::error::partial_message) {
                throw BadAnswer("not HTTP");
            }
            fail(result, stop, true);
        };

        while (!parser.is_header_done()) {
            if (!readSome()) return std::nullopt;
        }
        Response response;
        response.status = static_cast<int>(parser.get().result_int());
        const bool skipBody = request.skipSuccessBody && response.status >= 200 && response.status <= 299;
        const auto length = parser.content_length();
        // Without a known, small length the end of the body may be far off, so the connection is
        // given up instead. A skipped body of 10 KB is read to its end below; one of 100 KB is
        // not.
        if (skipBody && !parser.is_done() && (writeError || !length || *length > kDrainLimit)) {
            keepConnection = false;
            return response;
        }
        if (!skipBody) {
            // An announced length over the limit fails here, before the rest of the body is read.
            if (length && *length > options.maxAnswerBytes) throw tooLarge();
            parser.body_limit(options.maxAnswerBytes);  // chunked or up to the end of the stream
        }
        while (!parser.is_done()) {
            if (!readSome()) return std::nullopt;
        }
        // Bytes left over after the answer would be taken for the start of the next one.
        keepConnection = !writeError && parser.get().keep_alive() && c.buffer.size() == 0;
        if (!skipBody) response.body = parser.release().body();
        return response;
    }
};

HttpsSession::HttpsSession(std::string host, std::uint16_t port, TrustDelegate& trust, Options options)
    : impl_(std::make_unique<Impl>(std::move(host), port, trust, options)) {}

HttpsSession::~HttpsSession() = default;

HttpsSession::Response HttpsSession::perform(const Request& request, std::stop_token stop) {
    // A request with progress reports is not sent twice: its reports would start over.
    const bool mayRetry = !request.sent;
    // Ends because an empty response comes only from a reused connection: each further round uses
    // one up, and a fresh one either answers or throws.
    for (;;) {
        std::unique_ptr<Connection> c = impl_->takeIdle();
        if (!c) c = impl_->open(stop);
        // An earlier round may have read part of the body.
        if (request.body != nullptr) request.body->rewind();
        bool keepConnection = false;
        std::optional<Response> response = impl_->exchange(*c, request, mayRetry, keepConnection, stop);
        if (!response) continue;  // that idle connection was dead; the next one is fresh or checked
        // A stop that came late may have posted a close to this connection, so it is not pooled.
        if (keepConnection && !stop.stop_requested()) impl_->keep(std::move(c));
        return std::move(*response);
    }
}

std::size_t HttpsSession::idleConnections() const {
    // A snapshot; other threads may change the number at once.
    return impl_->idle.withLock([](const auto& list) { return list.size(); });
}

}  // namespace zorbits
