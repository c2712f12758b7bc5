// The live library: the library database brought up to date with its music folders
// (the scanner's incremental scan) just before it is read, so that a song added to or
// deleted from a music folder is seen by the next read without a separate step. This is
// the library read of a sync, from the command line and the desktop app alike, and of the
// desktop app at start.
//
// The library's player, when it takes one (sources/source_sync.h), is read again along with
// the scan when its store changed; a store that is not there keeps its songs and is named
// in the refresh, as a missing music folder is.
//
// The scan keeps the scanner's rules: a music folder that is missing or suddenly empty
// (an unmounted drive) keeps its songs and is named in the report. A library without music
// folders (one imported from Library.xml) is only read. A database that does not exist yet
// is made with the default music folder when that folder exists; otherwise nothing is
// made and the read fails as it would without the scan.
//
// Synchronous, meant for a background thread; each call opens its own connections.
#pragma once

#include "zorbits/library/reader.h"
#include "zorbits/library/scanner.h"
#include "zorbits/library/sources/source_sync.h"
#include "zorbits/model/library.h"

#include <filesystem>
#include <optional>
#include <string>

namespace zorbits {

// Whether a library read first scans the music folders.
enum class LibraryScan { scan, skip };

struct LiveLibrary {
    MusicLibrary library;
    // What the scan found; absent when there was nothing to scan, or it was skipped or failed.
    std::optional<ScanReport> scan;
    // Why the scan failed (the database busy with another writer for too long, not
    // writable, ...); the library is then as the database held it.
    std::optional<std::string> scanError;
    // The player's library, when the library takes one and the scan was asked for.
    std::optional<SourceRefresh> source;
};

// Scans the music folders of the database at `database` as described above; nothing when
// there are none. Throws LibraryDatabaseError when the database cannot be opened for
// writing, Cancelled after a stop request on options.stop (keeping what was committed).
std::optional<ScanReport> scanMusicFolders(const std::filesystem::path& database, const ScanOptions& options = {});

// scanMusicFolders (unless `scan` says skip), then loadMusicLibrary. A failed scan does not
// fail the read: it is told in scanError. With `files` keep, each track whose file the
// scan has just measured carries what it found (LibraryTrack::scannedFile), so a sync
// right after does not measure it again; files it could not reach or read, and those in
// folders it could not read, carry nothing. Throws what loadMusicLibrary throws, and
// Cancelled after a stop request on options.stop.
LiveLibrary scanAndLoadMusicLibrary(const std::filesystem::path& database, LibraryScan scan = LibraryScan::scan,
                                    const ScanOptions& options = {}, Convertible convertible = Convertible::skip,
                                    ScannedFiles files = ScannedFiles::skip);

}  // namespace zorbits
