// The library reader: builds a MusicLibrary snapshot from the library database. Songs
// with a local, unprotected file of a syncable type become tracks; other songs become
// skipped entries with their reason; items of other kinds are ignored. User playlists
// (not the whole-library list, not special lists, not folders, visible ones) come with
// their folder chains and are sorted by display name.
//
// The functions keep no state. loadMusicLibrary reads the whole database and is meant
// for a background thread; the snapshot it returns is a value any thread may share.
#pragma once

#include "zorbits/library/database.h"
#include "zorbits/model/library.h"

#include <stop_token>

namespace zorbits {

// Whether songs of a convertible format (library/conversion.h) are kept among the tracks
// and listed in MusicLibrary::convertible (for a sync, which converts them or takes them
// out with withoutConvertible) or skipped as of an unsupported format.
enum class Convertible { skip, keep };

// Whether each track carries the size and time the scanner stored for its file
// (LibraryTrack::scannedFile): right only just after a scan has looked at every file.
enum class ScannedFiles { skip, keep };

// Throws LibraryDatabaseError when the database cannot be read; odd items and playlists
// never fail the load. A stop request ends it with Cancelled.
MusicLibrary loadMusicLibrary(const LibraryDatabase& database, std::stop_token stop = {},
                              Convertible convertible = Convertible::skip, ScannedFiles files = ScannedFiles::skip);
// Opens LibraryDatabase::standardPath() for reading and loads it. A missing or unreadable
// database is a LibraryDatabaseError with its own message.
MusicLibrary loadMusicLibrary();

// The secondary metadata of one song item.
TrackMetadata metadata(const LibraryItem& item);
// The same, taking the item's texts.
TrackMetadata metadata(LibraryItem&& item);

// A date as whole seconds since 1970, truncated toward zero; 0 when absent.
std::int64_t wholeSeconds(const std::optional<double>& date);

}  // namespace zorbits
