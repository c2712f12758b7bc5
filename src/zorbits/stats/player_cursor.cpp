/*
 * Reads and writes one phone's cursor in a player's SQLite file, one row per phone id.
 * storeCursor() makes the table on first use, and storedCursor() treats a file without it as
 * having no cursor.
 */
#include "zorbits/stats/player_cursor.h"

namespace zorbits {

std::optional<std::int64_t> storedCursor(const PlayerDatabase& db, const std::string& phoneId) {
    // Checked first because SQLite refuses to prepare a query on a table that does not exist.
    if (!db.hasTable("zorbits_stats_cursors")) return std::nullopt;
    std::optional<std::int64_t> out;
    db.guard([&] {
        sqlite::Statement s(db.handle(), db.file(), "SELECT written_through FROM zorbits_stats_cursors WHERE phone_id = ?1");
        s.bind(1, phoneId);
        if (s.step()) out = s.integer(0);
    });
    return out;
}

void storeCursor(const PlayerDatabase& db, const std::string& phoneId, std::int64_t writtenThrough) {
    sqlite::exec(db.handle(), db.file(),
                 "CREATE TABLE IF NOT EXISTS zorbits_stats_cursors(phone_id TEXT PRIMARY KEY, "
                 "written_through INTEGER NOT NULL)");
    // The new value replaces the old one even when it is lower, as it can be after the phone's log
    // began again; which value to keep is the caller's decision.
    sqlite::Statement s(db.handle(), db.file(),
                        "INSERT INTO zorbits_stats_cursors(phone_id, written_through) VALUES(?1, ?2) "
                        "ON CONFLICT(phone_id) DO UPDATE SET written_through = excluded.written_through");
    s.bind(1, phoneId);
    s.bind(2, writtenThrough);
    s.run();
}

}  // namespace zorbits
