// PhoneLink: the phone as one sync sees it, over a link that may drop connections or go
// away. It wraps the connection's PhoneApi and
//   - repeats the requests that are safe to repeat (information, manifest, statistics and
//     their acknowledgement, deletes, covers, the playlists and library bodies, which
//     replace what the phone holds) when their connection fails without an answer, up to
//     three attempts, waiting 1 s and then 2 s as uploads do; an answer of the phone, even
//     an error, is never repeated, and neither are uploads (the runner resumes those);
//   - tells a phone that is gone from a link that drops a connection now and then: once
//     two requests in a row have failed without an answer, at least the second for want of
//     any connection (none could be made, or it moved no byte for the idle time-out), the
//     phone counts as disconnected. The request throws PhoneDisconnected, the requests in
//     flight on other threads are stopped and throw it too, and so does every later
//     request, without going to the phone. Any answer starts the count again; a connection
//     that was made and then broke counts as the first of two.
// Safe for concurrent calls, as the wrapped phone must be. The wrapped phone and the clock
// must outlive the link.
#pragma once

#include "zorbits/phone/phone_api.h"
#include "zorbits/sync/sync_runner.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>

namespace zorbits {

class PhoneLink final : public PhoneApi {
public:
    // Attempts of a request that is safe to repeat.
    static constexpr std::int64_t kAttempts = 3;

    PhoneLink(PhoneApi& phone, std::string phoneName, SyncRunner::Clock clock = SyncRunner::steadyClock());

    bool disconnected() const { return disconnected_.load(); }

    Hello hello(std::stop_token stop = {}) override;
    PhoneInfo info(std::stop_token stop = {}) override;
    void unpair(std::stop_token stop = {}) override;
    Manifest manifest(std::stop_token stop = {}) override;
    void deleteTrack(const std::string& pid, std::stop_token stop = {}) override;
    void deleteCover(const std::string& key, std::stop_token stop = {}) override;
    void putLibrary(const std::vector<SyncPlan::TrackInfo>& tracks, std::stop_token stop = {}) override;
    void putPlaylists(const std::vector<SyncPlan::Playlist>& playlists, std::stop_token stop = {}) override;
    std::optional<StatsPage> stats(std::int64_t since, std::stop_token stop = {}) override;
    void ackStats(std::int64_t cursor, std::stop_token stop = {}) override;
    void putCover(const SyncPlan::Cover& cover, std::stop_token stop = {}) override;
    void uploadTrack(const SyncPlan::Upload& upload, std::int64_t from, const SentCallback& sent,
                     std::stop_token stop = {}) override;

private:
    // One request through the watch: counted, stopped when the phone is found gone.
    template <class F>
    auto watched(const std::stop_token& stop, F&& request);
    // watched(), repeated while its connection fails and attempts are left.
    template <class F>
    auto repeated(const std::stop_token& stop, F&& request);

    // Counts one failure without an answer; true when the phone now counts as gone.
    bool lost(LinkFault fault, const std::exception_ptr& error);
    [[noreturn]] void throwDisconnected() const;

    PhoneApi& phone_;
    const std::string phoneName_;
    const SyncRunner::Clock clock_;
    std::atomic<bool> disconnected_{false};
    mutable std::mutex mutex_;
    int failuresInARow_ = 0;
    std::string cause_;
    std::set<std::stop_source*> inFlight_;
};

}  // namespace zorbits
