// The phone's statistics cursor kept in a player's own SQLite file, in a table of Zorbits'
// own (`zorbits_stats_cursors`: phone id, the highest event id written), written in the
// same transaction as the changes it covers. The players ignore a table they do not know.
#pragma once

#include "zorbits/library/sources/player_database.h"

#include <cstdint>
#include <optional>
#include <string>

namespace zorbits {

// Absent when the file has no cursor for the phone. Throws SourceError.
std::optional<std::int64_t> storedCursor(const PlayerDatabase& db, const std::string& phoneId);
// Inside the caller's transaction; makes the table the first time.
void storeCursor(const PlayerDatabase& db, const std::string& phoneId, std::int64_t writtenThrough);

}  // namespace zorbits
