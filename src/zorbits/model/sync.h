// The records that drive a sync: the user's selection for a phone (SyncSettings), the
// phone's inventory (Manifest) and the planner's result (SyncPlan). Plain values.
#pragma once

#include "zorbits/core/bytes.h"
#include "zorbits/model/library.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zorbits {

struct SyncSettings {
    bool entireLibrary = false;
    std::vector<std::string> playlistIds;
    std::vector<std::string> artists;

    // Nothing would be synced.
    bool isEmpty() const { return !entireLibrary && playlistIds.empty() && artists.empty(); }
    bool operator==(const SyncSettings&) const = default;
};

struct Manifest {
    struct Track {
        std::string pid;
        std::string path;
        std::int64_t size = 0;
        std::int64_t sourceModified = 0;
        bool operator==(const Track&) const = default;
    };
    struct Partial {
        std::string pid;
        std::string path;
        std::int64_t size = 0;  // the full size of the file being uploaded
        std::int64_t sourceModified = 0;
        std::int64_t received = 0;
        bool operator==(const Partial&) const = default;
    };
    struct Cover {
        std::string key;
        std::string dir;
        std::string sha256;
        bool operator==(const Cover&) const = default;
    };

    std::vector<Track> tracks;
    std::vector<Partial> partial;
    std::optional<std::vector<Cover>> covers;
    std::optional<bool> folderCovers;

    bool operator==(const Manifest&) const = default;
};

struct SyncPlan {
    struct Upload {
        LibraryTrack track;
        std::string path;
        std::int64_t size = 0;
        std::int64_t sourceModified = 0;
        std::int64_t resumeFrom = 0;
        bool operator==(const Upload&) const = default;
    };
    struct Playlist {
        std::string name;
        std::vector<std::string> tracks;
        std::vector<std::string> folder;
        bool smart = false;
        bool operator==(const Playlist&) const = default;
    };
    // The flattened metadata of one song, as the phone's library body carries it.
    struct TrackInfo {
        std::string pid;
        std::string title;
        std::string artist;
        std::string albumArtist;
        std::string album;
        std::string genre;
        std::string composer;
        std::int64_t year = 0;
        std::int64_t trackNumber = 0;
        std::int64_t trackCount = 0;
        std::int64_t discNumber = 0;
        std::int64_t discCount = 0;
        bool compilation = false;
        std::int64_t durationMs = 0;
        std::int64_t rating = 0;
        bool ratingComputed = false;
        std::int64_t playCount = 0;
        std::int64_t lastPlayed = 0;
        std::int64_t dateAdded = 0;
        std::string sortTitle;
        std::string sortArtist;
        std::string sortAlbumArtist;
        std::string sortAlbum;
        std::int64_t soundCheck = 0;

        static TrackInfo from(const LibraryTrack& track);
        bool operator==(const TrackInfo&) const = default;
    };
    struct Cover {
        std::string key;
        std::string dir;
        Bytes jpeg;
        std::string sha256;
        bool operator==(const Cover&) const = default;
    };

    std::vector<Upload> uploads;            // in phone-path order
    std::vector<std::string> deletes;       // pids, ascending, each once
    std::vector<Playlist> playlists;
    std::int64_t unchanged = 0;
    std::vector<SkippedTrack> skipped;
    std::vector<Cover> covers;
    std::vector<std::string> coverDeletes;
    std::vector<TrackInfo> library;         // ascending by pid
    std::int64_t bytesNeeded = 0;           // may be negative

    // Sum over uploads of size - resumeFrom.
    std::int64_t bytesToSend() const;
    // No uploads, deletes, covers or cover deletes.
    bool isEmpty() const { return uploads.empty() && deletes.empty() && covers.empty() && coverDeletes.empty(); }
    bool operator==(const SyncPlan&) const = default;
};

}  // namespace zorbits
