/*
 * Serves a JSON control interface over loopback HTTP to inspect and steer the simulated phone: its
 * stored state, request log, pairing window and injected faults. For each accepted connection a
 * session coroutine reads one request after another and passes it to handle, which picks the
 * route, calls the matching service and turns exceptions into error answers. Sessions register
 * with closers, through which stop reaches them. The port is bound during construction, so port()
 * can be read before start().
 */
#include "simphone/control_server.h"

#include "simphone/http_util.h"

#include <chrono>

namespace zorbits::simphone {

using asio::use_awaitable;
using namespace std::chrono_literals;

namespace {

// 16 MiB; a larger body makes the read fail, which ends the session without an answer.
constexpr std::uint64_t kBodyLimit = 16 * 1024 * 1024;
// Covers both the wait for the next request and the reading of it; writing an answer has the
// shorter kIoTimeout.
constexpr auto kIdleTimeout = 300s;
constexpr auto kIoTimeout = 30s;
constexpr std::size_t kMaxConnections = 32;

// Marks a problem with the request's own values, so that handle answers 400 and not the 500 of
// other exceptions.
struct BadRequest : std::runtime_error {
    using std::runtime_error::runtime_error;
};

Json bodyObject(const std::string& body) {
    // An empty body counts as {}, so a request whose fields are all optional can be sent without
    // one.
    if (body.empty()) return Json::object();
    Json j = json::parse(body);
    // Called for its check alone; the result is not used.
    json::object(j);
    return j;
}

Json pairingJson(const PairingWindow::Status& s) {
    Json j{{"open", s.open}, {"expired", s.expired}, {"attemptsLeft", s.attemptsLeft}, {"secondsLeft", s.secondsLeft}};
    // The key is always present, with null when there is no code, so readers need not test for it.
    j["code"] = s.code ? Json(*s.code) : Json(nullptr);
    return j;
}

}  // namespace

struct ControlServer::Impl {
    Impl(asio::io_context& io, ServingThreads& t, ControlServices s, std::uint16_t port)
        : services(std::move(s)), threads(t), acceptor(io) {
        // Listening starts here, in the constructor, and the port actually obtained is kept for
        // port().
        boundPort = listenOnLoopback(acceptor, port);
    }

    asio::awaitable<void> session(tcp::socket socket);
    Response handle(const bhttp::request<bhttp::string_body>& req);
    Json state();

    ControlServices services;
    ServingThreads& threads;
    tcp::acceptor acceptor;
    std::uint16_t boundPort = 0;
    Closers closers;
};

asio::awaitable<void> ControlServer::Impl::session(tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    // Lets stop() close this stream from outside, through the stream's own executor. Declared
    // after the stream, it is destroyed before it, so the closer's reference cannot outlast the
    // stream.
    Closers::Registration registration(closers, stream.get_executor(), [&stream] { stream.close(); });
    // Lives across requests because a read may already take in the start of the next one.
    beast::flat_buffer buffer;
    for (;;) {
        // A Beast parser handles a single message, so each request needs a new one.
        bhttp::request_parser<bhttp::string_body> parser;
        parser.body_limit(kBodyLimit);
        // The deadline belongs to the stream and is set anew before each read and write; otherwise
        // an answer would inherit what is left of the read's time.
        stream.expires_after(kIdleTimeout);
        beast::error_code ec;
        co_await bhttp::async_read(stream, buffer, parser, asio::redirect_error(use_awaitable, ec));
        if (ec) break;
        const auto& req = parser.get();
        // Runs without suspending, so the other work of this coroutine's executor waits until the
        // answer is built.
        Response res = handle(req);
        res.keep_alive(req.keep_alive());
        stream.expires_after(kIoTimeout);
        co_await bhttp::async_write(stream, res, asio::redirect_error(use_awaitable, ec));
        // Checking stopping() after the write lets the current answer go out but takes no further
        // request.
        if (ec || !res.keep_alive() || closers.stopping()) break;
    }
    stream.close();
}

Json ControlServer::Impl::state() {
    PhoneStore& store = services.store;
    const auto id = store.identity();
    Json paired = Json::array();
    for (const PairedMac& p : store.pairings())
        paired.push_back({{"macId", p.macId}, {"macName", p.macName}, {"pairedAt", p.pairedAt}});
    const auto library = store.library();
    const auto playlists = store.playlists();
    Json out = services.about ? services.about() : Json::object();
    // update overwrites equal keys, so the fields below win over anything services.about supplied
    // under the same name. A library or playlists the store does not have appears as null,
    // distinct from an empty list.
    out.update(Json{{"phoneId", id.phoneId},
                    {"phoneName", id.phoneName},
                    {"model", id.model},
                    {"freeBytes", store.freeBytes()},
                    {"totalBytes", store.totalBytes()},
                    {"pairing", pairingJson(services.pairing.status())},
                    {"paired", paired},
                    {"manifest", store.manifest()},
                    {"tracks", store.tracks()},
                    {"library", library ? Json(library->tracks) : Json(nullptr)},
                    {"playlists", playlists ? Json(playlists->playlists) : Json(nullptr)},
                    {"events", store.events()},
                    {"faults", services.faults.describe()}});
    return out;
}

// Routes return as soon as they match. A known path with a method it does not support falls
// through to the final 404, as does a target that could not be parsed, whose path is empty here.
Response ControlServer::Impl::handle(const bhttp::request<bhttp::string_body>& req) {
    using bhttp::verb;
    const unsigned v = req.version();
    const auto target = parseTarget(std::string_view(req.target().data(), req.target().size()));
    const std::string path = target ? target->path : "";
    const verb method = req.method();
    try {
        if (path == "/state" && method == verb::get) return jsonAnswer(v, 200, state());
        if (path == "/log") {
            if (method == verb::get) return jsonAnswer(v, 200, Json{{"requests", services.log.entries()}});
            if (method == verb::delete_) {
                services.log.clear();
                return emptyAnswer(v, 204);
            }
        }
        if (path == "/pairing") {
            if (method == verb::get) return jsonAnswer(v, 200, pairingJson(services.pairing.status()));
            if (method == verb::post) {
                const Json body = bodyObject(req.body());
                // A copy: the seconds and attempts of a request apply to the window it opens and
                // leave the configured defaults alone.
                PairingWindow::Settings settings = services.pairingSettings;
                if (auto s = json::optionalInt64(body, "seconds")) settings.lifetime = std::chrono::seconds(*s);
                if (auto a = json::optionalInt64(body, "attempts")) settings.attempts = static_cast<int>(*a);
                try {
                    services.pairing.open(settings, json::optionalString(body, "code"));
                } catch (const std::invalid_argument& e) {
                    throw BadRequest(e.what());
                }
                return jsonAnswer(v, 200, pairingJson(services.pairing.status()));
            }
            if (method == verb::delete_) {
                services.pairing.close();
                return emptyAnswer(v, 204);
            }
        }
        if (path == "/stats" && method == verb::post) {
            const Json body = bodyObject(req.body());
            // All events are decoded before the store is touched, so one malformed entry rejects
            // the whole request and adds nothing.
            std::vector<StatEvent> events;
            for (const Json& e : json::array(body, "events")) {
                json::object(e, "event");
                events.push_back({json::optionalInt64(e, "id").value_or(0), json::string(e, "pid"), json::string(e, "kind"),
                                  json::int64(e, "at"), json::optionalInt64(e, "value")});
            }
            return jsonAnswer(v, 200, Json{{"ids", services.store.addEvents(std::move(events))}});
        }
        if (path == "/storage" && method == verb::post) {
            const Json body = bodyObject(req.body());
            services.store.setStorage(json::optionalInt64(body, "totalBytes"), json::optionalInt64(body, "freeBytes"));
            // Answers with values read back from the store, so the caller sees the outcome even
            // when it sent only one of the two.
            return jsonAnswer(v, 200,
                              Json{{"freeBytes", services.store.freeBytes()}, {"totalBytes", services.store.totalBytes()}});
        }
        if (path == "/name" && method == verb::post) {
            services.store.setPhoneName(json::string(bodyObject(req.body()), "name"));
            return emptyAnswer(v, 204);
        }
        if (path == "/faults") {
            if (method == verb::get) return jsonAnswer(v, 200, services.faults.describe());
            if (method == verb::delete_) {
                services.faults.clear();
                return emptyAnswer(v, 204);
            }
        }
        if (path == "/faults/drop" && method == verb::post) {
            const Json body = bodyObject(req.body());
            // Without a count the fault applies once, as for /faults/status; latency and silence
            // faults instead pass a missing count on as absent.
            services.faults.dropUploads(json::int64(body, "afterBytes"), json::optionalInt64(body, "count").value_or(1));
            return jsonAnswer(v, 200, services.faults.describe());
        }
        if (path == "/faults/status" && method == verb::post) {
            const Json body = bodyObject(req.body());
            StatusFault fault;
            fault.prefix = json::string(body, "prefix");
            fault.status = static_cast<int>(json::int64(body, "status"));
            // Both ends are allowed: 100 and 599 pass, 99 and 600 are answered with 400.
            if (fault.status < 100 || fault.status > 599) throw BadRequest("status must be 100 to 599");
            fault.count = json::optionalInt64(body, "count").value_or(1);
            // These fields shape the error body of the injected answer; only the error code has a
            // default, the others stay absent unless given.
            fault.body.error = json::optionalString(body, "error").value_or("injected");
            fault.body.message = json::optionalString(body, "message");
            fault.body.attemptsLeft = json::optionalInt64(body, "attemptsLeft");
            fault.body.received = json::optionalInt64(body, "received");
            fault.raw = json::optionalString(body, "raw");
            services.faults.answerStatus(std::move(fault));
            return jsonAnswer(v, 200, services.faults.describe());
        }
        if (path == "/faults/latency" && method == verb::post) {
            const Json body = bodyObject(req.body());
            services.faults.addLatency({json::optionalString(body, "prefix").value_or(""),
                                        std::chrono::milliseconds(json::int64(body, "ms")),
                                        json::optionalInt64(body, "count")});
            return jsonAnswer(v, 200, services.faults.describe());
        }
        if ((path == "/faults/reset" || path == "/faults/stall") && method == verb::post) {
            const Json body = bodyObject(req.body());
            SilenceFault fault;
            // Both paths take the same fields and differ only in the kind of silence.
            fault.kind = path == "/faults/reset" ? SilenceFault::Kind::reset : SilenceFault::Kind::stall;
            fault.prefix = json::optionalString(body, "prefix").value_or("");
            fault.count = json::optionalInt64(body, "count");
            // Without "ms" the hold keeps the default that SilenceFault gives it.
            if (auto ms = json::optionalInt64(body, "ms")) fault.hold = std::chrono::milliseconds(*ms);
            services.faults.silence(std::move(fault));
            return jsonAnswer(v, 200, services.faults.describe());
        }
        if (path == "/faults/link" && method == verb::post) {
            services.faults.resetEvery(json::int64(bodyObject(req.body()), "resetEveryBytes"));
            return jsonAnswer(v, 200, services.faults.describe());
        }
        return errorAnswer(v, 404, {"not_found", std::string(req.method_string()) + " " + path + " is not a control request", {}, {}});
    } catch (const json::DecodeError& e) {
        return errorAnswer(v, 400, {"bad_request", e.what(), {}, {}});
    } catch (const BadRequest& e) {
        return errorAnswer(v, 400, {"bad_request", e.what(), {}, {}});
    } catch (const Refusal& e) {
        // A Refusal brings its own status and body, which are passed on unchanged.
        return errorAnswer(v, e.status(), e.body());
    } catch (const std::exception& e) {
        return errorAnswer(v, 500, {"internal", e.what(), {}, {}});
    }
}

ControlServer::ControlServer(asio::io_context& io, ServingThreads& threads, ControlServices services,
                             std::uint16_t port)
    : impl_(std::make_unique<Impl>(io, threads, std::move(services), port)) {}

// Defined here, where Impl is complete, as unique_ptr needs for deleting it. It does not call
// stop().
ControlServer::~ControlServer() = default;

std::uint16_t ControlServer::port() const { return impl_->boundPort; }

// The handler captures a plain pointer to Impl, so this object must outlive its sessions: stop
// them and let them finish before destroying it.
void ControlServer::start() {
    serveConnections(impl_->acceptor, impl_->closers, impl_->threads, kMaxConnections,
                     [impl = impl_.get()](tcp::socket socket) { return impl->session(std::move(socket)); });
}

void ControlServer::stop() { impl_->closers.closeAll(); }

}  // namespace zorbits::simphone
