/*
 * Adds a batch of per-song changes to the player's own SQLite library and records how far the
 * phone's events have been taken. write refuses while the player runs, maps the decoded file of
 * each row to its ROWID, then reads and updates one row per change and stores the cursor last, in
 * the same transaction. writtenThrough reads that cursor back. A SourceError in either leaves as
 * ZorbitsError::musicApp.
 */
#include "zorbits/stats/strawberry_writer.h"

#include "zorbits/core/error.h"
#include "zorbits/core/saturating.h"
#include "zorbits/library/sources/player_database.h"
#include "zorbits/library/sources/strawberry.h"
#include "zorbits/stats/player_cursor.h"

#include <fmt/format.h>

#include <unordered_map>

namespace zorbits {

namespace {

// Goes into the SQL text as a column name, which cannot be a bound parameter, so it must stay one
// of these fixed literals.
const char* fileColumn(SourceKind kind) { return kind == SourceKind::clementine ? "filename" : "url"; }

}  // namespace

StrawberryWriter::StrawberryWriter(SourceKind kind, std::filesystem::path store, GetEnv getenv)
    : kind_(kind), store_(std::move(store)), getenv_(std::move(getenv)) {}

std::string StrawberryWriter::busName(SourceKind kind) {
    return kind == SourceKind::clementine ? "org.mpris.MediaPlayer2.clementine" : "org.mpris.MediaPlayer2.strawberry";
}

std::optional<std::int64_t> StrawberryWriter::writtenThrough(const std::string& phoneId) {
    try {
        PlayerDatabase db(kind_, store_);
        return storedCursor(db, phoneId);
    } catch (const SourceError& e) {
        throw ZorbitsError::musicApp(e.what());
    }
}

std::set<std::filesystem::path> StrawberryWriter::write(const std::vector<PlayerChange>& changes,
                                                        std::chrono::system_clock::time_point,
                                                        const std::string& phoneId, std::optional<std::int64_t> writtenThrough) {
    const std::string_view player = playerName(kind_);
    if (playerRunning(store_, busName(kind_), getenv_))
        throw ZorbitsError::musicApp(
            fmt::format("{} is open, and its library is only written while it is closed: close {} first", player, player));
    std::set<std::filesystem::path> missing;
    try {
        PlayerDatabase db(kind_, store_, PlayerDatabase::Access::write);
        db.transaction([&] {
            // The player's rows by their files, as the reader decodes them.
            std::unordered_map<std::string, std::int64_t> rows;
            {
                // One pass over the table makes each change a hash lookup. Rows whose text
                // songPath cannot decode are left out, and of two rows with the same file emplace
                // keeps the first read.
                sqlite::Statement s(db.handle(), db.file(),
                                    fmt::format("SELECT ROWID, {} FROM songs", fileColumn(kind_)));
                while (s.step())
                    if (std::optional<std::filesystem::path> file = songPath(s.textView(1)))
                        rows.emplace(file->native(), s.integer(0));
            }
            sqlite::Statement read(db.handle(), db.file(),
                                   "SELECT playcount, skipcount, lastplayed FROM songs WHERE ROWID = ?1");
            sqlite::Statement update(
                db.handle(), db.file(),
                "UPDATE songs SET playcount = ?2, skipcount = ?3, lastplayed = ?4, rating = coalesce(?5, rating) "
                "WHERE ROWID = ?1");
            for (const PlayerChange& c : changes) {
                const auto row = rows.find(c.file.native());
                if (row == rows.end()) {
                    // A song without a row does not stop the batch: the other changes and the
                    // cursor are still written.
                    missing.insert(c.file);
                    continue;
                }
                read.bind(1, row->second);
                if (!read.step()) {
                    read.reset();
                    missing.insert(c.file);
                    continue;
                }
                // Odd stored values (NULL, negative) count as none.
                const std::int64_t plays = std::max<std::int64_t>(0, read.integer(0));
                const std::int64_t skips = std::max<std::int64_t>(0, read.integer(1));
                const std::int64_t last = read.isNull(2) ? -1 : read.integer(2);
                // SQLite takes new bindings only on a reset statement, and the next change binds
                // this one again.
                read.reset();
                update.bind(1, row->second);
                update.bind(2, saturatingAdd(plays, c.change.plays));
                update.bind(3, saturatingAdd(skips, c.change.skips));
                // With 1000 stored, a latest play at 900 leaves 1000 and one at 1200 stores 1200.
                // A change with only skips writes last back, which turns a stored NULL into -1.
                update.bind(4, c.change.plays > 0 && c.change.lastPlayed > last ? c.change.lastPlayed : last);
                if (c.change.rating)
                    update.bind(5, StrawberrySource::storedRating(std::clamp<std::int64_t>(*c.change.rating, 0, 100)));
                update.run();
                update.reset();
            }
            // Inside the transaction of the updates, so that counts and cursor commit together;
            // apart, a crash between them would let the same plays be counted again.
            if (writtenThrough) storeCursor(db, phoneId, *writtenThrough);
        });
    } catch (const SourceError& e) {
        throw ZorbitsError::musicApp(e.what());
    }
    return missing;
}

}  // namespace zorbits
