// LibraryDatabase: the computer's music library, one SQLite file. It holds media items
// and playlists shaped like a music library's objects (persistent IDs, media kinds,
// locations, artist and album values, playlist kinds, special kinds, folders), filled by
// the folder scanner (scanner.h) and the Library.xml import (import.h), read by the
// library reader (reader.h), updated by the statistics write-back and asked for artwork.
//
// Ownership: a LibraryDatabase owns one SQLite connection; it is movable, not copyable,
// and is used by one thread at a time. Several may be open on the same file, in this
// process or others: the file is in WAL mode, so readers run beside one writer, and a
// busy writer is waited for (5 s) before SQLITE_BUSY surfaces as an error.
//
// Every change runs in a transaction. Every statement is prepared once per connection and
// takes its values as bound parameters; no SQL text is ever built from data.
//
// A file that is not SQLite, belongs to another program, was written by a newer schema or
// is damaged is refused with LibraryDatabaseError and never written to.
//
// Persistent IDs are unsigned 64-bit; the file stores the same 64 bits as SQLite's signed
// INTEGER. Dates are seconds since 1970-01-01 00:00 UTC, fractions allowed.
#pragma once

#include "zorbits/core/environment.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace zorbits {

// The database cannot be opened, is not a library database, is damaged, or a statement
// failed. what() names the file and SQLite's own reason.
class LibraryDatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The kind of a media item. Stored as these numbers; never renumber.
enum class MediaKind : std::int64_t {
    unknown = 0,
    song = 1,
    musicVideo = 2,
    movie = 3,
    tvShow = 4,
    homeVideo = 5,
    podcast = 6,
    audiobook = 7,
    booklet = 8,
    voiceMemo = 9,
    ringtone = 10,
    other = 11,
};

// Where the library's artwork image of an item lives. Stored as these numbers.
enum class ArtworkKind : std::int64_t {
    embedded = 1,  // a picture inside the audio file; path is the audio file
    file = 2,      // an image file beside it (cover.jpg and the like); path is the image
};

struct ArtworkLocation {
    ArtworkKind kind = ArtworkKind::embedded;
    std::filesystem::path path;

    bool operator==(const ArtworkLocation&) const = default;
};

// One media item. Optional texts are absent where the library has no value (which the
// reader turns into empty texts).
struct LibraryItem {
    struct Artist {
        std::optional<std::string> name;
        std::optional<std::string> sortName;
        bool operator==(const Artist&) const = default;
    };
    // An item always has an album value, though every text of it may be absent.
    struct Album {
        std::optional<std::string> title;
        std::optional<std::string> albumArtist;
        std::optional<std::string> sortTitle;
        std::optional<std::string> sortAlbumArtist;
        std::int64_t discNumber = 0;
        std::int64_t discCount = 0;
        std::int64_t trackCount = 0;
        bool compilation = false;
        bool operator==(const Album&) const = default;
    };

    std::uint64_t persistentId = 0;
    MediaKind mediaKind = MediaKind::song;
    std::string title;
    std::optional<std::filesystem::path> location;  // absent: no local file (cloud only)
    bool drmProtected = false;
    std::optional<Artist> artist;
    Album album;
    std::int64_t trackNumber = 0;
    std::int64_t totalTime = 0;  // milliseconds
    std::optional<ArtworkLocation> artwork;
    std::string genre;
    std::string composer;
    std::int64_t year = 0;
    std::int64_t rating = 0;  // 0-100
    bool ratingComputed = false;
    std::int64_t playCount = 0;
    std::optional<double> lastPlayedDate;
    std::optional<double> addedDate;
    std::optional<std::string> sortTitle;
    std::int64_t volumeNormalizationEnergy = 0;
    std::int64_t skipCount = 0;
    std::optional<double> skipDate;

    bool hasArtworkAvailable() const { return artwork.has_value(); }
    bool operator==(const LibraryItem&) const = default;
};

// The counters and dates the statistics write-back changes.
struct ItemStatistics {
    std::int64_t playCount = 0;
    std::optional<double> lastPlayedDate;
    std::int64_t skipCount = 0;
    std::optional<double> skipDate;
    std::int64_t rating = 0;
    bool ratingComputed = false;

    bool operator==(const ItemStatistics&) const = default;
};

// Stored as these numbers.
enum class PlaylistKind : std::int64_t {
    regular = 0,
    smart = 1,
    folder = 2,
    genius = 3,
    geniusMix = 4,
};

// One playlist or playlist folder, with its items' persistent IDs in playlist order.
struct PlaylistRecord {
    std::uint64_t persistentId = 0;
    std::string name;
    PlaylistKind kind = PlaylistKind::regular;
    bool primary = false;               // the whole-library list
    std::int64_t distinguishedKind = 0;  // 0: an ordinary list; otherwise a special one
    bool visible = true;
    std::optional<std::uint64_t> parentId;  // the enclosing folder
    std::vector<std::uint64_t> items;

    bool operator==(const PlaylistRecord&) const = default;
};

// A file in a music folder that the scanner found but could not read, and why ("not a
// readable audio file", "couldn't read this file: Permission denied").
struct UnreadableFile {
    std::filesystem::path path;
    std::string reason;

    bool operator==(const UnreadableFile&) const = default;
};

class LibraryDatabase {
public:
    enum class Mode {
        readOnly,   // the file must exist; nothing is written
        readWrite,  // created (with its folder) when missing
    };

    // The schema this code writes, in PRAGMA user_version; files carry the application
    // id kApplicationId ('ZrbL').
    // Older files are brought to this version when opened for writing; opened read-only,
    // they are read as they are.
    static constexpr int kSchemaVersion = 6;
    static constexpr std::int32_t kApplicationId = 0x5A72624C;

    // The database's path: $ZORBITS_LIBRARY when set and not empty, else
    // $XDG_DATA_HOME/Zorbits/library.db, XDG_DATA_HOME defaulting to $HOME/.local/share.
    // The overload takes the environment lookup (nullptr for an unset variable).
    static std::filesystem::path standardPath();
    static std::filesystem::path standardPath(const GetEnv& getenv);

    // Opens (in readWrite mode creating) the database. Throws LibraryDatabaseError when the
    // file is missing (readOnly), unreadable, not SQLite, another program's, of a newer
    // schema, or damaged.
    explicit LibraryDatabase(const std::filesystem::path& path, Mode mode = Mode::readWrite);
    ~LibraryDatabase();
    LibraryDatabase(LibraryDatabase&&) noexcept;
    LibraryDatabase& operator=(LibraryDatabase&&) noexcept;
    LibraryDatabase(const LibraryDatabase&) = delete;
    LibraryDatabase& operator=(const LibraryDatabase&) = delete;

    const std::filesystem::path& path() const;

    // Runs fn inside one transaction (BEGIN IMMEDIATE ... COMMIT): everything fn changes
    // lands together, or nothing does when fn throws (the exception goes on). Nested calls
    // become savepoints of the outer transaction.
    void transaction(const std::function<void()>& fn);

    // The SQLite connection, for statements of another component's own (prepared, with
    // bound parameters). Valid while this object lives; same thread rule as the object.
    sqlite3* handle() const;

    // --- Items -------------------------------------------------------------------------
    std::optional<LibraryItem> item(std::uint64_t persistentId) const;
    // Every item in library order.
    std::vector<LibraryItem> items() const;
    // Streams every item in library order without holding them all (the reader's path).
    void forEachItem(const std::function<void(LibraryItem&&)>& fn) const;
    // The same, with the size and modification time (nanoseconds since 1970) the scanner
    // stored for each item's file when it last looked; absent for items it did not scan.
    struct ScannedFile {
        std::int64_t size = 0;
        std::int64_t mtimeNs = 0;
    };
    void forEachScannedItem(const std::function<void(LibraryItem&&, std::optional<ScannedFile>)>& fn) const;
    std::int64_t itemCount() const;
    // Adds the item at the end of the library order, or replaces the item with its
    // persistent ID in place. Another item at the same location is removed first: one
    // file is one item.
    void putItem(const LibraryItem& item);
    // False when there was no such item.
    bool removeItem(std::uint64_t persistentId);

    // --- Artwork and statistics (the write-back and artwork lookup use these) ---------
    // Where the item's library artwork lives; absent when the item has none or is unknown.
    std::optional<ArtworkLocation> artworkLocation(std::uint64_t persistentId) const;
    std::optional<ItemStatistics> statistics(std::uint64_t persistentId) const;
    // False when there is no such item (nothing is written then).
    bool setStatistics(std::uint64_t persistentId, const ItemStatistics& statistics);

    // The statistics cursor of one phone: the highest event id whose changes the
    // write-back has put into this library (written in the same transaction as they are,
    // so the two can never disagree), whichever pairing brought them. It belongs to one
    // install of the phone's app, told by its key (the TLS key's fingerprint): asked with
    // another key, the cursor is absent, as it is when nothing was written for that phone.
    // A cursor stored without a key (by an earlier version, or with an empty key) counts
    // for any key, and an empty key asks for the phone's cursor whatever its key.
    std::optional<std::int64_t> statsCursor(std::string_view phoneId, std::string_view phoneKey = {}) const;
    void setStatsCursor(std::string_view phoneId, std::int64_t writtenThrough, std::string_view phoneKey = {});

    // --- Files the scanner could not read -------------------------------------------------
    // In the order of their paths' bytes. Each scan of a music folder puts back the list of
    // its own: a file read at last, or gone, leaves it; a removed folder takes its files along.
    std::vector<UnreadableFile> unreadableFiles() const;

    // --- Playlists ----------------------------------------------------------------------
    // Every playlist and folder in library order, each with its items.
    std::vector<PlaylistRecord> playlists() const;
    // Appends a playlist at the end of the library order (persistent IDs of playlists are
    // not required to be unique: the reader lets the first one win).
    void addPlaylist(const PlaylistRecord& playlist);

    // --- Music folders (the scanner's roots) --------------------------------------------
    // In the order they were added.
    std::vector<std::filesystem::path> roots() const;
    // Adds an absolute folder (made lexically normal); adding it again changes nothing.
    void addRoot(const std::filesystem::path& folder);
    // Removes the folder with every item and playlist that came from it.
    void removeRoot(const std::filesystem::path& folder);

    // A fresh persistent ID used by no item or playlist of this database.
    std::uint64_t newPersistentId() const;

    struct Impl;
    Impl& impl() const;  // for the scanner and the import (same folder)

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace zorbits
