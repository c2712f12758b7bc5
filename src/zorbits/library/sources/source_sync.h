// The player whose own library feeds the library database, and the reading of it: at most
// one per library, stored in the database itself (its kind, the store's location, and the
// change token of the store as last read).
//
// A read matches every song of the player to the database's items by file path, so that a
// song keeps its persistent ID from one read to the next, and a song a music folder holds
// too stays one song: the folder's scan keeps its tags, the player gives its rating, play
// and skip counts and last-played date. A song only the player lists comes whole from the
// player. "Unrated" stays unrated. Songs the player no longer lists leave (those of a music
// folder only lose the player's mark); the player's playlists keep their persistent IDs by
// the player's own key. All of a read lands in one transaction, with the new token, or
// nothing does.
//
// A store that is not there, or cannot be read, keeps its songs: the refresh of a sync
// names it in its problems, as the scan names a music folder that is not there.
//
// Synchronous, meant for a background thread; each function uses the database it is given
// (or opens its own) from the calling thread only.
#pragma once

#include "zorbits/library/database.h"
#include "zorbits/library/sources/source.h"

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace zorbits {

struct ChosenSource {
    SourceKind kind = SourceKind::strawberry;
    std::string location;
    std::optional<std::string> token;  // absent until the first read

    bool operator==(const ChosenSource&) const = default;
};

// Absent when the library takes no player's library (a file of an older schema opened
// read-only has none either).
std::optional<ChosenSource> chosenSource(const LibraryDatabase& database);

struct SourceReadReport {
    std::int64_t added = 0;      // new items
    std::int64_t updated = 0;    // items whose values changed
    std::int64_t unchanged = 0;  // songs the player holds as they were
    std::int64_t removed = 0;    // items that left because the player no longer lists them
    std::int64_t playlists = 0;  // the player's playlists in the library
    std::vector<std::string> problems;  // the reader's, and what could not be matched

    bool operator==(const SourceReadReport&) const = default;
};

// Makes `source` the library's player and reads it. The songs of a player chosen before
// (but those a music folder holds) leave in the same transaction. Throws SourceError when
// the store cannot be read; nothing is changed then.
SourceReadReport useSource(LibraryDatabase& database, const LibrarySource& source, std::stop_token stop = {});

// Reads the chosen player's store again (it must be `source`), in one transaction.
// Throws SourceError when the store cannot be read (nothing changes); Cancelled.
SourceReadReport readSource(LibraryDatabase& database, const LibrarySource& source, std::stop_token stop = {});

struct ForgottenSource {
    ChosenSource source;
    std::int64_t songs = 0;      // songs that left the library
    std::int64_t playlists = 0;  // playlists that left it
};

// The library takes no player's library any more: the songs only the player listed and its
// playlists leave, in one transaction; songs of the music folders stay. Absent when there
// was none.
std::optional<ForgottenSource> forgetSource(LibraryDatabase& database);

// The refresh of the library read of a sync.
struct SourceRefresh {
    ChosenSource source;
    std::optional<SourceReadReport> read;  // absent: unchanged since the last read, or unavailable
    std::optional<std::string> unavailable;  // why the store could not be read; its songs were kept
};

// The chosen player's store read again when its change token moved. Nothing when the
// database does not exist or takes no player. Throws LibraryDatabaseError when the database
// cannot be opened for writing, Cancelled.
std::optional<SourceRefresh> refreshSource(const std::filesystem::path& database, const GetEnv& getenv,
                                           std::stop_token stop = {});

}  // namespace zorbits
