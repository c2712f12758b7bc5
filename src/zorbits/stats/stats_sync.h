// StatsSync: the statistics pass at the start of a sync. It pages through the phone's
// play, skip and rating events, drops those already written (at or below the stored
// cursor) and those whose pid is not of the form this side writes (counted as missing),
// hands the rest to the writer, which folds them per track and writes them into the music
// library, stores the new cursor, and acknowledges the phone. The stored cursor makes the
// pass safe to repeat: writing and acknowledging can fail independently, and no event is
// written twice. A phone whose ids went back below the stored cursor began its log again
// (a reinstalled app): none of its events is dropped by that cursor. The writer has the
// last word on which events its target already holds (another pairing of the same phone,
// another front end, may have written them meanwhile); the result counts what it took.
//
// Stateless. run blocks; it calls the writer on the calling thread (a caller that must
// write on another thread passes a writer that hops there). The cursor is kept by the
// caller (in the phone's pairing record) through markWritten.
#pragma once

#include "zorbits/phone/phone_api.h"
#include "zorbits/stats/music_app_writer.h"
#include "zorbits/stats/stat_change.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>

namespace zorbits::StatsSync {

// Stores the new cursor; may throw, which ends the pass before the phone is acknowledged.
using MarkWritten = std::function<void(std::int64_t cursor)>;

// Outcomes: no statistics on the phone -> StatsResult() with nothing touched; nothing new
// -> the phone acknowledged, StatsResult(); the writer failed -> result.error set, nothing
// marked or acknowledged; otherwise the changes written, the cursor marked, the phone
// acknowledged. Phone errors and markWritten's errors are thrown as they are; a phone whose
// pages stop advancing fails with ZorbitsError::badResponse.
StatsResult run(PhoneApi& client, MusicAppWriter& writer, std::int64_t writtenThrough, const MarkWritten& markWritten,
                std::chrono::system_clock::time_point now, std::stop_token stop = {});

}  // namespace zorbits::StatsSync
