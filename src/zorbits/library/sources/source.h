// A music player's own library as a source of the library database: where the user keeps
// songs, ratings, play counts and playlists when they do not keep them in Zorbits. Each
// player has a small reader of its own behind LibrarySource (registry.h lists them); the
// library database takes what a reader gives through readSource (source_sync.h), which
// matches songs to its items by file path, so a song's persistent ID never depends on
// whether a folder scan or a player found it.
//
// A reader never writes to the player's store and never blocks the player: SQLite stores
// are opened read-only with a busy timeout, files are read whole as they stand, daemons
// are asked over their protocol. Everything a store holds is outside input: a reader
// checks it and fails with SourceError naming the source, or leaves out what it cannot
// take and says so in the contents' problems.
//
// Ownership: a LibrarySource is a small value-like object (its kind and location); any
// thread may use one, one call at a time. read() is synchronous and meant for a
// background thread.
#pragma once

#include "zorbits/core/environment.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace zorbits {

// The players Zorbits reads. Their names ("strawberry", ...) are stored in the library
// database and typed on the command line; never rename one.
enum class SourceKind { rhythmbox, strawberry, clementine, beets, mpd };

// The store cannot be read: not there, locked for too long, damaged, not the player's,
// or holding what no store of that player holds. what() names the player and the store
// ("Strawberry's library at /home/me/.local/share/strawberry/strawberry/strawberry.db is
// damaged: ...").
class SourceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One song as the player keeps it. The texts are the player's; absent where it has none.
struct SourceSong {
    std::filesystem::path file;  // absolute, lexically normal (songPath)
    std::string title;
    std::optional<std::string> artist;
    std::optional<std::string> albumArtist;
    std::optional<std::string> album;
    std::optional<std::string> sortArtist;
    std::optional<std::string> sortAlbumArtist;
    std::optional<std::string> sortAlbum;
    std::optional<std::string> sortTitle;
    std::string genre;
    std::string composer;
    std::int64_t year = 0;
    std::int64_t trackNumber = 0;
    std::int64_t discNumber = 0;
    bool compilation = false;
    std::int64_t durationMs = 0;
    // 1-100; absent: the user never rated it (or cleared the rating), which the library
    // keeps as "no rating", never as a rating of 0 or of 50.
    std::optional<std::int64_t> rating;
    std::int64_t playCount = 0;
    std::int64_t skipCount = 0;
    std::optional<double> lastPlayed;  // seconds since 1970; absent: never played
    std::optional<double> added;       // seconds since 1970
    // The library's picture of the song: the one in its file, or an image file.
    bool embeddedArt = false;
    std::optional<std::filesystem::path> coverFile;

    bool operator==(const SourceSong&) const = default;
};

// A playlist of the player. `key` is the player's own identity of the list (its row id,
// its name where it has no other), which keeps the list's persistent ID from one read to
// the next.
struct SourcePlaylist {
    std::string key;
    std::string name;
    std::vector<std::filesystem::path> songs;  // in playlist order, as songPath gives them
    bool smart = false;

    bool operator==(const SourcePlaylist&) const = default;
};

struct SourceContents {
    std::vector<SourceSong> songs;
    std::vector<SourcePlaylist> playlists;
    // What was left out and why ("a song without a local file: http://...", "the smart
    // playlist Top: a query of a kind Zorbits can't evaluate").
    std::vector<std::string> problems;
};

struct SourceCounts {
    std::int64_t songs = 0;
    std::int64_t playlists = 0;

    bool operator==(const SourceCounts&) const = default;
};

class LibrarySource {
public:
    virtual ~LibrarySource() = default;

    virtual SourceKind kind() const = 0;
    // Where the store is, as stored and shown: a file, or a daemon's address.
    virtual std::string location() const = 0;

    // Cheap: whether the store is there (the file exists, the daemon answers).
    virtual bool present() const = 0;
    // Cheap: a text that changes whenever the store may have changed (its files' sizes and
    // times, a daemon's database update time). Throws SourceError when it is not there.
    virtual std::string changeToken() const = 0;
    // The number of songs and playlists read() would give. Throws SourceError.
    virtual SourceCounts counts() const = 0;
    // The whole store. Throws SourceError; Cancelled after a stop request.
    virtual SourceContents read(std::stop_token stop = {}) const = 0;
};

// "rhythmbox", "strawberry", "clementine", "beets", "mpd".
std::string_view kindName(SourceKind kind);
// The player's own name: "Rhythmbox", "Strawberry", "Clementine", "beets", "MPD".
std::string_view playerName(SourceKind kind);
std::optional<SourceKind> kindNamed(std::string_view name);

// The file a player names by a file:// URI (percent escapes decoded) or an absolute path,
// made lexically normal; nothing for another scheme, another host or a relative path.
std::optional<std::filesystem::path> songPath(std::string_view uriOrPath);

// A file's size and modification time as a change token part ("-" when it is missing).
std::string fileToken(const std::filesystem::path& file);

}  // namespace zorbits
