// LibraryStatsWriter: the statistics writer of this platform, made for one pass of one
// phone. It writes into the library database through the library script runner, and keeps
// the phone's cursor there in the very transaction of the plays it covers. When the library
// takes a player's library, the player's store is written first, in that transaction's
// time (all or nothing, with the phone's cursor in the player's own store): a crash between
// the two leaves the player ahead, and its cursor keeps the plays from being written twice
// (the library takes them at its next read of the player). The library's cursor is
// the phone's, not the pairing's: the command line and the desktop app, each paired on its
// own, share it, so events one of them wrote are left out when the other brings them too,
// even when both passes run at once (the transaction decides, under the write lock). It
// belongs to one install of the phone's app, told by its TLS key's fingerprint: a
// reinstalled app, which numbers its events afresh, starts from nothing.
//
// The database is opened for writing only when there is something to write, which most
// syncs do not have. Same thread rule as the database (one thread at a time).
#pragma once

#include "zorbits/core/environment.h"
#include "zorbits/stats/music_app_writer.h"

#include <filesystem>
#include <functional>
#include <string>

namespace zorbits {

class LibraryStatsWriter final : public MusicAppWriter {
public:
    // `phoneKey`: the phone's TLS key fingerprint (empty: the phone's cursor whatever its key).
    // `getenv` finds the player's store and session bus.
    LibraryStatsWriter(std::filesystem::path library, std::string phoneId, std::string phoneKey,
                       GetEnv getenv = environment::process());

    // Writes the changes without a cursor.
    std::set<std::string> apply(const std::vector<StatChange>& changes,
                                std::chrono::system_clock::time_point now) override;
    // Under the library's write lock: the events after the phone's cursor (the library's
    // own, or its player's when that is ahead) taken (all of them when the batch's log began
    // again and that cursor is of the log before), folded and written, the player's first,
    // and the cursor moved to the batch's (never back). Fails as the AppleScript writer does
    // (ZorbitsError::musicApp, the player's refusal too); a failure changes nothing in the
    // library.
    StatsWritten write(const StatBatch& batch, std::chrono::system_clock::time_point now) override;

    // The phone's cursor for its install, as the library and its player keep it (the larger
    // of the two); 0 when they have none (or there is no database). A player's cursor, which
    // keeps no key, is of another install when the library holds the phone's under another
    // key; a player's store that cannot be read now leaves the library's cursor standing.
    static std::int64_t writtenThrough(const std::filesystem::path& library, const std::string& phoneId,
                                       const std::string& phoneKey, const GetEnv& getenv = environment::process());

private:
    std::filesystem::path library_;
    std::string phoneId_;
    std::string phoneKey_;
    GetEnv getenv_;
};

}  // namespace zorbits
