// The inside of LibraryDatabase, shared by the scanner and the import of this folder: the
// connection, its cached statements, and the columns the scanner keeps per item and
// playlist (which music folder it came from, the file's size and modification time).
#pragma once

#include "zorbits/library/database.h"
#include "zorbits/library/sqlite.h"

#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace zorbits {

struct LibraryDatabase::Impl {
    sqlite3* db = nullptr;
    std::filesystem::path file;
    bool readOnly = false;
    int depth = 0;  // open transaction levels
    bool mendTexts = false;  // an older file opened read-only: texts are mended as they are read
    int schemaVersion = 0;   // of the file as it is read (a read-only file keeps its own)
    std::map<std::string, std::unique_ptr<sqlite::Statement>, std::less<>> statements;

    ~Impl();

    // The statement for this SQL text, prepared on first use and kept for the connection.
    sqlite::Statement& statement(std::string_view sql);

    // Adds or replaces an item with the scanner's columns. keepHistory (the scanner's way)
    // leaves the rating, play and skip counts and dates and the added date of an existing
    // item as they are, and expects no other item at the location.
    void putItem(const LibraryItem& item, std::optional<std::int64_t> root, std::optional<std::int64_t> size,
                 std::optional<std::int64_t> mtime, bool keepHistory = false);
    // Adds or replaces an item a player source lists, marking it as such with the digest
    // of the player's values. An item a music folder holds (historyOnly) takes only what
    // the player records: rating, play and skip counts, last played. Either way the item's
    // skip date stays as it is (players keep none).
    void putSourceItem(const LibraryItem& item, std::uint64_t digest, bool historyOnly);
    std::int64_t addPlaylist(const PlaylistRecord& playlist, std::optional<std::int64_t> root,
                             const std::optional<std::string>& sourcePath);
    void replacePlaylistItems(std::int64_t rowId, const std::vector<std::uint64_t>& items);
    std::optional<std::int64_t> rootId(const std::filesystem::path& folder);
};

// The item columns in the order readItem expects them, for SELECT lists.
#define ZORBITS_ITEM_COLUMNS \
    "persistent_id, media_kind, title, location, drm_protected, has_artist, artist_name, artist_sort_name, " \
    "album_title, album_artist, album_sort_title, album_sort_artist, disc_number, disc_count, track_count, " \
    "compilation, track_number, total_time, artwork_kind, artwork_path, genre, composer, year, rating, " \
    "rating_computed, play_count, last_played, added, sort_title, volume_normalization, skip_count, skipped"

// Reads an item from ZORBITS_ITEM_COLUMNS starting at column first.
LibraryItem readItem(const sqlite::Statement& row, int first = 0);

}  // namespace zorbits
