#include "zorbits/stats/strawberry_writer.h"

#include "zorbits/core/error.h"
#include "zorbits/core/saturating.h"
#include "zorbits/library/sources/player_database.h"
#include "zorbits/library/sources/strawberry.h"

#include <fmt/format.h>

#include <unordered_map>

namespace zorbits {

namespace {

constexpr const char* kCursors =
    "CREATE TABLE IF NOT EXISTS zorbits_stats_cursors(phone_id TEXT PRIMARY KEY, written_through INTEGER NOT NULL)";

const char* fileColumn(SourceKind kind) { return kind == SourceKind::clementine ? "filename" : "url"; }

}  // namespace

StrawberryWriter::StrawberryWriter(SourceKind kind, std::filesystem::path store, GetEnv getenv)
    : kind_(kind), store_(std::move(store)), getenv_(std::move(getenv)) {}

std::string StrawberryWriter::busName(SourceKind kind) {
    return kind == SourceKind::clementine ? "org.mpris.MediaPlayer2.clementine" : "org.mpris.MediaPlayer2.strawberry";
}

std::optional<std::int64_t> StrawberryWriter::writtenThrough(const std::string& phoneId) {
    std::optional<std::int64_t> out;
    try {
        PlayerDatabase db(kind_, store_);
        if (!db.hasTable("zorbits_stats_cursors")) return std::nullopt;
        db.guard([&] {
            sqlite::Statement s(db.handle(), db.file(),
                                "SELECT written_through FROM zorbits_stats_cursors WHERE phone_id = ?1");
            s.bind(1, phoneId);
            if (s.step()) out = s.integer(0);
        });
    } catch (const SourceError& e) {
        throw ZorbitsError::musicApp(e.what());
    }
    return out;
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
                sqlite::Statement s(db.handle(), db.file(),
                                    fmt::format("SELECT ROWID, {} FROM songs", fileColumn(kind_)));
                while (s.step())
                    if (std::optional<std::filesystem::path> file = songPath(s.textView(1)))
                        rows.emplace(file->native(), s.integer(0));
            }
            sqlite::exec(db.handle(), db.file(), kCursors);
            sqlite::Statement read(db.handle(), db.file(),
                                   "SELECT playcount, skipcount, lastplayed FROM songs WHERE ROWID = ?1");
            sqlite::Statement update(
                db.handle(), db.file(),
                "UPDATE songs SET playcount = ?2, skipcount = ?3, lastplayed = ?4, rating = coalesce(?5, rating) "
                "WHERE ROWID = ?1");
            for (const PlayerChange& c : changes) {
                const auto row = rows.find(c.file.native());
                if (row == rows.end()) {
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
                read.reset();
                update.bind(1, row->second);
                update.bind(2, saturatingAdd(plays, c.change.plays));
                update.bind(3, saturatingAdd(skips, c.change.skips));
                update.bind(4, c.change.plays > 0 && c.change.lastPlayed > last ? c.change.lastPlayed : last);
                if (c.change.rating)
                    update.bind(5, StrawberrySource::storedRating(std::clamp<std::int64_t>(*c.change.rating, 0, 100)));
                update.run();
                update.reset();
            }
            if (!writtenThrough) return;
            sqlite::Statement cursor(db.handle(), db.file(),
                                     "INSERT INTO zorbits_stats_cursors(phone_id, written_through) VALUES(?1, ?2) "
                                     "ON CONFLICT(phone_id) DO UPDATE SET written_through = excluded.written_through");
            cursor.bind(1, phoneId);
            cursor.bind(2, *writtenThrough);
            cursor.run();
        });
    } catch (const SourceError& e) {
        throw ZorbitsError::musicApp(e.what());
    }
    return missing;
}

}  // namespace zorbits
