/*
 * Adds the phone's plays and skips to a beets database, moves the last played time forward and
 * replaces ratings, finding each song by its file path. The values are rows of item_attributes,
 * one per song and key, and are read back before they are added to or compared. All changes and
 * the phone's cursor go through one transaction, and database errors leave as the same kind of
 * error the script writer throws.
 */
#include "zorbits/stats/beets_writer.h"

#include "zorbits/core/error.h"
#include "zorbits/core/saturating.h"
#include "zorbits/library/sources/beets.h"
#include "zorbits/library/sources/player_database.h"
#include "zorbits/stats/player_cursor.h"

#include <fmt/format.h>

#include <unordered_map>

namespace zorbits {

// Reads back the cursor that write() stores for this phone.
std::optional<std::int64_t> BeetsWriter::writtenThrough(const std::string& phoneId) {
    try {
        PlayerDatabase db(SourceKind::beets, store_);
        return storedCursor(db, phoneId);
    } catch (const SourceError& e) {
        throw ZorbitsError::musicApp(e.what());
    }
}

std::set<std::filesystem::path> BeetsWriter::write(const std::vector<PlayerChange>& changes,
                                                   std::chrono::system_clock::time_point, const std::string& phoneId,
                                                   std::optional<std::int64_t> writtenThrough) {
    std::set<std::filesystem::path> missing;
    try {
        PlayerDatabase db(SourceKind::beets, store_, PlayerDatabase::Access::write);
        db.transaction([&] {
            std::unordered_map<std::string, std::int64_t> ids;
            {
                // beets keeps paths as blobs, hence the cast. A row for which songPath gives no
                // path is left out, and of two rows with the same path the first one read keeps
                // its id.
                sqlite::Statement s(db.handle(), db.file(), "SELECT id, CAST(path AS TEXT) FROM items");
                while (s.step())
                    if (std::optional<std::filesystem::path> file = songPath(s.textView(1)))
                        ids.emplace(file->native(), s.integer(0));
            }
            sqlite::Statement get(db.handle(), db.file(),
                                  "SELECT value FROM item_attributes WHERE entity_id = ?1 AND key = ?2");
            // The table's own UNIQUE(entity_id, key) ON CONFLICT REPLACE keeps one value a key.
            sqlite::Statement put(db.handle(), db.file(),
                                  "INSERT INTO item_attributes(entity_id, key, value) VALUES(?1, ?2, ?3)");
            sqlite::Statement drop(db.handle(), db.file(),
                                   "DELETE FROM item_attributes WHERE entity_id = ?1 AND key = ?2");
            // The stored value as a number, absent when the song has no row for the key. It is
            // converted before the reset because the text belongs to the statement's current row.
            const auto stored = [&](std::int64_t id, const char* key) {
                get.bind(1, id);
                get.bind(2, key);
                std::optional<double> v;
                if (get.step()) v = BeetsSource::number(get.textView(0));
                get.reset();
                return v;
            };
            const auto set = [&](std::int64_t id, const char* key, const std::string& value) {
                put.bind(1, id);
                put.bind(2, key);
                put.bind(3, value);
                put.run();
                put.reset();
            };
            for (const PlayerChange& c : changes) {
                // Paths are compared as exact native strings, so one that differs only in letter
                // case counts as missing.
                const auto it = ids.find(c.file.native());
                if (it == ids.end()) {
                    missing.insert(c.file);
                    continue;
                }
                const std::int64_t id = it->second;
                // An absent, zero or negative value counts as 0, and a fraction is cut off: 3.7
                // becomes 3.
                const auto count = [&](const char* key) {
                    const std::optional<double> v = stored(id, key);
                    return v && *v > 0 ? static_cast<std::int64_t>(*v) : std::int64_t{0};
                };
                // Plays are added to what is stored: 5 stored and 2 new give 7. Writing the same
                // change twice would therefore count it twice.
                if (c.change.plays > 0) {
                    set(id, "play_count", std::to_string(saturatingAdd(count("play_count"), c.change.plays)));
                    // The time only moves forward: with 2000 stored, a play at 1500 changes the
                    // count but not the time.
                    const std::optional<double> last = stored(id, "last_played");
                    if (!last || *last < static_cast<double>(c.change.lastPlayed))
                        set(id, "last_played", std::to_string(c.change.lastPlayed));
                }
                if (c.change.skips > 0)
                    set(id, "skip_count", std::to_string(saturatingAdd(count("skip_count"), c.change.skips)));
                if (c.change.rating) {
                    const std::int64_t r = std::clamp<std::int64_t>(*c.change.rating, 0, 100);
                    // Ratings are stored as a fraction of 1, so 85 becomes "0.85". A rating of 0
                    // removes the row instead.
                    if (r == 0) {
                        drop.bind(1, id);
                        drop.bind(2, "rating");
                        drop.run();
                        drop.reset();
                    } else {
                        set(id, "rating", fmt::format("{}", static_cast<double>(r) / 100.0));
                    }
                }
            }
            // Stored inside the transaction so that the cursor and the added counts cannot get out
            // of step. It is stored even when some files were missing.
            if (writtenThrough) storeCursor(db, phoneId, *writtenThrough);
        });
    } catch (const SourceError& e) {
        throw ZorbitsError::musicApp(e.what());
    }
    return missing;
}

}  // namespace zorbits
