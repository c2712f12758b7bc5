// Rhythmbox's own store, read as it stands: rhythmdb.xml (one <entry type="song"> per song:
// its file:// location, tags, rating 0-5, play count, last-played and first-seen times)
// and playlists.xml (static playlists, their songs by location in order; automatic
// playlists, a query with a limit, evaluated here as Rhythmbox evaluates the query forms its
// own editor writes; any other form is listed as not supported, with the reason).
//
// Both files are replaced by rename when Rhythmbox saves, so each is read whole from one
// open descriptor. The XML is outside input: no document type declaration is accepted, no
// entity is defined or expanded (so none can grow), nothing is loaded from the network or
// the disk, a file above the size limit is refused before it is read, and a truncated or
// malformed file is an error naming the file and the line. A read either gives every song
// and playlist or throws; it never gives a part.
//
// Writing (while Rhythmbox is closed): rewrite() changes the play count, last-played time
// and rating of the songs it is given, byte for byte leaving everything else as Rhythmbox
// wrote it, into a new file that replaces rhythmdb.xml atomically (same mode as before),
// and refuses when the file is not the one that was read.
//
// Pure functions over files; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zorbits::rhythmbox {

// A file that cannot be read, is too large, not well-formed or not Rhythmbox's; or a
// rewrite that was refused. what() names the file.
class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Rhythmbox's files of one user: $XDG_DATA_HOME/rhythmbox/rhythmdb.xml and playlists.xml.
struct StoreFiles {
    std::filesystem::path database;
    std::filesystem::path playlists;

    // Under $XDG_DATA_HOME (default ~/.local/share) + "rhythmbox".
    static StoreFiles inDataHome(const std::filesystem::path& dataHome);
};

// Which file a read saw: a file replaced by rename, or written in place, differs in one of
// these.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t mtimeNs = 0;

    bool operator==(const FileStamp&) const = default;
};

// Measured without reading; nothing when there is no file.
std::optional<FileStamp> stampOf(const std::filesystem::path& file);

// One song entry. Texts are as Rhythmbox stored them, except its placeholder "Unknown"
// for a tag the file lacks, which reads as empty.
struct Song {
    std::string location;  // the entry's URI, percent-encoded, exactly as stored
    std::filesystem::path path;  // the local file it names
    std::string title;
    std::string artist;
    std::string album;
    std::string albumArtist;
    std::string genre;
    std::string composer;
    std::string comment;
    std::string artistSortName;
    std::string albumSortName;
    std::string albumArtistSortName;
    std::string composerSortName;
    std::int64_t trackNumber = 0;
    std::int64_t trackTotal = 0;
    std::int64_t discNumber = 0;
    std::int64_t discTotal = 0;
    std::int64_t duration = 0;  // seconds
    std::int64_t fileSize = 0;
    std::int64_t bitrate = 0;
    std::int64_t date = 0;  // day number, 1 = 0001-01-01; 0 unknown
    std::int64_t playCount = 0;
    std::int64_t lastPlayed = 0;  // seconds since 1970; 0 never
    std::int64_t firstSeen = 0;   // when it came into the library
    std::int64_t mtime = 0;
    double rating = 0;  // 0-5 stars; 0 unrated
    double bpm = 0;
    bool hidden = false;  // the file is missing (Rhythmbox hides such entries)

    // The year of `date`, 0 when unknown.
    std::int64_t year() const;
    bool operator==(const Song&) const = default;
};

struct Playlist {
    std::string name;
    bool automatic = false;
    // The songs' files in playlist order (a static list may name files of no entry).
    std::vector<std::filesystem::path> files;

    bool operator==(const Playlist&) const = default;
};

// A playlist left out, and why.
struct UnsupportedPlaylist {
    std::string name;
    std::string reason;

    bool operator==(const UnsupportedPlaylist&) const = default;
};

struct Store {
    std::vector<Song> songs;  // in the file's order; entries of other kinds are not songs
    std::vector<Playlist> playlists;  // in the file's order; the play queue is none
    std::vector<UnsupportedPlaylist> unsupported;
    FileStamp databaseStamp;  // the rhythmdb.xml this was read from
};

// Files above this are refused unread (a library of a million songs is well under it).
inline constexpr std::int64_t kMaxFileBytes = std::int64_t{1} << 30;

// The songs of rhythmdb.xml, with the stamp of the file read. Throws StoreError.
std::vector<Song> readSongs(const std::filesystem::path& database, FileStamp* stamp = nullptr,
                            std::int64_t maxBytes = kMaxFileBytes);

// Both files; a missing playlists.xml is no playlists. Automatic playlists are evaluated
// at `now` (their "in the last" criteria). Throws StoreError.
Store read(const StoreFiles& files, std::chrono::system_clock::time_point now, std::int64_t maxBytes = kMaxFileBytes);

// The playlists of playlists.xml over the songs, as read() gives them.
void readPlaylists(const std::filesystem::path& playlists, Store& store, std::chrono::system_clock::time_point now,
                   std::int64_t maxBytes = kMaxFileBytes);

// Rhythmbox's fold of a text for "contains" criteria: lower-cased, accents dropped.
std::string fold(std::string_view text);

// New values for one entry; what is absent stays as it is.
struct EntryUpdate {
    std::optional<std::int64_t> playCount;
    std::optional<std::int64_t> lastPlayed;
    std::optional<double> rating;  // 0-5; 0 removes the rating
};

// Rewrites rhythmdb.xml with the updates, keyed by the entries' locations as stored. Refuses
// (StoreError, nothing written) when the file's stamp is not `expected`. Locations of no
// entry are left out of the result, which names the locations updated. The new file is
// written beside the old one (created exclusively, 0600, then given the old one's mode),
// fsync'd, handed to `beforeReplace` with the stamp it will have (a failure there leaves
// the old file), and renamed over it; nothing is written when there is nothing to change.
// Throws StoreError, or std::system_error for the writing.
std::vector<std::string> rewrite(const std::filesystem::path& database, const FileStamp& expected,
                                 const std::map<std::string, EntryUpdate>& updates,
                                 const std::function<void(const FileStamp&)>& beforeReplace = {},
                                 std::int64_t maxBytes = kMaxFileBytes);

}  // namespace zorbits::rhythmbox
