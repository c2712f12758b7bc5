#include "zorbits/sync/sync_runner.h"

#include "zorbits/core/error.h"
#include "zorbits/core/locked.h"
#include "zorbits/core/saturating.h"
#include "zorbits/phone/phone_api.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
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

// What the phone holds of this very file by its 416 answer, if that is a usable offset
// into it; a count outside the file cannot be resumed from.
std::int64_t heldOffset(std::int64_t received, const SyncPlan::Upload& upload) {
    return received >= 0 && received < upload.size ? received : 0;
}

bool isStorageFull(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ZorbitsError& e) {
        return e.is<ZorbitsError::NotEnoughSpace>();
    } catch (...) {
    }
    return false;
}

bool isTooLarge(const ZorbitsError& error) {
    const auto* http = error.get<ZorbitsError::Http>();
    return http != nullptr && http->status == 413;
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
        if (auto error = ended_.get()) std::rethrow_exception(error);
        // Uploads the phone's full storage kept from starting.
        notSent_ = static_cast<std::int64_t>(plan_.uploads.size() - slots_.withLock([](Slots& s) { return s.next; }));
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
                          .seconds = std::chrono::duration<double>(clock_.now() - start).count(),
                          .notSent = notSent_};
    }

    // The playlists; those the phone answers are too large (413) are left out, the
    // largest first, each reported, until the rest go through. Returns how many went.
    std::int64_t sendPlaylists() {
        std::vector<bool> leftOut(plan_.playlists.size(), false);
        std::vector<SyncPlan::Playlist> kept;
        const std::vector<SyncPlan::Playlist>* sending = &plan_.playlists;
        for (std::size_t dropped = 0;; ++dropped) {
            try {
                client_.putPlaylists(*sending, stop_);
                return static_cast<std::int64_t>(sending->size());
            } catch (const ZorbitsError& e) {
                if (!isTooLarge(e) || dropped == plan_.playlists.size()) throw;
            }
            std::size_t largest = plan_.playlists.size();
            for (std::size_t i = 0; i < plan_.playlists.size(); ++i) {
                if (leftOut[i]) continue;
                if (largest == plan_.playlists.size() ||
                    plan_.playlists[i].tracks.size() > plan_.playlists[largest].tracks.size())
                    largest = i;
            }
            if (largest == plan_.playlists.size()) throw;  // none left to leave out: an empty set is too large
            leftOut[largest] = true;
            const SyncPlan::Playlist& p = plan_.playlists[largest];
            recordFailure("Playlist " + p.name,
                          fmt::format("too large for the phone ({} song{}), so it was left out",
                                      p.tracks.size(), p.tracks.size() == 1 ? "" : "s"));
            kept.clear();
            for (std::size_t i = 0; i < plan_.playlists.size(); ++i)
                if (!leftOut[i]) kept.push_back(plan_.playlists[i]);
            sending = &kept;
        }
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
            if (stop_.stop_requested() || halted_ || s.next >= plan_.uploads.size()) return std::nullopt;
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
            finish(index, Outcome::done);
            return;
        } catch (const Cancelled&) {
            // Stopped mid-file: neither sent nor failed, so it is not counted as done; the
            // next sync resumes it from what the phone kept.
            takeOut(contributed);
            finish(index, Outcome::interrupted);
            return;
        } catch (const PhoneDisconnected&) {
            // The phone is gone: no upload starts any more, and the run ends with this once
            // the running ones have ended the same way. What the phone kept stays resumable.
            halted_ = true;
            ended_.withLock([](std::exception_ptr& e) {
                if (!e) e = std::current_exception();
            });
            takeOut(contributed);
            finish(index, Outcome::interrupted);
            return;
        } catch (const UploadFileChanged& e) {
            recordFailure(upload.track.title, e.what());
            takeOut(contributed);
            // What the phone took is neither version: it goes, and the next sync sends the
            // file whole. A failure here leaves it to the next plan, which sees the change.
            if (e.whileSent()) {
                try {
                    client_.deleteTrack(upload.track.pid, stop_);
                } catch (...) {
                }
            }
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            // A phone whose storage is full refuses the next upload the same way.
            if (isStorageFull(error)) {
                halted_ = true;
                recordFailure(upload.track.title, ZorbitsError::notEnoughSpace(0, 0).what());
            } else {
                recordFailure(upload.track.title, describe(error));
            }
            takeOut(contributed);
        }
        finish(index, Outcome::failed);
    }

    enum class Outcome { done, failed, interrupted };

    // Takes an upload's bytes out of bytes sent and bytesDone.
    void takeOut(Locked<std::int64_t>& contributed) {
        const std::int64_t sent = contributed.withLock([](std::int64_t& c) { return std::exchange(c, 0); });
        bytesSent_.withLock([&](std::int64_t& b) { b = saturatingSub(b, sent); });
        report_(progress_.withLock([&](SyncProgress& p) {
            p.bytesDone = saturatingSub(p.bytesDone, sent);
            return p;
        }));
    }

    void finish(std::size_t index, Outcome outcome) {
        const SyncProgress copy = slots_.withLock([&](Slots& s) {
            std::erase_if(s.running, [&](const Running& r) { return r.index == index; });
            return progress_.withLock([&](SyncProgress& p) {
                if (outcome != Outcome::interrupted) ++p.filesDone;
                if (outcome == Outcome::failed) ++p.filesFailed;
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
    // Why the uploads ended early (the phone was disconnected), rethrown after them.
    Locked<std::exception_ptr> ended_;
    // No upload starts any more: the phone is gone or its storage full.
    std::atomic<bool> halted_{false};
    std::int64_t notSent_ = 0;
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
    // After a connection broke mid-file, what the phone kept of it is unknown. Rather than
    // its whole inventory, the phone is offered the file's last byte alone: it takes it
    // only if it holds all the rest (and so completes the file), and otherwise answers 416
    // with the count it holds, the offset to go on from.
    bool ask = false;
    for (std::int64_t attempt = 0;;) {
        const std::int64_t ahead = std::max<std::int64_t>(saturatingSub(offset, base), 0);
        progress(ahead);
        std::int64_t sentNow = 0;
        try {
            if (ask) {
                client.uploadTrack(upload, upload.size - 1, [](std::int64_t) {}, stop);
                progress(std::max<std::int64_t>(saturatingSub(upload.size, base), 0));
            } else {
                client.uploadTrack(
                    upload, offset,
                    [&](std::int64_t sent) {
                        sentNow = sent;
                        progress(saturatingAdd(sent, ahead));
                    },
                    stop);
            }
            return;
        } catch (const Cancelled&) {
            throw;
        } catch (const PhoneDisconnected&) {
            throw;
        } catch (const ZorbitsError& e) {
            const auto* mismatch = e.get<ZorbitsError::RangeMismatch>();
            if (mismatch == nullptr) throw;
            if (ask) {
                // The phone said what it holds: go on from there, no attempt spent.
                ask = false;
                offset = heldOffset(mismatch->received, upload);
                continue;
            }
            if (attempt + 1 >= attempts) throw;
            ++attempt;
            clock.wait(std::chrono::seconds(attempt), stop);
            offset = heldOffset(mismatch->received, upload);
            continue;
        } catch (const UploadFileChanged&) {
            throw;  // the file changed since planning: the next sync plans it afresh
        } catch (...) {
            // Transport failures and unreadable files are worth another attempt.
            if (attempt + 1 >= attempts) throw;
        }
        ++attempt;
        clock.wait(std::chrono::seconds(attempt), stop);
        // Nothing sent: the phone holds what it held when this attempt began.
        if (ask || sentNow > 0) ask = upload.size > 1 && upload.size - 1 > offset;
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
        } catch (const PhoneDisconnected&) {
            throw;
        } catch (...) {
            run.recordFailure("Cover for " + cover.dir, describe(std::current_exception()));
        }
    }
    const std::int64_t playlists = run.sendPlaylists();
    client.putLibrary(plan.library, stop);

    run.enter(SyncProgress::Phase::done);
    SyncReport report = run.report(start);
    report.playlists = playlists;
    return report;
}

}  // namespace zorbits::SyncRunner
