/*
 * Builds HTTP answers, takes request targets apart, and runs the accept loops, serving threads and
 * shutdown of the servers. An accept loop takes a seat on the least loaded thread, accepts a
 * socket onto that thread's io_context and spawns the session there together with its seat. The
 * accept loop and pause() register close actions with Closers, and closeAll() posts them to their
 * own executors so that pending waits end. That has to come before ServingThreads::finish(), whose
 * joins wait for the sessions.
 */
#include "simphone/http_util.h"

#include "zorbits/core/bytes.h"

#include <algorithm>
#include <utility>

namespace zorbits::simphone {

namespace {

Response answer(unsigned version, int status) {
    Response res{static_cast<bhttp::status>(status), version};
    res.set(bhttp::field::server, "zorbits-phone");
    res.set(bhttp::field::cache_control, "no-store");
    return res;
}

std::optional<std::string> percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Both digits must be there: "%4" at the end of the text is refused, "%41" becomes "A".
        if (i + 2 >= text.size()) return std::nullopt;
        const std::optional<Bytes> byte = fromHex(text.substr(i + 1, 2));
        if (!byte) return std::nullopt;
        out.push_back(static_cast<char>(byte->front()));
        i += 2;
    }
    return out;
}

}  // namespace

Response jsonAnswer(unsigned version, int status, const Json& body) { return jsonTextAnswer(version, status, json::compact(body)); }

Response jsonTextAnswer(unsigned version, int status, std::string text) {
    Response res = answer(version, status);
    res.set(bhttp::field::content_type, "application/json");
    res.body() = std::move(text);
    // Derives Content-Length from the body, so it has to follow the body's assignment.
    res.prepare_payload();
    return res;
}

Response errorAnswer(unsigned version, int status, const ErrorBody& body) {
    return jsonAnswer(version, status, Json(body));
}

Response emptyAnswer(unsigned version, int status) {
    Response res = answer(version, status);
    // Declares a length of 0, so a client on a kept-alive connection does not wait for a body.
    res.prepare_payload();
    return res;
}

// Splits at "/" before decoding, so "/a/b%2Fc" gives "a" and "b/c". "/" alone gives one empty
// segment, and a trailing slash adds an empty last one.
std::optional<Target> parseTarget(std::string_view target) {
    if (target.empty() || target.front() != '/') return std::nullopt;
    Target out;
    const std::size_t q = target.find('?');
    out.path = std::string(target.substr(0, q));
    if (q != std::string_view::npos) out.query = std::string(target.substr(q + 1));
    std::string_view rest = std::string_view(out.path).substr(1);
    for (;;) {
        const std::size_t slash = rest.find('/');
        auto segment = percentDecode(rest.substr(0, slash));
        if (!segment) return std::nullopt;
        out.segments.push_back(std::move(*segment));
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return out;
}

// The first pair with the name wins; a name without "=" gives an empty string rather than nothing.
std::optional<std::string> queryValue(std::string_view query, std::string_view name) {
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const std::size_t eq = pair.find('=');
        if (pair.substr(0, eq) == name) return std::string(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

Closers::Registration::Registration(Closers& owner, asio::any_io_executor executor, std::function<void()> close)
    : owner_(owner) {
    bool late = false;
    {
        std::lock_guard lock(owner_.mutex_);
        id_ = ++owner_.lastId_;
        owner_.entries_.emplace(id_, Entry{executor, std::move(close)});
        // Read under the same lock as the insertion: closeAll() either finds this entry in its
        // pass or has already set stopping_, so the close is posted in both cases.
        late = owner_.stopping_;
    }
    if (late) owner_.post(id_, executor);
}

Closers::Registration::~Registration() {
    std::lock_guard lock(owner_.mutex_);
    owner_.entries_.erase(id_);
}

void Closers::post(std::uint64_t id, const asio::any_io_executor& executor) {
    // On the owner's thread the registration cannot end while its close runs; one that
    // ended before it is found no more.
    asio::post(executor, [this, id] {
        std::function<void()> close;
        {
            std::lock_guard lock(mutex_);
            const auto it = entries_.find(id);
            if (it == entries_.end()) return;
            // Copied so that it runs without the mutex, which a close that reached back into
            // Closers would otherwise lock twice.
            close = it->second.close;
        }
        close();
    });
}

void Closers::closeAll() {
    std::vector<std::pair<std::uint64_t, asio::any_io_executor>> live;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // Takes ids rather than the actions themselves, so that a registration ending before its
        // post runs is skipped.
        for (const auto& [id, entry] : entries_) live.emplace_back(id, entry.executor);
    }
    for (const auto& [id, executor] : live) post(id, executor);
}

std::size_t Closers::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

std::uint16_t listenOnLoopback(tcp::acceptor& acceptor, std::uint16_t port) {
    const tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), port);
    acceptor.open(at.protocol());
    // Has to precede bind() to let a restarted phone take its port again while old connections
    // linger in TIME_WAIT.
    acceptor.set_option(asio::socket_base::reuse_address(true));
    acceptor.bind(at);
    acceptor.listen();
    return acceptor.local_endpoint().port();
}

asio::awaitable<void> pause(Closers& closers, std::chrono::milliseconds delay) {
    if (delay <= std::chrono::milliseconds(0) || closers.stopping()) co_return;
    const auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor, delay);
    // Declared after the timer and so destroyed before it, which keeps the close from finding a
    // dead timer. If closeAll() came after the check above, the cancel is posted and runs once
    // this coroutine is suspended in the wait.
    Closers::Registration registration(closers, executor, [&timer] { timer.cancel(); });
    beast::error_code ec;
    // A cancelled wait returns like a finished one, so callers that care have to look at
    // stopping().
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

struct ServingThreads::Loop {
    asio::io_context io{1};
    // Keeps run() from returning while the thread has no connection; finish() lets go of it.
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    std::thread thread;
    std::size_t seated = 0;  // guarded by the owner's mutex_
    ServingThreads* owner = nullptr;
};

ServingThreads::Seat::Seat(Loop& loop) : loop_(&loop) {}

// The moved-from seat holds null, so one connection is counted down only once.
ServingThreads::Seat::Seat(Seat&& other) noexcept : loop_(std::exchange(other.loop_, nullptr)) {}

ServingThreads::Seat::~Seat() {
    if (!loop_) return;
    std::lock_guard lock(loop_->owner->mutex_);
    --loop_->seated;
}

asio::any_io_executor ServingThreads::Seat::executor() const { return loop_->io.get_executor(); }

ServingThreads::ServingThreads(std::size_t count) {
    // At least one loop is made even for a count of 0, since seat() relies on loops_.front().
    for (std::size_t i = 0; i < std::max<std::size_t>(count, 1); ++i) {
        loops_.push_back(std::make_unique<Loop>());
        loops_.back()->owner = this;
    }
}

ServingThreads::~ServingThreads() { finish(); }

// Counts the place before handing it out, so simultaneous callers see each other's choice. With 2,
// 1 and 1 seated the second loop is picked, as a tie goes to the earlier one.
ServingThreads::Seat ServingThreads::seat() {
    std::lock_guard lock(mutex_);
    Loop* least = loops_.front().get();
    for (const auto& loop : loops_)
        if (loop->seated < least->seated) least = loop.get();
    ++least->seated;
    return Seat(*least);
}

void ServingThreads::start() {
    for (const auto& loop : loops_) loop->thread = std::thread([&io = loop->io] { io.run(); });
}

// Lets go of all loops before joining the first, so they wind down side by side. A second call
// does nothing, which allows the destructor to follow an explicit finish(). Must not run on a
// serving thread, which would then join itself.
void ServingThreads::finish() {
    for (const auto& loop : loops_) loop->work.reset();
    for (const auto& loop : loops_)
        if (loop->thread.joinable()) loop->thread.join();
}

namespace {

// Keeps the seat for as long as the session runs.
asio::awaitable<void> seated([[maybe_unused]] ServingThreads::Seat seat, asio::awaitable<void> session) {
    co_await std::move(session);
}

asio::awaitable<void> acceptConnections(tcp::acceptor& acceptor, Closers& closers, ServingThreads& threads,
                                        std::size_t maxConnections,
                                        std::function<asio::awaitable<void>(tcp::socket)> session) {
    Closers::Registration registration(closers, co_await asio::this_coro::executor, [&acceptor] {
        beast::error_code ec;
        acceptor.close(ec);
    });
    for (;;) {
        beast::error_code ec;
        // Taken before the accept because the socket is created on the seat's executor; a waiting
        // accept therefore already counts as one place on its thread.
        ServingThreads::Seat seat = threads.seat();
        tcp::socket socket =
            co_await acceptor.async_accept(seat.executor(), asio::redirect_error(asio::use_awaitable, ec));
        // Comes before the error check because closing the acceptor also ends the accept with an
        // error, which would otherwise lead to a retry.
        if (closers.stopping()) co_return;
        if (ec) {
            // Out of descriptors and the like: pause instead of spinning.
            co_await pause(closers, std::chrono::milliseconds(50));
            continue;
        }
        // The size includes this loop's own registration, hence ">": with a limit of 2 and two
        // sessions registered once each it is 3, and the new socket is dropped.
        if (closers.size() > maxConnections) continue;  // the socket closes here
        // Fetched first because the order of the call's arguments is not fixed, and a moved-from
        // seat has no loop to ask.
        const auto executor = seat.executor();
        // The session's coroutine is only created here; its body starts on the serving thread when
        // seated() awaits it.
        asio::co_spawn(executor, seated(std::move(seat), session(std::move(socket))), asio::detached);
    }
}

}  // namespace

// Returns at once. The acceptor, closers and threads are held by reference, so they must outlive
// the accept loop.
void serveConnections(tcp::acceptor& acceptor, Closers& closers, ServingThreads& threads, std::size_t maxConnections,
                      std::function<asio::awaitable<void>(tcp::socket)> session) {
    asio::co_spawn(acceptor.get_executor(), acceptConnections(acceptor, closers, threads, maxConnections, std::move(session)),
                   asio::detached);
}

}  // namespace zorbits::simphone
