/*
 * Keeps queues of injected faults and a bounded log of requests. Setters append an entry, and the
 * take methods match a request against the entries in the order they were added, count one use and
 * drop an entry that is used up. One mutex per object guards each call as a whole, so two requests
 * cannot both take the last use of a fault.
 */
#include "simphone/faults.h"

#include <algorithm>

namespace zorbits::simphone {

void Faults::dropUploads(std::int64_t afterBytes, std::int64_t count) {
    std::lock_guard lock(mutex_);
    // A count of 0 must stay out: the first take would bring it to -1, and the test for 0 would
    // not remove it.
    if (count > 0) drops_.push_back({afterBytes, count});
}

// Only the front entry is used, so drops of 100 bytes twice and 500 bytes once give 100, 100, 500,
// then nothing.
std::optional<std::int64_t> Faults::takeUploadDrop() {
    std::lock_guard lock(mutex_);
    if (drops_.empty()) return std::nullopt;
    const std::int64_t after = drops_.front().afterBytes;
    if (--drops_.front().count == 0) drops_.erase(drops_.begin());
    return after;
}

void Faults::answerStatus(StatusFault fault) {
    std::lock_guard lock(mutex_);
    if (fault.count > 0) statuses_.push_back(std::move(fault));
}

// The first entry whose prefix fits wins and is the only one used up; later matches wait for
// following requests. The prefix is compared as plain text, so "/st" also fits "/state".
std::optional<StatusFault> Faults::takeStatus(const std::string& path) {
    std::lock_guard lock(mutex_);
    for (auto it = statuses_.begin(); it != statuses_.end(); ++it) {
        if (!path.starts_with(it->prefix)) continue;
        // Copied before the erase, which would leave the iterator invalid.
        StatusFault out = *it;
        if (--it->count == 0) statuses_.erase(it);
        return out;
    }
    return std::nullopt;
}

void Faults::addLatency(LatencyFault fault) {
    std::lock_guard lock(mutex_);
    if (!fault.count || *fault.count > 0) latencies_.push_back(std::move(fault));
}

// Unlike takeStatus(), adds up every matching entry and uses one of each: 200 ms for "" and 300 ms
// for "/stats" make "/stats" wait 500 ms.
std::chrono::milliseconds Faults::takeLatency(const std::string& path) {
    std::lock_guard lock(mutex_);
    std::chrono::milliseconds total{0};
    for (auto it = latencies_.begin(); it != latencies_.end();) {
        if (!path.starts_with(it->prefix)) {
            ++it;
            continue;
        }
        total += it->delay;
        // erase() already yields the next entry, so only the other branch steps forward.
        if (it->count && --*it->count == 0)
            it = latencies_.erase(it);
        else
            ++it;
    }
    return total;
}

void Faults::resetEvery(std::int64_t everyBytes) {
    std::lock_guard lock(mutex_);
    resetEvery_ = std::max<std::int64_t>(everyBytes, 0);
    sinceReset_ = 0;
}

// With a reset every 100 bytes and 80 counted, 30 more give 20 to keep and restart the count at 0;
// the other 10 are not carried over.
std::optional<std::int64_t> Faults::takeBodyBytes(std::int64_t n) {
    std::lock_guard lock(mutex_);
    if (resetEvery_ <= 0 || n <= 0) return std::nullopt;
    if (sinceReset_ + n < resetEvery_) {
        sinceReset_ += n;
        return std::nullopt;
    }
    const std::int64_t keep = resetEvery_ - sinceReset_;
    sinceReset_ = 0;
    ++resets_;
    return keep;
}

void Faults::silence(SilenceFault fault) {
    std::lock_guard lock(mutex_);
    if (!fault.count || *fault.count > 0) silences_.push_back(std::move(fault));
}

// An entry without a count stays in front and hides later ones that match the same path.
std::optional<SilenceFault> Faults::takeSilence(const std::string& path) {
    std::lock_guard lock(mutex_);
    for (auto it = silences_.begin(); it != silences_.end(); ++it) {
        if (!path.starts_with(it->prefix)) continue;
        SilenceFault out = *it;
        if (it->count && --*it->count == 0) silences_.erase(it);
        return out;
    }
    return std::nullopt;
}

// resets_ is left alone, so the number of resets told by describe() runs on across a clear.
void Faults::clear() {
    std::lock_guard lock(mutex_);
    silences_.clear();
    resetEvery_ = 0;
    sinceReset_ = 0;
    drops_.clear();
    statuses_.clear();
    latencies_.clear();
}

// The counts shown are the uses still left, not those first asked for.
Json Faults::describe() const {
    std::lock_guard lock(mutex_);
    Json drops = Json::array();
    for (const Drop& d : drops_) drops.push_back({{"afterBytes", d.afterBytes}, {"count", d.count}});
    Json statuses = Json::array();
    for (const StatusFault& s : statuses_) {
        Json j{{"prefix", s.prefix}, {"status", s.status}, {"count", s.count}, {"error", s.body.error}};
        if (s.raw) j["raw"] = *s.raw;
        statuses.push_back(std::move(j));
    }
    Json latencies = Json::array();
    for (const LatencyFault& l : latencies_) {
        Json j{{"prefix", l.prefix}, {"ms", l.delay.count()}};
        if (l.count) j["count"] = *l.count;
        latencies.push_back(std::move(j));
    }
    Json silences = Json::array();
    for (const SilenceFault& f : silences_) {
        Json j{{"kind", f.kind == SilenceFault::Kind::reset ? "reset" : "stall"}, {"prefix", f.prefix},
               {"ms", f.hold.count()}};
        if (f.count) j["count"] = *f.count;
        silences.push_back(std::move(j));
    }
    return {{"drops", drops},
            {"statuses", statuses},
            {"latencies", latencies},
            {"silences", silences},
            {"resetEvery", resetEvery_},
            {"resets", resets_}};
}

// Appends first and then trims the oldest, so a capacity of 0 keeps nothing.
void RequestLog::add(LoggedRequest entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
    while (entries_.size() > capacity_) entries_.pop_front();
}

std::vector<LoggedRequest> RequestLog::entries() const {
    std::lock_guard lock(mutex_);
    return {entries_.begin(), entries_.end()};
}

void RequestLog::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

void to_json(Json& j, const LoggedRequest& v) {
    j = Json{{"method", v.method}, {"path", v.path}, {"query", v.query}, {"token", v.token}, {"status", v.status}};
}

}  // namespace zorbits::simphone
