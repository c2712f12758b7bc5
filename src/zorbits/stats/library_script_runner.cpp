/*
 * Runs a parsed write-back program against the library database and turns each outcome into a
 * result or a numbered failure. run() parses before it touches the database, then looks up,
 * updates and stores each track inside one transaction, with the optional extra step last. Tracks
 * that are not found are gathered in a comma-separated list and do not fail the program. A
 * database error leaves the transaction as an exception, and failure() picks its number from how
 * far the transaction had got.
 */
#include "zorbits/stats/library_script_runner.h"

#include "zorbits/core/saturating.h"
#include "zorbits/stats/script_program.h"

#include <sqlite3.h>

#include <charconv>

namespace zorbits {

namespace {

// The whole string has to be digits: "1F" gives 31, while "1Fz" stops early and an empty string
// has no digits, so both give nothing.
std::optional<std::uint64_t> persistentId(std::string_view hexDigits) {
    std::uint64_t id = 0;
    const auto [end, ec] = std::from_chars(hexDigits.data(), hexDigits.data() + hexDigits.size(), id, 16);
    if (ec != std::errc() || end != hexDigits.data() + hexDigits.size()) return std::nullopt;
    return id;
}

// What the program does to one track that was found.
void update(ItemStatistics& s, const ScriptProgram::Track& t, double nowDate) {
    if (t.played) {
        s.playCount = saturatingAdd(s.playCount, t.played->count);
        // With the clock at 1000 and a play 60 seconds ago the date is 940; it is stored only over
        // an older date or none, so a late batch cannot move the last play back.
        const double d = nowDate - static_cast<double>(t.played->secondsAgo);
        if (!s.lastPlayedDate || *s.lastPlayedDate < d) s.lastPlayedDate = d;
    }
    if (t.skipped) {
        s.skipCount = saturatingAdd(s.skipCount, t.skipped->count);
        s.skipDate = nowDate - static_cast<double>(t.skipped->secondsAgo);
    }
    if (t.rating) {
        s.rating = *t.rating;
        s.ratingComputed = false;
    }
}

ScriptRunner::Failed failed(std::int64_t number, std::string message) { return {number, std::move(message)}; }

}  // namespace

ScriptRunner::Outcome LibraryScriptRunner::run(const std::string& text) {
    ScriptProgram program;
    try {
        program = ScriptProgram::parse(text);
    } catch (const ScriptProgram::UnknownStatement& e) {
        return failed(kUnknownStatement, e.what());
    }
    sqlite3* db = database_.handle();
    if (sqlite3_db_readonly(db, "main") == 1) return failed(kReadOnly, "the music library is read-only");

    const double nowDate = static_cast<double>(
        std::chrono::duration_cast<std::chrono::seconds>(clock_().time_since_epoch()).count());
    std::string missingIds;
    bool began = false;
    try {
        database_.transaction([&] {
            // Set as the body's first step, so it stays false when taking the transaction itself
            // failed, which is what failure() needs to know.
            began = true;
            for (const ScriptProgram::Track& t : program.tracks) {
                const std::optional<std::uint64_t> id = persistentId(t.pid);
                std::optional<ItemStatistics> stats;
                if (id) stats = database_.statistics(*id);
                // An id that does not parse and one the database lacks end up in the same list,
                // and the loop goes on with the next track.
                if (!stats) {
                    if (!missingIds.empty()) missingIds += ',';
                    missingIds += t.pid;
                    continue;
                }
                update(*stats, t, nowDate);
                database_.setStatistics(*id, *stats);
            }
            // Runs even when every track was missing; an exception from it takes the track updates
            // back too.
            if (more_) more_();
        });
    } catch (const LibraryDatabaseError& e) {
        return failure(db, e, began);
    }
    return Ran{missingIds};
}

ScriptRunner::Failed LibraryScriptRunner::failure(sqlite3* db, const LibraryDatabaseError& error, bool began) {
    // Only the transaction's start leaves SQLite's code in place (a failure later is
    // rolled back, which clears it). With the write lock taken, nothing else is busy.
    const int code = began ? SQLITE_ERROR : sqlite3_errcode(db) & 0xff;
    // The mask above reduces an extended code to its primary one: 517 (SQLITE_BUSY_SNAPSHOT) &
    // 0xff is 5, SQLITE_BUSY.
    if (code == SQLITE_BUSY || code == SQLITE_LOCKED) return failed(kDatabaseBusy, "the music library is busy");
    if (code == SQLITE_READONLY) return failed(kReadOnly, "the music library is read-only");
    return failed(kDatabaseError, error.what());
}

}  // namespace zorbits
