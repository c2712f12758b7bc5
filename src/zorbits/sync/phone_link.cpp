/*
 * Passes each request on to the phone while keeping one count of connection faults across all of
 * them, and settles once and for good that the phone is gone. The public methods go through
 * watched() for a single try, or through repeated(), which calls watched() again after a wait.
 * Running requests list their stop sources in a shared set, so the one that finds the phone gone
 * can end the others. From then on calls throw PhoneDisconnected without reaching the phone.
 */
#include "zorbits/sync/phone_link.h"

#include "zorbits/core/error.h"

#include <chrono>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace zorbits {

PhoneLink::PhoneLink(PhoneApi& phone, std::string phoneName, SyncRunner::Clock clock)
    : phone_(phone), phoneName_(std::move(phoneName)), clock_(std::move(clock)) {}

// Takes the lock to read the cause, so watched() calls it only where it does not hold the lock
// itself.
void PhoneLink::throwDisconnected() const {
    std::lock_guard lock(mutex_);
    throw PhoneDisconnected(phoneName_, cause_);
}

// Counts one fault and returns whether the phone is gone. Two faults of a kind other than dropped,
// with no answer between, make 1, 2 and end the link; dropped then another kind does the same.
// Dropped connections alone stay at 1 and never do. Once the link has ended, later faults leave
// the first cause in place.
bool PhoneLink::lost(LinkFault fault, const std::exception_ptr& error) {
    std::lock_guard lock(mutex_);
    if (disconnected_) return true;
    // A connection that was made proves the phone was there a moment ago.
    failuresInARow_ = fault == LinkFault::dropped ? 1 : failuresInARow_ + 1;
    if (failuresInARow_ < 2) return false;
    cause_ = describe(error);
    // Set before the stops are requested, so a request that ends as Cancelled finds it and reports
    // a disconnection.
    disconnected_ = true;
    // The requests still waiting on the phone end now rather than at their time-outs.
    for (std::stop_source* source : inFlight_) source->request_stop();
    return true;
}

template <class F>
auto PhoneLink::watched(const std::stop_token& stop, F&& request) {
    if (disconnected_) throwDisconnected();
    // The request runs under a stop of its own, requested by the caller's stop or when the
    // phone is found gone.
    std::stop_source own;
    // Runs at once if the caller has already stopped, so the request then starts with a stopped
    // token.
    std::stop_callback byCaller(stop, [&own] { own.request_stop(); });
    {
        std::lock_guard lock(mutex_);
        // Covers a loss between the check at the top and this lock: the loop in lost() has already
        // run and would miss this source.
        if (disconnected_) own.request_stop();
        inFlight_.insert(&own);
    }
    // Takes the source out of the set on every way out. Declared after it, this is destroyed
    // first, so lost() never reaches a source that no longer exists.
    struct Leave {
        PhoneLink& link;
        std::stop_source* own;
        ~Leave() {
            std::lock_guard lock(link.mutex_);
            link.inFlight_.erase(own);
        }
    } leave{*this, &own};
    // Any answer, an error included, breaks the row of faults, but it cannot bring back a link
    // already given up.
    const auto answered = [this] {
        std::lock_guard lock(mutex_);
        if (!disconnected_) failuresInARow_ = 0;
    };
    try {
        if constexpr (std::is_void_v<decltype(request(own.get_token()))>) {
            request(own.get_token());
            answered();
        } else {
            auto result = request(own.get_token());
            answered();
            return result;
        }
    } catch (const ZorbitsError&) {
        answered();  // the phone's own answer
        throw;
    } catch (const Cancelled&) {
        // A stop the caller did not ask for came from lost(), so it is reported as the
        // disconnection it is.
        if (!stop.stop_requested() && disconnected_) throwDisconnected();
        throw;
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        const LinkFault fault = linkFaultOf(error);
        // The caller's stop comes before the count, so a request broken off on purpose is not held
        // against the phone.
        if (stop.stop_requested()) throw Cancelled();
        if (fault != LinkFault::none && lost(fault, error)) throwDisconnected();
        throw;
    }
}

// Waits 1 second after the first failure, 2 after the second and so on, with none after the last
// try. Only link faults are tried again. The count in lost() can end this early, by
// PhoneDisconnected, before the attempts run out.
template <class F>
auto PhoneLink::repeated(const std::stop_token& stop, F&& request) {
    for (std::int64_t attempt = 1;; ++attempt) {
        try {
            return watched(stop, request);
        } catch (const PhoneDisconnected&) {
            throw;
        } catch (const Cancelled&) {
            throw;
        } catch (...) {
            if (attempt >= kAttempts || linkFaultOf(std::current_exception()) == LinkFault::none) throw;
        }
        clock_.wait(std::chrono::seconds(attempt), stop);
    }
}

// One try only: a connection fault goes straight to the caller, though it still counts towards the
// loss of the phone.
Hello PhoneLink::hello(std::stop_token stop) {
    return watched(stop, [&](std::stop_token s) { return phone_.hello(s); });
}

PhoneInfo PhoneLink::info(std::stop_token stop) {
    return repeated(stop, [&](std::stop_token s) { return phone_.info(s); });
}

void PhoneLink::unpair(std::stop_token stop) {
    watched(stop, [&](std::stop_token s) { phone_.unpair(s); });
}

Manifest PhoneLink::manifest(std::stop_token stop) {
    return repeated(stop, [&](std::stop_token s) { return phone_.manifest(s); });
}

// If the connection drops before the answer arrives, the phone may get the same delete twice.
void PhoneLink::deleteTrack(const std::string& pid, std::stop_token stop) {
    repeated(stop, [&](std::stop_token s) { phone_.deleteTrack(pid, s); });
}

void PhoneLink::deleteCover(const std::string& key, std::stop_token stop) {
    repeated(stop, [&](std::stop_token s) { phone_.deleteCover(key, s); });
}

void PhoneLink::putLibrary(const std::vector<SyncPlan::TrackInfo>& tracks, std::stop_token stop) {
    repeated(stop, [&](std::stop_token s) { phone_.putLibrary(tracks, s); });
}

void PhoneLink::putPlaylists(const std::vector<SyncPlan::Playlist>& playlists, std::stop_token stop) {
    repeated(stop, [&](std::stop_token s) { phone_.putPlaylists(playlists, s); });
}

std::optional<StatsPage> PhoneLink::stats(std::int64_t since, std::stop_token stop) {
    return repeated(stop, [&](std::stop_token s) { return phone_.stats(since, s); });
}

void PhoneLink::ackStats(std::int64_t cursor, std::stop_token stop) {
    repeated(stop, [&](std::stop_token s) { phone_.ackStats(cursor, s); });
}

void PhoneLink::putCover(const SyncPlan::Cover& cover, std::stop_token stop) {
    repeated(stop, [&](std::stop_token s) { phone_.putCover(cover, s); });
}

// Not repeated, since another try here would send from the same offset whatever the phone had
// received by then.
void PhoneLink::uploadTrack(const SyncPlan::Upload& upload, std::int64_t from, const SentCallback& sent,
                            std::stop_token stop) {
    watched(stop, [&](std::stop_token s) { phone_.uploadTrack(upload, from, sent, s); });
}

}  // namespace zorbits
