#include "zorbits/stats/library_stats_writer.h"

#include "zorbits/core/error.h"
#include "zorbits/library/database.h"
#include "zorbits/library/sources/source_sync.h"
#include "zorbits/stats/apple_script_music_writer.h"
#include "zorbits/stats/library_script_runner.h"
#include "zorbits/stats/player_writer.h"

#include <sqlite3.h>

#include <algorithm>

namespace zorbits {

namespace {

// The phone's cursor as the library's player keeps it, when it keeps one; 0 otherwise, and
// when the player's store cannot be read now (the library's own cursor then stands).
std::int64_t playerWrittenThrough(const LibraryDatabase& database, const std::string& phoneId, const GetEnv& getenv) {
    const std::optional<ChosenSource> source = chosenSource(database);
    if (!source) return 0;
    try {
        const std::unique_ptr<PlayerWriter> writer = playerWriter(*source, getenv);
        if (!writer) return 0;
        return writer->writtenThrough(phoneId).value_or(0);
    } catch (const ZorbitsError&) {
        return 0;
    }
}

std::int64_t heldCursor(const LibraryDatabase& database, const std::string& phoneId, const std::string& phoneKey,
                        const GetEnv& getenv) {
    const std::optional<std::int64_t> own = database.statsCursor(phoneId, phoneKey);
    // The library's cursor is of another install of the app: the player's is too.
    if (!own && database.statsCursor(phoneId)) return 0;
    return std::max(own.value_or(0), playerWrittenThrough(database, phoneId, getenv));
}

}  // namespace

LibraryStatsWriter::LibraryStatsWriter(std::filesystem::path library, std::string phoneId, std::string phoneKey,
                                       GetEnv getenv)
    : library_(std::move(library)), phoneId_(std::move(phoneId)), phoneKey_(std::move(phoneKey)),
      getenv_(std::move(getenv)) {}

std::set<std::string> LibraryStatsWriter::apply(const std::vector<StatChange>& changes,
                                                std::chrono::system_clock::time_point now) {
    LibraryDatabase database(library_, LibraryDatabase::Mode::readWrite);
    return writeListening(database, getenv_, changes, now, phoneId_, std::nullopt);
}

StatsWritten LibraryStatsWriter::write(const StatBatch& batch, std::chrono::system_clock::time_point now) {
    LibraryDatabase database(library_, LibraryDatabase::Mode::readWrite);
    sqlite3* db = database.handle();
    if (sqlite3_db_readonly(db, "main") == 1)
        throw AppleScriptMusicWriter::error({LibraryScriptRunner::kReadOnly, "the music library is read-only"});
    StatsWritten out;
    bool began = false;
    try {
        // The write lock is taken first, so of two passes at once the second sees the
        // first's cursor, in the library and in its player alike.
        database.transaction([&] {
            began = true;
            std::int64_t held = heldCursor(database, phoneId_, phoneKey_, getenv_);
            if (batch.restarted && held >= batch.from) held = 0;
            std::vector<StatEvent> taken;
            std::copy_if(batch.events.begin(), batch.events.end(), std::back_inserter(taken),
                         [&](const StatEvent& e) { return e.id > held; });
            out.events = static_cast<std::int64_t>(taken.size());
            out.changes = StatChange::summarize(taken);
            const std::int64_t through = std::max(held, batch.through);
            out.missing = writeListening(database, getenv_, out.changes, now, phoneId_, through, phoneKey_);
        });
    } catch (const LibraryDatabaseError& e) {
        throw AppleScriptMusicWriter::error(LibraryScriptRunner::failure(db, e, began));
    }
    return out;
}

std::int64_t LibraryStatsWriter::writtenThrough(const std::filesystem::path& library, const std::string& phoneId,
                                                const std::string& phoneKey, const GetEnv& getenv) {
    if (!std::filesystem::exists(library)) return 0;
    const LibraryDatabase database(library, LibraryDatabase::Mode::readOnly);
    return heldCursor(database, phoneId, phoneKey, getenv);
}

}  // namespace zorbits
