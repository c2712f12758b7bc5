// SyncRunner carries out one SyncPlan against one phone: space check, deletes, uploads
// several at a time with retries that resume from what the phone holds, covers, then the
// playlists and the library metadata. Per-file problems land in the report; problems with
// the phone as a whole end the run with an error.
//
// Both operations block the calling thread. run() starts worker threads for the
// uploads and joins them before it returns; the caller keeps `client` alive for the call.
// The progress callbacks are called from those workers and the calling thread, possibly
// at the same time, never under a lock of the runner; they must be thread-safe and must
// not block. A stop request on `stop` starts no new upload, lets running requests end as
// the client ends them, and makes the call throw Cancelled.
#pragma once

#include "zorbits/model/progress.h"
#include "zorbits/model/sync.h"
#include "zorbits/phone/phone_api.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>

namespace zorbits::SyncRunner {

// Bytes a run always leaves free on the phone (500 million, not 500 MiB).
inline constexpr std::int64_t reserveBytes = 500'000'000;

// True when freeBytes - reserveBytes >= bytesNeeded, compared exactly for any two 64-bit
// values (a phone may send any free space): the space check of run().
bool fitsWithReserve(std::int64_t freeBytes, std::int64_t bytesNeeded);

// The attempts run() gives each upload.
inline constexpr std::int64_t uploadAttempts = 3;

using ProgressCallback = std::function<void(const SyncProgress&)>;
// Bytes of one file transferred beyond its plan's resumeFrom; may decrease on a restart.
using BytesCallback = std::function<void(std::int64_t)>;

// How the runner reads and waits time. `wait` returns after the duration on a monotonic
// clock, or throws Cancelled as soon as a stop is requested. Tests pass their own.
struct Clock {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::steady_clock::duration, std::stop_token)> wait;
};

// std::chrono::steady_clock, waiting on a condition variable woken by the stop token.
Clock steadyClock();

// Executes `plan`; at most `concurrency` uploads (below 1 counts as 1) run at once,
// started in plan order. Throws the phone's error for info, deletes, cover deletes,
// playlists and library; notEnoughSpace when the free space minus reserveBytes is below
// plan.bytesNeeded; Cancelled after a stop; PhoneDisconnected, once the running uploads
// have ended, when an upload met it (no other starts). An upload the phone refuses for
// want of space (507) starts no other upload; the rest count in SyncReport::notSent.
// Playlists the phone finds too large (413) are left out, the largest first, each
// reported among the failures. A file that changed while it was sent is a failure, and
// the phone's copy is deleted.
SyncReport run(const SyncPlan& plan, PhoneApi& client, std::int64_t concurrency, const ProgressCallback& progress,
               std::stop_token stop = {}, const Clock& clock = steadyClock());

// Sends one file in up to `attempts` attempts. A ZorbitsError other than rangeMismatch
// fails at once, as do PhoneDisconnected and UploadFileChanged; rangeMismatch and
// transport errors are retried after waiting 1 s, then 2 s. A rangeMismatch goes on from
// the count it carries; after an attempt that sent bytes and broke, the phone is first
// offered the file's last byte alone, which it takes only when it holds all the rest and
// otherwise answers with the count it holds (not an attempt). The manifest is never read.
// Fewer than one attempt fails with badResponse("upload failed").
void uploadWithRetry(const SyncPlan::Upload& upload, PhoneApi& client, std::int64_t attempts,
                     const BytesCallback& progress, std::stop_token stop = {}, const Clock& clock = steadyClock());

}  // namespace zorbits::SyncRunner
