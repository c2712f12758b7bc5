#include "zorbits/sync/sync_runner.h"

#include "zorbits/core/error.h"
#include "zorbits/core/locked.h"
#include "zorbits/core/saturating.h"
#include "zorbits/phone/phone_api.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zorbits::SyncRunner {
namespace {

bool isNotFound(const ZorbitsError& error) {
    const auto* http = error.get<ZorbitsError::Http>();
    return http != nullptr && http->status == 404;
}

// A delete the phone answers 404 has nothing to remove, which is what the run wants.
template <class F>
void ignoringNotFound(F&& request) {
    try {
        request();
    } catch (const ZorbitsError& e) {
        if (!isNotFound(e)) throw;
    }
}

// Where a retry starts: what the phone holds of this very file, if that is a usable
// offset into it; a count outside the file cannot be resumed from.
std::int64_t resumeOffset(const Manifest& manifest, const SyncPlan::Upload& upload) {
    for (const Manifest::Partial& p : manifest.partial) {
        if (p.pid != upload.track.pid || p.size != upload.size) continue;
        return p.received >= 0 && p.received < upload.size ? p.received : 0;
    }
    return 0;
}

struct Running {
    std::size_t index;
    std::string title;
};

// Uploads handed out so far and those still running, in the order they started.
struct Slots {
    std::size_t next = 0;
    std::vector<Running> running;
};

// The state one run shares between its caller and its upload workers. Each value has
// its own mutex; where two are needed together the order is slots, then progress.
class Run {
public:
    Run(const SyncPlan& plan, PhoneApi& client, const ProgressCallback& report, std::stop_token stop,
        const Clock& clock)
        : plan_(plan), client_(client), report_(report), stop_(std::move(stop)), clock_(clock) {
        progress_.set(SyncProgress{.phase = SyncProgress::Phase::deleting,
                                   .filesDone = 0,
                                   .filesTotal = static_cast<std::int64_t>(plan.uploads.size()),
                                   .bytesDone = 0,
                                   .bytesTotal = plan.bytesToSend(),
                                   .currentTitle = std::nullopt});
    }

    void enter(SyncProgress::Phase phase) {
        const SyncProgress copy = progress_.withLock([&](SyncProgress& p) {
            p.phase = phase;
            if (phase == SyncProgress::Phase::playlists) p.currentTitle.reset();
            return p;
        });
        report_(copy);
    }

    void uploadAll(std::int64_t concurrency) {
        const std::size_t workers =
            std::min(static_cast<std::size_t>(std::max<std::int64_t>(concurrency, 1)), plan_.uploads.size());
        {
            std::vector<std::jthread> threads;
            threads.reserve(workers);
            for (std::size_t w = 0; w < workers; ++w) threads.emplace_back([this] { work(); });
        }  // joined here
        if (auto error = workerError_.get()) std::rethrow_exception(error);
    }

    void recordFailure(std::string title, std::string error) {
        failures_.withLock([&](std::vector<SyncFailure>& f) { f.push_back({std::move(title), std::move(error)}); });
    }

    SyncReport report(std::chrono::steady_clock::time_point start) const {
        return SyncReport{.uploaded = uploaded_.get(),
                          .deleted = static_cast<std::int64_t>(plan_.deletes.size()),
                          .playlists = static_cast<std::int64_t>(plan_.playlists.size()),
                          .covers = static_cast<std::int64_t>(plan_.covers.size()),
                          .unchanged = plan_.unchanged,
                          .failed = failures_.get(),
                          .skipped = plan_.skipped,
                          .bytesSent = bytesSent_.get(),
                          .seconds = std::chrono::duration<double>(clock_.now() - start).count()};
    }

private:
    // One worker: takes the next upload in plan order until none is left or the run stops.
    void work() {
        try {
            while (const std::optional<std::size_t> index = claimNext()) upload(*index);
        } catch (...) {
            // Only a throwing progress callback gets here; the caller rethrows it.
            workerError_.withLock([](std::exception_ptr& e) {
                if (!e) e = std::current_exception();
            });
        }
    }

    std::optional<std::size_t> claimNext() {
        return slots_.withLock([&](Slots& s) -> std::optional<std::size_t> {
            if (stop_.stop_requested() || s.next >= plan_.uploads.size()) return std::nullopt;
            const std::size_t index = s.next++;
            s.running.push_back({index, plan_.uploads[index].track.title});
            // Not reported by itself: the first report of this upload carries it.
            progress_.withLock([&](SyncProgress& p) { p.currentTitle = s.running.front().title; });
            return index;
        });
    }

    void upload(std::size_t index) {
        const SyncPlan::Upload& upload = plan_.uploads[index];
        // What this upload has added to bytes sent and bytesDone so far.
        Locked<std::int64_t> contributed(0);
        const auto addBytes = [&](std::int64_t delta) {
            bytesSent_.withLock([&](std::int64_t& b) { b = saturatingAdd(b, delta); });
            report_(progress_.withLock([&](SyncProgress& p) {
                p.bytesDone = saturatingAdd(p.bytesDone, delta);
                return p;
            }));
        };
        try {
            uploadWithRetry(
                upload, client_, uploadAttempts,
                [&](std::int64_t n) {
                    addBytes(contributed.withLock([&](std::int64_t& c) {
                        const std::int64_t delta = saturatingSub(n, c);
                        c = n;
                        return delta;
                    }));
                },
                stop_, clock_);
            uploaded_.withLock([](std::int64_t& u) { ++u; });
        } catch (const Cancelled&) {
            // Stopped mid-file: neither sent nor failed, so it is not counted as done; the
            // next sync resumes it from what the phone kept.
            const std::int64_t sent = contributed.withLock([](std::int64_t& c) { return std::exchange(c, 0); });
            addBytes(saturatingSub(0, sent));
            finish(index, false);
            return;
        } catch (...) {
            recordFailure(upload.track.title, describe(std::current_exception()));
            const std::int64_t sent = contributed.withLock([](std::int64_t& c) { return std::exchange(c, 0); });
            addBytes(saturatingSub(0, sent));
        }
        finish(index, true);
    }

    void finish(std::size_t index, bool done) {
        const SyncProgress copy = slots_.withLock([&](Slots& s) {
            std::erase_if(s.running, [&](const Running& r) { return r.index == index; });
            return progress_.withLock([&](SyncProgress& p) {
                if (done) ++p.filesDone;
                if (s.running.empty())
                    p.currentTitle.reset();
                else
                    p.currentTitle = s.running.front().title;
                return p;
            });
        });
        report_(copy);
    }

    const SyncPlan& plan_;
    PhoneApi& client_;
    const ProgressCallback& report_;
    const std::stop_token stop_;
    const Clock& clock_;

    Locked<SyncProgress> progress_;
    Locked<std::vector<SyncFailure>> failures_;
    Locked<std::int64_t> bytesSent_{0};
    Locked<Slots> slots_;
    Locked<std::int64_t> uploaded_{0};
    Locked<std::exception_ptr> workerError_;
};

}  // namespace

bool fitsWithReserve(std::int64_t freeBytes, std::int64_t bytesNeeded) {
    std::int64_t room = 0;
    if (__builtin_sub_overflow(freeBytes, reserveBytes, &room)) return false;  // below INT64_MIN
    return room >= bytesNeeded;
}

Clock steadyClock() {
    return Clock{
        .now = [] { return std::chrono::steady_clock::now(); },
        .wait =
            [](std::chrono::steady_clock::duration duration, std::stop_token stop) {
                std::mutex mutex;
                std::condition_variable_any woken;
                std::unique_lock lock(mutex);
                // Nothing but the stop request notifies: the wait ends at the deadline or on stop.
                woken.wait_for(lock, stop, duration, [] { return false; });
                if (stop.stop_requested()) throw Cancelled();
            },
    };
}

void uploadWithRetry(const SyncPlan::Upload& upload, PhoneApi& client, std::int64_t attempts,
                     const BytesCallback& progress, std::stop_token stop, const Clock& clock) {
    if (attempts < 1) throw ZorbitsError::badResponse("upload failed");
    const std::int64_t base = upload.resumeFrom;
    std::int64_t offset = base;
    for (std::int64_t attempt = 0;; ++attempt) {
        const std::int64_t ahead = std::max<std::int64_t>(saturatingSub(offset, base), 0);
        progress(ahead);
        try {
            client.uploadTrack(
                upload, offset, [&](std::int64_t sent) { progress(saturatingAdd(sent, ahead)); }, stop);
            return;
        } catch (const Cancelled&) {
            throw;
        } catch (const ZorbitsError& e) {
            if (!e.is<ZorbitsError::RangeMismatch>() || attempt + 1 >= attempts) throw;
        } catch (const UploadFileChanged&) {
            throw;  // the file changed since planning: the next sync plans it afresh
        } catch (...) {
            // Transport failures and unreadable files are worth another attempt.
            if (attempt + 1 >= attempts) throw;
        }
        clock.wait(std::chrono::seconds(attempt + 1), stop);
        if (stop.stop_requested()) throw Cancelled();
        offset = resumeOffset(client.manifest(stop), upload);
    }
}

SyncReport run(const SyncPlan& plan, PhoneApi& client, std::int64_t concurrency, const ProgressCallback& progress,
               std::stop_token stop, const Clock& clock) {
    const auto start = clock.now();
    const PhoneInfo info = client.info(stop);
    if (!fitsWithReserve(info.freeBytes, plan.bytesNeeded)) throw ZorbitsError::notEnoughSpace(plan.bytesNeeded, info.freeBytes);

    Run run(plan, client, progress, stop, clock);
    run.enter(SyncProgress::Phase::deleting);
    for (const std::string& pid : plan.deletes) ignoringNotFound([&] { client.deleteTrack(pid, stop); });

    run.enter(SyncProgress::Phase::uploading);
    run.uploadAll(concurrency);
    if (stop.stop_requested()) throw Cancelled();

    run.enter(SyncProgress::Phase::playlists);
    for (const std::string& key : plan.coverDeletes) ignoringNotFound([&] { client.deleteCover(key, stop); });
    for (const SyncPlan::Cover& cover : plan.covers) {
        try {
            client.putCover(cover, stop);
        } catch (const Cancelled&) {
            throw;
        } catch (...) {
            run.recordFailure("Cover for " + cover.dir, describe(std::current_exception()));
        }
    }
    client.putPlaylists(plan.playlists, stop);
    client.putLibrary(plan.library, stop);

    run.enter(SyncProgress::Phase::done);
    return run.report(start);
}

}  // namespace zorbits::SyncRunner
