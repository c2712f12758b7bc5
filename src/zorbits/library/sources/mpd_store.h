// MPD's library read over its protocol: every song of its database (walked folder by
// folder with lsinfo, so no answer outgrows MPD's output buffer), its stored playlists,
// and the stickers its clients keep per song: "rating" (0-10 as stored) and "playCount".
// Changed-since is MPD's own: the db_update time of `stats` (and the stickers, which that
// time does not cover, are read again with every read).
//
// Song files are MPD's URIs under its music folder, which MPD tells a local client
// (`config`) and its config file tells anyone else; songs are given with both.
//
// Synchronous, one connection per call; throws mpd::MpdError naming the address.
#pragma once

#include "zorbits/library/sources/mpd_client.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zorbits::mpd {

struct Song {
    std::string uri;              // as MPD names it, relative to its music folder
    std::filesystem::path path;   // the file on this computer
    std::string title;
    std::string artist;
    std::string albumArtist;
    std::string album;
    std::string genre;
    std::string composer;
    std::string artistSort;
    std::string albumArtistSort;
    std::string albumSort;
    std::int64_t track = 0;
    std::int64_t trackCount = 0;
    std::int64_t disc = 0;
    std::int64_t discCount = 0;
    std::int64_t year = 0;
    std::int64_t durationMs = 0;
    std::int64_t modified = 0;  // Last-Modified, seconds since 1970
    std::optional<std::int64_t> rating;  // the sticker, 0-10, when set
    std::int64_t playCount = 0;          // the sticker, 0 when not set

    bool operator==(const Song&) const = default;
};

struct Playlist {
    std::string name;
    std::vector<std::filesystem::path> files;  // in order

    bool operator==(const Playlist&) const = default;
};

struct Store {
    std::vector<Song> songs;
    std::vector<Playlist> playlists;
    std::int64_t dbUpdate = 0;  // stats db_update of the database read
    std::filesystem::path musicDirectory;
};

// The db_update time of `stats` (cheap: one command).
std::int64_t databaseUpdated(Connection& mpd);

// Where MPD's URIs start: what it tells (local clients only), else its config file's.
// Throws MpdError when neither says.
std::filesystem::path musicDirectory(Connection& mpd);

Store read(Connection& mpd);

// "1.5/12" and the like: the number before the slash, and the one after.
std::pair<std::int64_t, std::int64_t> numberAndCount(std::string_view text);

}  // namespace zorbits::mpd
