// Faults the simulated phone injects on request of its control channel, and the log of
// the requests it answered. A fault with a count is used up by that many requests. Both
// classes are safe to call from any thread.
#pragma once

#include "zorbits/model/json.h"
#include "zorbits/model/wire.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zorbits::simphone {

// An answer given instead of the real one: the status with an ErrorBody, or a raw body.
struct StatusFault {
    std::string prefix;  // of the request path (without the query)
    int status = 500;
    std::int64_t count = 1;
    ErrorBody body{"injected", std::nullopt, std::nullopt, std::nullopt};
    std::optional<std::string> raw;  // sent as text/html instead of the ErrorBody
};

struct LatencyFault {
    std::string prefix;  // empty: every path
    std::chrono::milliseconds delay{0};
    std::optional<std::int64_t> count;  // absent: until cleared
};

// Requests whose path starts with `prefix` get no answer: the phone resets the connection
// at once (reset), or reads nothing more of the request and answers nothing for `hold`
// before it closes (stall: a phone that takes connections but no longer reads them).
struct SilenceFault {
    enum class Kind { reset, stall };
    Kind kind = Kind::reset;
    std::string prefix;  // empty: every path
    std::chrono::milliseconds hold{30'000};
    std::optional<std::int64_t> count;  // absent: until cleared
};

class Faults {
public:
    // A link that drops connections: once `everyBytes` body bytes have come in since the
    // last reset (over all connections), the connection taking the byte that reaches the
    // count is reset, the bytes before it kept. 0 turns it off.
    void resetEvery(std::int64_t everyBytes);
    // Counts `n` body bytes coming in; how many of them to take before a reset, if one is due.
    std::optional<std::int64_t> takeBodyBytes(std::int64_t n);

    void silence(SilenceFault fault);
    std::optional<SilenceFault> takeSilence(const std::string& path);

    // The next `count` track uploads end after `afterBytes` body bytes: the phone keeps
    // those bytes and closes the connection without an answer.
    void dropUploads(std::int64_t afterBytes, std::int64_t count);
    // Uses up one drop; the byte count after which to close.
    std::optional<std::int64_t> takeUploadDrop();

    void answerStatus(StatusFault fault);
    std::optional<StatusFault> takeStatus(const std::string& path);

    void addLatency(LatencyFault fault);
    std::chrono::milliseconds takeLatency(const std::string& path);

    void clear();
    Json describe() const;

private:
    struct Drop {
        std::int64_t afterBytes;
        std::int64_t count;
    };
    mutable std::mutex mutex_;
    std::vector<Drop> drops_;
    std::vector<StatusFault> statuses_;
    std::vector<LatencyFault> latencies_;
    std::vector<SilenceFault> silences_;
    std::int64_t resetEvery_ = 0;
    std::int64_t sinceReset_ = 0;
    std::int64_t resets_ = 0;
};

struct LoggedRequest {
    std::string method;
    std::string path;
    std::string query;
    bool token = false;  // a valid bearer token came with it
    int status = 0;      // 0: no answer was sent (dropped, or the client went away)
};

class RequestLog {
public:
    explicit RequestLog(std::size_t capacity = 10000) : capacity_(capacity) {}
    void add(LoggedRequest entry);
    std::vector<LoggedRequest> entries() const;
    void clear();

private:
    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::deque<LoggedRequest> entries_;
};

void to_json(Json& j, const LoggedRequest& v);

}  // namespace zorbits::simphone
