// The music folder scanner: fills the library database from the music folders stored in
// it (the roots). Every audio file becomes a song item, syncable or not (the reader
// reports the others as skipped); .m4p files are protected; files tagged as podcasts
// and .m4b audiobooks get those kinds. Tags are read with TagLib. The library artwork of
// an item is the picture embedded in its file, else a cover image beside it (cover,
// folder or front, .jpg/.jpeg/.png, any letter case). Playlists come from .m3u/.m3u8
// files, the folders between the root and such a file becoming playlist folders.
//
// Rescans are incremental: a file whose size and modification time are unchanged is not
// opened again; a persistent ID is made once per file and kept; files that vanished are
// removed. A root that is missing, unreadable or suddenly empty (an unmounted drive, a
// share that is down) keeps its items and playlists and is named in the report, so that
// a sync does not take its songs for deleted. A file that cannot be read is reported and
// skipped, and kept in the database's list of unreadable files until it is read or gone;
// it never stops the scan. One that holds no readable audio is not read again while its
// size and time stay as they were, and no file is read past what tags take (see tags.h).
// Playlist lines that name no song of the library are reported.
//
// Scanning is synchronous and meant for a background thread; it uses the database it is
// given from that thread only. Changes are committed in batches, so another connection
// (the reader, the statistics write-back) is never locked out for the whole scan.
#pragma once

#include "zorbits/library/database.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace zorbits {

struct ScanProblem {
    std::filesystem::path file;
    std::string message;

    bool operator==(const ScanProblem&) const = default;
};

// A line of a playlist file that names no song of the library: its file is not there, or
// is not one the library holds (outside the music folders, or unreadable).
struct MissingPlaylistEntry {
    std::filesystem::path playlist;  // the playlist file
    std::size_t line = 0;            // from 1
    std::string entry;               // the line as written, as text
    std::string reason;              // "no such file", "not in the library"

    bool operator==(const MissingPlaylistEntry&) const = default;
};

// How many lines of one playlist file name no song.
struct MissingPlaylistLines {
    std::filesystem::path playlist;
    std::int64_t lines = 0;

    bool operator==(const MissingPlaylistLines&) const = default;
};

struct ScanReport {
    // The most lines of one playlist that missingEntries holds.
    static constexpr std::size_t kMissingEntriesKept = 10;

    std::int64_t added = 0;      // new items
    std::int64_t updated = 0;    // items whose file changed and was read again
    std::int64_t unchanged = 0;  // files not opened
    std::int64_t removed = 0;    // items whose file vanished
    std::int64_t playlists = 0;  // playlists read from .m3u/.m3u8 files
    // Files that could not be read (also kept in the database: unreadableFiles()), and
    // folders that could not be read.
    std::vector<ScanProblem> problems;
    // The first kMissingEntriesKept lines of each playlist that name no song, and how many
    // there are of each playlist that has any. A playlist file too large to read is left out
    // (named in problems, and dropped from the library should it have been read before).
    std::vector<MissingPlaylistEntry> missingEntries;
    std::vector<MissingPlaylistLines> missingCounts;
    // Roots (or folders inside them) that could not be read: their items were kept.
    std::vector<std::filesystem::path> unavailable;

    bool operator==(const ScanReport&) const = default;
};

// How far a scan has got, over all its roots.
struct ScanProgress {
    std::int64_t files = 0;  // audio files found so far
    std::int64_t read = 0;   // of those, new or changed ones opened and read so far

    bool operator==(const ScanProgress&) const = default;
};

struct ScanOptions {
    // The added date of new items.
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
    // The root to store when the database has none and this folder exists; empty:
    // defaultMusicFolder().
    std::filesystem::path defaultFolder;
    // Checked between files; a stop request ends the scan with Cancelled, keeping what
    // was committed.
    std::stop_token stop;
    // Threads that read files at once; 0: one per core.
    unsigned threads = 0;
    // Called on the scanning thread as files are found and read: at most about every
    // 100 ms, and once more with the final counts when the scan ends. Optional.
    std::function<void(const ScanProgress&)> progress;
    // The environment a library read that also refreshes its player's library looks
    // things up in; null: the process's own.
    GetEnv getenv;
};

namespace LibraryScanner {

// The user's music folder (environment::userDirectory "MUSIC": $XDG_MUSIC_DIR, else
// user-dirs.dirs), else $HOME/Music.
std::filesystem::path defaultMusicFolder();
std::filesystem::path defaultMusicFolder(const GetEnv& getenv);

// The options of a scan that stores the user's music folder (as `getenv` finds it) when the
// database has no root yet, and stops on `stop`.
ScanOptions optionsFor(const GetEnv& getenv, std::stop_token stop);

// The folder a database without roots stores: options.defaultFolder, else
// defaultMusicFolder(), when that is an absolute path to a folder that is there.
std::optional<std::filesystem::path> defaultFolderToStore(const ScanOptions& options);

// True for the file extensions (any letter case, without the dot) taken as audio files.
bool isAudioExtension(std::string_view extension);

// Scans every root of the database. One without roots first stores the default folder
// when that exists (a missing one is not kept for good); without either it scans nothing.
ScanReport scan(LibraryDatabase& database, const ScanOptions& options = {});

}  // namespace LibraryScanner

}  // namespace zorbits
