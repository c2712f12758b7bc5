// Library.xml import: reads the property-list export that the music application writes
// (its Tracks and Playlists) into the library database, keeping every persistent ID as
// the export gives it. Tracks become items with their locations (file:// URLs), kinds,
// protection, dates, ratings, play and skip counts, sort fields and normalization;
// playlists come with their folders, smart and special kinds, visibility and items in
// order.
//
// An import replaces what an earlier import brought: imported items missing from the
// new export leave, imported playlists are replaced (a player's songs and playlists,
// sources/source_sync.h, are not the import's and stay). Items of the music folders keep
// their place; an exported track at a scanned file's location takes over that item.
// All of it lands in one transaction, or nothing does.
//
// Synchronous; uses the database from the calling thread only.
#pragma once

#include "zorbits/library/database.h"

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zorbits {

// The file is missing, unreadable, not well-formed XML or not a library export. what()
// names the file and, for broken XML, the line.
class LibraryImportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ImportReport {
    std::int64_t tracks = 0;     // items written
    std::int64_t playlists = 0;  // playlists and folders written
    std::int64_t removed = 0;    // items of an earlier import no longer exported
    // Tracks and playlists left out, each with why (an entry without a persistent ID).
    std::vector<std::string> problems;

    bool operator==(const ImportReport&) const = default;
};

namespace LibraryXml {

ImportReport import(LibraryDatabase& database, const std::filesystem::path& file);
// The same for export text already in memory; `name` stands for the file in messages.
ImportReport importText(LibraryDatabase& database, std::string text, const std::string& name);

}  // namespace LibraryXml

}  // namespace zorbits
