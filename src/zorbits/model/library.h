// The library snapshot: plain value records holding every syncable song, the user's
// playlists and the songs that cannot be synced, with the two views the rest of the
// system needs (the artist list and the songs a selection picks). Values: copy freely,
// share read-only between threads.
#pragma once

#include "zorbits/core/compact_text.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace zorbits {

struct SyncSettings;

// A persistent ID as 16 upper-case hexadecimal digits ("%016llX").
std::string pidString(std::uint64_t persistentId);
// True for exactly 16 upper-case hexadecimal digits.
bool isPid(std::string_view text);

// A file's size and modification time, as a sync compares them with the phone's.
struct FileInfo {
    std::int64_t size = 0;
    std::int64_t modified = 0;  // whole seconds since 1970, rounded down
    bool operator==(const FileInfo&) const = default;
};

// The texts a snapshot keeps for each song that are most often empty (and the genre, most
// often short) are CompactText: half the size of a string.
struct TrackMetadata {
    CompactText genre;
    CompactText composer;
    std::int64_t year = 0;
    std::int64_t trackCount = 0;
    bool compilation = false;
    std::int64_t rating = 0;  // 0-100, as the library has it
    bool ratingComputed = false;
    std::int64_t playCount = 0;
    std::int64_t lastPlayed = 0;  // whole seconds since 1970, 0 when never played
    std::int64_t dateAdded = 0;
    CompactText sortTitle;
    CompactText sortArtist;
    CompactText sortAlbumArtist;
    CompactText sortAlbum;
    std::int64_t soundCheck = 0;

    bool operator==(const TrackMetadata&) const = default;
};

struct LibraryTrack {
    std::string pid;
    std::string fileURL;  // the file's path, as the operating system takes it
    std::string title;
    std::string artist;
    std::string albumArtist;
    std::string album;
    std::int64_t trackNumber = 0;
    std::int64_t discNumber = 0;
    std::int64_t discCount = 0;
    std::int64_t durationMs = 0;
    bool hasLibraryArtwork = false;
    TrackMetadata meta;
    // The file's size and time as a scan found them just before this snapshot was read;
    // absent when nothing vouches for them (the file is measured when it matters).
    std::optional<FileInfo> scannedFile;

    // albumArtist when not empty, else artist.
    const std::string& listedArtist() const { return albumArtist.empty() ? artist : albumArtist; }

    bool operator==(const LibraryTrack&) const = default;
};

struct LibraryPlaylist {
    std::string pid;
    std::string name;
    std::vector<std::string> folderPath;  // outermost first, at most 10
    std::vector<std::string> trackPids;
    bool isSmart = false;

    const std::string& id() const { return pid; }
    // folderPath then name, joined with " › ".
    std::string displayName() const;

    bool operator==(const LibraryPlaylist&) const = default;
};

struct SkippedTrack {
    std::string title;
    std::string reason;

    bool operator==(const SkippedTrack&) const = default;
};

// The reasons the system gives for a skipped song.
namespace SkipReason {
inline constexpr const char* notDownloaded = "not downloaded to this computer";
inline constexpr const char* copyProtected = "copy-protected";
inline constexpr const char* fileMissing = "file missing on this computer";
// "unsupported format (." + extension as the file has it + ")"
std::string unsupportedFormat(std::string_view extension);
}  // namespace SkipReason

struct LibraryArtist {
    std::string name;
    std::int64_t songCount = 0;

    const std::string& id() const { return name; }
    bool operator==(const LibraryArtist&) const = default;
};

// A song of a format phones cannot play that a phone's sync may convert. A library read
// for a sync keeps such songs among the tracks, with their own files, so that a phone that
// converts gets them in its selection and playlists; withoutConvertible gives the snapshot
// of a phone that does not.
struct ConvertibleSong {
    std::string pid;
    SkippedTrack skipped;       // its entry when it is not converted
    std::size_t skippedAt = 0;  // where that entry stands among the skipped then

    bool operator==(const ConvertibleSong&) const = default;
};

struct MusicLibrary {
    std::unordered_map<std::string, LibraryTrack> tracks;  // keyed by pid; order means nothing
    std::vector<LibraryPlaylist> playlists;                  // sorted by display name
    std::vector<SkippedTrack> skipped;                       // in library order
    // Empty unless read for conversion; then the songs among `tracks` whose files need
    // converting, in library order (skippedAt ascending).
    std::vector<ConvertibleSong> convertible;

    // The lower-case extensions that can be synced.
    static const std::set<std::string>& syncableExtensions();

    // The artist picker's list, sorted by sort key with the localized standard comparison.
    std::vector<LibraryArtist> artists() const;
    // The pids a selection picks.
    std::set<std::string> selectedPids(const SyncSettings& settings) const;

    bool operator==(const MusicLibrary&) const = default;
};

// The snapshot as it is read without conversion: every convertible song out of the tracks
// and playlists and back among the skipped, in its place.
MusicLibrary withoutConvertible(MusicLibrary library);

}  // namespace zorbits
