/*
 * Serves the phone's HTTP API over TLS, one coroutine per connection. session() does the handshake
 * and calls exchange() until the connection should end; exchange() reads a header, applies
 * injected faults, lets handle() pick the endpoint, and then logs and writes the answer. An
 * Exchange carries the state of one request between them, above all who holds the parser and
 * whether the connection may go on. Endpoints report refusals by throwing Refusal, which
 * exchange() turns into an error answer, while a boost system_error means the connection failed
 * and gets none.
 */
#include "simphone/phone_server.h"

#include "simphone/http_util.h"

#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <limits>

namespace zorbits::simphone {

namespace ssl = asio::ssl;
using Stream = beast::ssl_stream<beast::tcp_stream>;
using asio::use_awaitable;
using namespace std::chrono_literals;

namespace {

constexpr std::uint32_t kHeaderLimit = 64 * 1024;
constexpr std::uint64_t kSmallBodyLimit = 64 * 1024;
constexpr std::uint64_t kCoverBodyLimit = 16 * 1024 * 1024;
constexpr std::uint64_t kPlaylistsBodyLimit = 32 * 1024 * 1024;
constexpr std::uint64_t kLibraryBodyLimit = 128 * 1024 * 1024;
// A refused request's body is read and thrown away up to this size, so that a client
// that sends the whole body before reading still gets the answer; beyond it the phone
// answers and closes.
constexpr std::uint64_t kDrainLimit = 64 * 1024 * 1024;
constexpr std::size_t kMaxConnections = 64;
constexpr std::size_t kChunk = 256 * 1024;
constexpr auto kHandshakeTimeout = 15s;
constexpr auto kIdleTimeout = 60s;
constexpr auto kIoTimeout = 30s;

// State of one request, shared by exchange(), handle() and the body readers. It refers to the
// stream and buffer of session(), which outlive it.
struct Exchange {
    Stream& stream;
    beast::flat_buffer& buffer;
    std::optional<bhttp::request_parser<bhttp::empty_body>> head;  // until the body is taken
    // A copy of the header, because head is given up once a body reader takes the parser, and the
    // header is still needed after that.
    bhttp::request_header<> req;
    Target target;
    std::optional<Bytes> token;  // a valid bearer token
    bool keepAlive = false;
    // Set when a reader takes over the parser or finds no body, not when the last byte has
    // arrived. drain() tests it first, because head may be empty from then on.
    bool bodyDone = false;
    bool continueSent = false;
    bool close = false;    // answer, then close
    bool dropped = false;  // close without an answer
    bool reset = false;    // and with a reset, not an orderly close
};

// Closes the connection with a reset (RST), as a link that drops it does.
void resetConnection(beast::tcp_stream& lowest) {
    beast::error_code ignored;
    // A linger time of zero makes the close throw away unsent data and send RST instead of FIN, so
    // it has to be set before the close. If setting it fails, the socket is still closed.
    lowest.socket().set_option(asio::socket_base::linger(true, 0), ignored);
    lowest.close();
}

// The endpoints call this before requireToken(), so a wrong method gets 405 even without a token.
void allow(const Exchange& ex, std::initializer_list<bhttp::verb> verbs) {
    if (std::find(verbs.begin(), verbs.end(), ex.req.method()) == verbs.end())
        throw Refusal(405, "method_not_allowed", std::string(ex.req.method_string()) + " is not allowed here");
}

void requireToken(const Exchange& ex) {
    if (!ex.token) throw Refusal(401, "unauthorized", "a valid bearer token is required");
}

template <class T>
T decodeHeader(const bhttp::request_header<>& req, std::string_view name) {
    const auto it = req.find(beast::string_view(name.data(), name.size()));
    if (it == req.end()) throw Refusal(400, "bad_header", std::string(name) + " is missing");
    // The header value is JSON wrapped in Base64: "e30=" stands for {}. Bad Base64, bad JSON and
    // JSON of the wrong shape all end as a 400 that names the header.
    const auto bytes = fromBase64(std::string_view(it->value().data(), it->value().size()));
    if (!bytes) throw Refusal(400, "bad_header", std::string(name) + ": not standard Base64");
    try {
        return json::parse(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size())).get<T>();
    } catch (const std::exception& e) {
        throw Refusal(400, "bad_header", std::string(name) + ": " + e.what());
    }
}

template <class T>
T decodeBody(const std::string& body) {
    // Turns parse and conversion errors into a 400; left alone, they would reach exchange() as
    // plain exceptions and be answered with 500.
    try {
        return json::parse(body).get<T>();
    } catch (const std::exception& e) {
        throw Refusal(400, "bad_request", e.what());
    }
}

std::optional<std::int64_t> parseSigned(std::string_view text) {
    std::int64_t v = 0;
    // The whole text must be one number that fits 64 bits: "-5" is accepted, while "+5", "12x" and
    // 9223372036854775808 give nothing.
    if (text.empty() || text.front() == '+') return std::nullopt;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

// Keeps a body the computer sends whole, as it arrived: the same text as the one stored
// is neither read again nor written; another is read (records() refuses a bad one) first.
template <class Records>
std::int64_t storeBody(PhoneStore& store, PhoneStore::Body kind, const std::string& text, Records records) {
    // records is a callable so that the costly parse runs only for a changed text. It runs before
    // putBody(), so if it throws, the stored body stays.
    if (const auto same = store.sameBody(kind, text)) return *same;
    const auto count = static_cast<std::int64_t>(records());
    store.putBody(kind, text, count);
    return count;
}

Response injectedAnswer(const StatusFault& fault, unsigned version) {
    if (!fault.raw) return errorAnswer(version, fault.status, fault.body);
    Response res{static_cast<bhttp::status>(fault.status), version};
    res.set(bhttp::field::content_type, "text/html");
    res.body() = *fault.raw;
    // Sets Content-Length from the body, which the client needs to find the end of the answer on a
    // connection that stays open.
    res.prepare_payload();
    return res;
}

}  // namespace

struct PhoneServer::Impl {
    Impl(asio::io_context& io, ServingThreads& t, const TlsIdentity& identity, PhoneServices s, std::uint16_t port)
        : services(std::move(s)),
          threads(t),
          fingerprint(identity.fingerprint.value_or(Bytes{})),
          sslContext(ssl::context::tls_server),
          acceptor(io) {
        // The tls_server context negotiates a version with the client; this sets the floor at TLS
        // 1.3, so a client limited to older versions fails the handshake.
        SSL_CTX_set_min_proto_version(sslContext.native_handle(), TLS1_3_VERSION);
        sslContext.use_certificate_chain(asio::buffer(identity.certificatePem));
        sslContext.use_private_key(asio::buffer(identity.privateKeyPem), ssl::context::pem);
        // Listening begins in the constructor, so a failure to bind shows up here and port() has
        // its answer before start() is called.
        boundPort = listenOnLoopback(acceptor, port);
    }

    asio::awaitable<void> session(tcp::socket socket);
    asio::awaitable<bool> exchange(Stream& stream, beast::flat_buffer& buffer);
    asio::awaitable<Response> handle(Exchange& ex);

    asio::awaitable<void> sendContinue(Exchange& ex);
    asio::awaitable<std::string> readBody(Exchange& ex, std::uint64_t limit);
    asio::awaitable<bool> streamBody(Exchange& ex, std::uint64_t limit, const std::function<void(std::span<const char>)>& sink,
                                     std::optional<std::int64_t> dropAfter);
    asio::awaitable<void> drain(Exchange& ex);

    asio::awaitable<Response> putTrack(Exchange& ex, const std::string& pid);
    asio::awaitable<Response> putCover(Exchange& ex, const std::string& key);

    std::optional<Bytes> validToken(const bhttp::request_header<>& req) const;

    PhoneServices services;
    ServingThreads& threads;
    // Where uploads are made durable (fsync), off the threads that serve the connections.
    asio::thread_pool workers{3};
    const Bytes fingerprint;
    ssl::context sslContext;
    tcp::acceptor acceptor;
    std::uint16_t boundPort = 0;
    Closers closers;
};

// Gives nothing instead of refusing, since hello and the pairing requests work without a token;
// requireToken() refuses where one is needed. The scheme is matched exactly, so "bearer x" counts
// as no token, and a token that is not 32 bytes long is not looked up.
std::optional<Bytes> PhoneServer::Impl::validToken(const bhttp::request_header<>& req) const {
    const auto it = req.find(bhttp::field::authorization);
    if (it == req.end()) return std::nullopt;
    const std::string_view value(it->value().data(), it->value().size());
    constexpr std::string_view scheme = "Bearer ";
    if (!value.starts_with(scheme)) return std::nullopt;
    auto token = fromBase64UrlNoPad(value.substr(scheme.size()));
    if (!token || token->size() != 32 || !services.store.isAuthorized(*token)) return std::nullopt;
    return token;
}

asio::awaitable<void> PhoneServer::Impl::session(tcp::socket socket) {
    Stream stream(beast::tcp_stream(std::move(socket)), sslContext);
    beast::tcp_stream& lowest = beast::get_lowest_layer(stream);
    // Lets stop() close this connection from outside, which ends whatever read or write is
    // pending. It is declared after the stream its callback refers to, so it is destroyed first.
    Closers::Registration registration(closers, lowest.get_executor(), [&lowest] { lowest.close(); });
    bool graceful = false;
    try {
        lowest.expires_after(kHandshakeTimeout);
        co_await stream.async_handshake(ssl::stream_base::server, use_awaitable);
        // Kept across requests, because a read may already have taken in the first bytes of the
        // next one.
        beast::flat_buffer buffer;
        while (co_await exchange(stream, buffer)) {
        }
        // Only a loop that ended by itself, with the socket still open and no stop under way, gets
        // a TLS shutdown. After an exception, graceful stays false and the socket is just closed.
        graceful = lowest.socket().is_open() && !closers.stopping();
    } catch (const std::exception&) {
        // A client gone away, a time-out or a failed handshake: there is no one to answer.
    }
    if (graceful) {
        // A client that never answers the shutdown holds the connection for one more second at
        // most; the error is ignored because the close follows anyway.
        lowest.expires_after(1s);
        beast::error_code ec;
        co_await stream.async_shutdown(asio::redirect_error(use_awaitable, ec));
    }
    lowest.close();
}

asio::awaitable<void> PhoneServer::Impl::sendContinue(Exchange& ex) {
    // Both body readers call this just before they read, after the check of an announced length,
    // so a client waiting for the go-ahead is not invited to send a body that is then refused.
    if (ex.continueSent || !beast::iequals(ex.req[bhttp::field::expect], "100-continue")) co_return;
    ex.continueSent = true;
    bhttp::response<bhttp::empty_body> res{bhttp::status::continue_, ex.req.version()};
    beast::get_lowest_layer(ex.stream).expires_after(kIoTimeout);
    co_await bhttp::async_write(ex.stream, res, use_awaitable);
}

asio::awaitable<std::string> PhoneServer::Impl::readBody(Exchange& ex, std::uint64_t limit) {
    if (ex.head->is_done()) {
        ex.bodyDone = true;
        co_return std::string{};
    }
    // Refused while head is still in place, so drain() can decide whether to read the body away or
    // close. A chunked body has no length to check and meets the limit during the read below.
    if (const auto length = ex.head->content_length(); length && *length > limit)
        throw Refusal(413, "too_large", "the body may hold at most " + std::to_string(limit) + " bytes");
    // Beast lets a parser that has read only the header be moved into one with another body type.
    // head is unusable afterwards and is cleared at once.
    bhttp::request_parser<bhttp::string_body> parser(std::move(*ex.head));
    ex.head.reset();
    ex.bodyDone = true;
    parser.body_limit(limit);
    co_await sendContinue(ex);
    beast::get_lowest_layer(ex.stream).expires_after(kIoTimeout);
    beast::error_code ec;
    co_await bhttp::async_read(ex.stream, ex.buffer, parser, asio::redirect_error(use_awaitable, ec));
    if (ec == bhttp::error::body_limit) {
        // The rest of the body is still on the wire and nobody will read it, so the connection
        // cannot carry another request.
        ex.close = true;
        throw Refusal(413, "too_large", "the body may hold at most " + std::to_string(limit) + " bytes");
    }
    if (ec) throw boost::system::system_error(ec);
    co_return std::move(parser.get().body());
}

// Passes the body on in pieces of up to 256 KiB instead of holding it whole. True means all of it
// went through; false means a fault cut it off and ex.dropped is set, so no answer goes out.
asio::awaitable<bool> PhoneServer::Impl::streamBody(Exchange& ex, std::uint64_t limit,
                                                    const std::function<void(std::span<const char>)>& sink,
                                                    std::optional<std::int64_t> dropAfter) {
    if (dropAfter && *dropAfter <= 0) {
        ex.dropped = true;
        co_return false;
    }
    bhttp::request_parser<bhttp::buffer_body> parser(std::move(*ex.head));
    ex.head.reset();
    ex.bodyDone = true;
    if (parser.is_done()) co_return true;
    parser.body_limit(limit);
    co_await sendContinue(ex);
    std::vector<char> chunk(kChunk);
    std::int64_t taken = 0;
    while (!parser.is_done()) {
        // The parser writes into this buffer and lowers size to the room left over, so both fields
        // are set again for each read. If 62144 of 262144 bytes are left, 200000 arrived.
        parser.get().body().data = chunk.data();
        parser.get().body().size = chunk.size();
        beast::get_lowest_layer(ex.stream).expires_after(kIoTimeout);
        beast::error_code ec;
        co_await bhttp::async_read(ex.stream, ex.buffer, parser, asio::redirect_error(use_awaitable, ec));
        // need_buffer only says that the chunk is full and more body follows.
        if (ec == bhttp::error::need_buffer) ec = {};
        if (ec == bhttp::error::body_limit) {
            ex.close = true;
            throw Refusal(400, "bad_length", "the body is longer than announced");
        }
        // What arrived before a connection failed is kept: the read may have filled part of
        // the chunk before it ended with an error.
        auto n = static_cast<std::int64_t>(chunk.size() - parser.get().body().size);
        // Cuts the last piece to the exact byte. With dropAfter 300000 and full chunks, the first
        // round takes 262144 and the second 37856.
        if (dropAfter) n = std::min(n, *dropAfter - taken);
        // A value here means that a reset is due, and says how many of these bytes may still reach
        // the sink before it.
        const std::optional<std::int64_t> beforeReset = services.faults.takeBodyBytes(n);
        if (beforeReset) n = std::min(n, *beforeReset);
        if (n > 0) sink(std::span<const char>(chunk.data(), static_cast<std::size_t>(n)));
        taken += n;
        if (beforeReset) {
            ex.dropped = true;
            ex.reset = true;
            co_return false;
        }
        if (ec) throw boost::system::system_error(ec);
        // Also applies when the body ends exactly at dropAfter: the upload then counts as dropped
        // although each byte reached the sink.
        if (dropAfter && taken >= *dropAfter) {
            ex.dropped = true;
            co_return false;
        }
    }
    co_return true;
}

// Gets an unread body out of the way before the answer. Either it is read and thrown away, or
// ex.close is set so that the connection ends after the answer. A chunked body announces no length
// and takes the second way.
asio::awaitable<void> PhoneServer::Impl::drain(Exchange& ex) {
    if (ex.bodyDone) co_return;
    if (ex.head->is_done()) {
        ex.bodyDone = true;
        co_return;
    }
    const auto length = ex.head->content_length();
    // A client that waits for "100 Continue" sends no body after a refusal.
    if (!length || *length > kDrainLimit || beast::iequals(ex.req[bhttp::field::expect], "100-continue")) {
        ex.close = true;
        co_return;
    }
    co_await streamBody(ex, kDrainLimit, [](std::span<const char>) {}, std::nullopt);
}

// Handles one request and returns whether the connection may carry another. Errors while the
// answer is written are thrown on to session(), which closes the connection.
asio::awaitable<bool> PhoneServer::Impl::exchange(Stream& stream, beast::flat_buffer& buffer) {
    beast::tcp_stream& lowest = beast::get_lowest_layer(stream);
    Exchange ex{stream, buffer, std::nullopt, {}, {}, std::nullopt};
    ex.head.emplace();
    ex.head->header_limit(kHeaderLimit);
    // Each endpoint sets the limit of its own body when it reads it.
    ex.head->body_limit(std::numeric_limits<std::uint64_t>::max());
    // Covers both the wait for the next request on an idle connection and the arrival of its
    // header.
    lowest.expires_after(kIdleTimeout);
    beast::error_code ec;
    co_await bhttp::async_read_header(stream, buffer, *ex.head, asio::redirect_error(use_awaitable, ec));
    if (ec) {
        // Without an answer end a client that closed between requests or in mid-header, errors
        // from outside the HTTP parser such as time-outs and lost connections, and a server that
        // is stopping.
        if (ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message ||
            ec.category() != bhttp::make_error_code(bhttp::error::header_limit).category() || closers.stopping())
            co_return false;
        // A malformed or oversized header: answer once, then close.
        Response res = ec == bhttp::error::header_limit
                           ? errorAnswer(11, 431, {"too_large", "headers too large", {}, {}})
                           : errorAnswer(11, 400, {"bad_request", ec.message(), {}, {}});
        res.keep_alive(false);
        lowest.expires_after(kIoTimeout);
        co_await bhttp::async_write(stream, res, asio::redirect_error(use_awaitable, ec));
        co_return false;
    }
    ex.req = ex.head->get().base();
    ex.keepAlive = ex.head->get().keep_alive();
    const unsigned version = ex.req.version();
    // The raw target stands in until it is parsed. The status stays 0 until an answer is ready, so
    // silenced, dropped and failed requests are logged with 0.
    LoggedRequest entry{std::string(ex.req.method_string()), std::string(ex.req.target()), "", false, 0};

    Response res;
    bool failed = false;
    if (auto target = parseTarget(std::string_view(ex.req.target().data(), ex.req.target().size()))) {
        ex.target = std::move(*target);
        entry.path = ex.target.path;
        entry.query = ex.target.query;
        ex.token = validToken(ex.req);
        entry.token = ex.token.has_value();
        // Comes before handle(), so a silenced request changes nothing in the store. A stall holds
        // the connection first; either way it ends in a reset.
        if (const auto silence = services.faults.takeSilence(ex.target.path)) {
            services.log.add(std::move(entry));
            if (silence->kind == SilenceFault::Kind::stall) co_await pause(closers, silence->hold);
            resetConnection(lowest);
            co_return false;
        }
        co_await pause(closers, services.faults.takeLatency(ex.target.path));
        // The order of the handlers matters: system_error is also a std::exception, and the last
        // handler would try to send a 500 over a dead connection.
        try {
            res = co_await handle(ex);
        } catch (const Refusal& r) {
            res = errorAnswer(version, r.status(), r.body());
        } catch (const boost::system::system_error&) {
            failed = true;  // the connection failed: no answer can be sent
        } catch (const std::exception& e) {
            res = errorAnswer(version, 500, {"internal", e.what(), {}, {}});
        }
    } else {
        res = errorAnswer(version, 400, {"bad_request", "bad request target", {}, {}});
    }
    if (failed || ex.dropped || closers.stopping()) {
        services.log.add(std::move(entry));
        if (ex.reset)
            resetConnection(lowest);
        else
            lowest.close();
        co_return false;
    }
    // An endpoint that refuses early or takes no body leaves it unread. Its bytes would otherwise
    // be parsed as the next request on this connection.
    if (!ex.bodyDone) {
        try {
            co_await drain(ex);
        } catch (const boost::system::system_error&) {
            failed = true;
        }
        if (failed) {
            services.log.add(std::move(entry));
            co_return false;
        }
    }
    // ex.close overrides the client's wish, and the value returned below follows from this header,
    // so client and server agree on whether the connection goes on.
    res.keep_alive(ex.keepAlive && !ex.close);
    entry.status = static_cast<int>(res.result_int());
    // Logged before the write, so a client that has its answer can count on the entry being there.
    // An entry with a status does not prove that the answer arrived.
    services.log.add(std::move(entry));
    lowest.expires_after(kIoTimeout);
    co_await bhttp::async_write(stream, res, use_awaitable);
    co_return res.keep_alive();
}

asio::awaitable<Response> PhoneServer::Impl::handle(Exchange& ex) {
    using bhttp::verb;
    const unsigned v = ex.req.version();
    // An injected status comes ahead of routing, the method and the token, and the endpoint does
    // not run.
    if (auto fault = services.faults.takeStatus(ex.target.path)) co_return injectedAnswer(*fault, v);
    const std::vector<std::string>& seg = ex.target.segments;
    PhoneStore& store = services.store;
    if (seg.size() >= 2 && seg[0] == "v1") {
        const std::string& name = seg[1];
        if (seg.size() == 2) {
            if (name == "hello") {
                allow(ex, {verb::get});
                const auto id = store.identity();
                co_return jsonAnswer(v, 200, Hello{kProtocolVersion, id.phoneId, id.phoneName, services.pairing.status().open});
            }
            if (name == "info") {
                allow(ex, {verb::get});
                requireToken(ex);
                const auto id = store.identity();
                co_return jsonAnswer(v, 200,
                                     PhoneInfo{kProtocolVersion, id.phoneId, id.phoneName, id.model, services.appVersion,
                                               store.freeBytes(), store.totalBytes()});
            }
            if (name == "pairing") {
                allow(ex, {verb::delete_});
                requireToken(ex);
                // requireToken() has just thrown if ex.token was empty, so it can be dereferenced.
                // Only the pairing of the token used is removed.
                store.removePairing(*ex.token);
                co_return emptyAnswer(v, 204);
            }
            if (name == "manifest") {
                allow(ex, {verb::get});
                requireToken(ex);
                co_return jsonTextAnswer(v, 200, json::text(store.manifest()));
            }
            if (name == "library") {
                allow(ex, {verb::put});
                requireToken(ex);
                const std::string text = co_await readBody(ex, kLibraryBodyLimit);
                co_return jsonAnswer(v, 200, LibraryStored{storeBody(store, PhoneStore::Body::library, text, [&] {
                                         return decodeBody<LibraryBody>(text).tracks.size();
                                     })});
            }
            if (name == "playlists") {
                allow(ex, {verb::put});
                requireToken(ex);
                const std::string text = co_await readBody(ex, kPlaylistsBodyLimit);
                co_return jsonAnswer(v, 200, WrittenBody{storeBody(store, PhoneStore::Body::playlists, text, [&] {
                                         return decodeBody<PlaylistsBody>(text).playlists.size();
                                     })});
            }
            if (name == "stats") {
                allow(ex, {verb::get});
                requireToken(ex);
                const auto since = queryValue(ex.target.query, "since");
                // A missing since and a malformed one both leave the cursor empty and get the same
                // 400.
                const auto cursor = since ? parseSigned(*since) : std::nullopt;
                if (!cursor) throw Refusal(400, "bad_request", "since must be a decimal integer");
                co_return jsonAnswer(v, 200, store.statsPage(*cursor, services.statsPageSize));
            }
        } else if (seg.size() == 3) {
            if (name == "pair" && seg[2] == "start") {
                allow(ex, {verb::post});
                // No token is asked for in the two pair requests, as the computer obtains one only
                // by finishing them.
                const auto request = decodeBody<PairStartRequest>(co_await readBody(ex, kSmallBodyLimit));
                const auto id = store.identity();
                co_return jsonAnswer(v, 200, services.pairing.start(request, id.phoneId, id.phoneName, fingerprint));
            }
            if (name == "pair" && seg[2] == "finish") {
                allow(ex, {verb::post});
                const auto request = decodeBody<PairFinishRequest>(co_await readBody(ex, kSmallBodyLimit));
                const auto paired = services.pairing.finish(request);
                // Recorded before the answer goes out, so the computer can use its token as soon
                // as it reads the response. A wrong code never gets this far, since finish()
                // throws.
                store.addPairing(paired.macId, paired.macName, services.now(), paired.token);
                co_return jsonAnswer(v, 200, paired.response);
            }
            if (name == "stats" && seg[2] == "ack") {
                allow(ex, {verb::post});
                requireToken(ex);
                store.ackStats(decodeBody<StatsAck>(co_await readBody(ex, kSmallBodyLimit)).cursor);
                co_return emptyAnswer(v, 204);
            }
            if (name == "tracks") {
                allow(ex, {verb::put, verb::delete_});
                requireToken(ex);
                // allow() has let through only PUT and DELETE, so what follows this line is the
                // DELETE.
                if (ex.req.method() == verb::put) co_return co_await putTrack(ex, seg[2]);
                store.deleteTrack(seg[2]);
                co_return emptyAnswer(v, 204);
            }
            if (name == "covers") {
                allow(ex, {verb::put, verb::delete_});
                requireToken(ex);
                if (ex.req.method() == verb::put) co_return co_await putCover(ex, seg[2]);
                store.deleteCover(seg[2]);
                co_return emptyAnswer(v, 204);
            }
        }
    }
    throw Refusal(404, "not_found", "no such endpoint");
}

asio::awaitable<Response> PhoneServer::Impl::putTrack(Exchange& ex, const std::string& pid) {
    const auto header = decodeHeader<TrackHeader>(ex.req, "Zorbits-Track");
    std::optional<ContentRange> range;
    if (const auto it = ex.req.find(bhttp::field::content_range); it != ex.req.end()) {
        // No Content-Range is passed on as an empty range, while a malformed one is refused rather
        // than treated as missing.
        range = ContentRange::parse(std::string_view(it->value().data(), it->value().size()));
        if (!range) throw Refusal(400, "bad_range", "malformed Content-Range");
    }
    const std::unique_ptr<PhoneStore::Upload> upload = services.store.beginUpload(pid, header, range);
    // A resumed upload sends only what is left: with a size of 10000000 and 4000000 received, the
    // body must hold 6000000 bytes.
    const std::int64_t remaining = upload->size() - upload->received();
    // A missing length counts as 0 and passes only if nothing remains. A chunked body skips this
    // test, and streamBody() stops it when it exceeds the remaining bytes.
    if (!ex.head->chunked() && ex.head->content_length().value_or(0) != static_cast<std::uint64_t>(remaining))
        throw Refusal(400, "bad_length", "the body must hold the " + std::to_string(remaining) + " remaining bytes");
    // Taken after the checks, so a refused upload does not use up a drop fault.
    const auto dropAfter = services.faults.takeUploadDrop();
    const bool whole = co_await streamBody(
        ex, static_cast<std::uint64_t>(remaining), [&](std::span<const char> bytes) { upload->write(bytes); }, dropAfter);
    // A placeholder that is never sent: ex.dropped is set, so exchange() closes the connection
    // instead. complete() is not called for this upload.
    if (!whole) co_return Response{};
    // Making the file durable waits on the disk: on a worker, so that the other uploads
    // keep arriving meanwhile.
    co_await asio::co_spawn(
        workers,
        [&upload]() -> asio::awaitable<void> {
            // The reference to upload stays valid because putTrack() is suspended until this ends.
            // An exception thrown here comes out of the co_await there, so a failed completion is
            // not answered with 204.
            upload->complete();
            co_return;
        },
        use_awaitable);
    co_return emptyAnswer(ex.req.version(), 204);
}

asio::awaitable<Response> PhoneServer::Impl::putCover(Exchange& ex, const std::string& key) {
    // Decoded before the body is read, so bad metadata is refused without taking in up to 16 MiB
    // of image.
    const auto header = decodeHeader<CoverHeader>(ex.req, "Zorbits-Cover");
    const std::string jpeg = co_await readBody(ex, kCoverBodyLimit);
    co_return jsonAnswer(ex.req.version(), 200, services.store.putCover(key, header, asBytes(jpeg)));
}

PhoneServer::PhoneServer(asio::io_context& io, ServingThreads& threads, const TlsIdentity& identity,
                         PhoneServices services, std::uint16_t port)
    : impl_(std::make_unique<Impl>(io, threads, identity, std::move(services), port)) {}

PhoneServer::~PhoneServer() = default;

std::uint16_t PhoneServer::port() const { return impl_->boundPort; }

void PhoneServer::start() {
    // The sessions hold a plain pointer to Impl, so it has to outlive them all.
    serveConnections(impl_->acceptor, impl_->closers, impl_->threads, kMaxConnections,
                     [impl = impl_.get()](tcp::socket socket) { return impl->session(std::move(socket)); });
}

// Closes the registered connections. Requests still being handled see closers.stopping() in
// exchange() and end without an answer.
void PhoneServer::stop() { impl_->closers.closeAll(); }

}  // namespace zorbits::simphone
