// Editing a phone's selection as the user types it: artists and playlists named as the
// user types them are matched against the library snapshot (and, for removals, against
// the stored selection), so the front end can say what matched. Pure functions over
// values; any thread.
#pragma once

#include "zorbits/model/library.h"
#include "zorbits/model/sync.h"

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace zorbits::app {

// Every name an artist selection can hold: each song's listed artist and its own artist
// (a guest on another's album, a compilation's performers), with the number of songs
// that name selects; ordered by name.
std::vector<LibraryArtist> selectableArtists(const MusicLibrary& library);
// The selectable artist with this name: the exact name, else the one name equal to it
// ignoring letter case. Throws UserError when none or several match.
LibraryArtist matchArtist(const MusicLibrary& library, const std::string& typed);
// The library's playlist with this id, else with this name or display name (letter case
// ignored). Throws UserError when none or several match, naming the candidates' ids.
const LibraryPlaylist& matchPlaylist(const MusicLibrary& library, const std::string& typed);

// One change the user asked for, in the order given.
struct SelectionEdit {
    enum class Kind { addArtist, removeArtist, addPlaylist, removePlaylist };
    Kind kind;
    std::string typed;
};

struct SelectionRequest {
    bool clear = false;
    std::optional<bool> entireLibrary;
    std::vector<SelectionEdit> edits;
};

struct SelectionChange {
    SyncSettings settings;
    std::vector<std::string> notes;  // "Added artist Miles Davis (12 songs)." and the like
};

// Applies the request to the stored selection: clear first, then the whole-library
// switch, then the edits in order. Without a library only removals of stored names and
// ids work. Throws UserError for a name that matches nothing; nothing is changed then.
SelectionChange editSelection(SyncSettings current, const SelectionRequest& request, const MusicLibrary* library);

// "entire library", "2 artists, 1 playlist" or "nothing selected".
std::string selectionSummary(const SyncSettings& settings);

// The songs the selection covers and the bytes of their files on disk.
struct SelectionSize {
    std::int64_t songs = 0;
    std::int64_t bytes = 0;
    bool operator==(const SelectionSize&) const = default;
};
// The songs the selection covers and the bytes of their files, as the disk has them now
// (one look at each file: on a large library on a slow disk, seconds). Throws Cancelled
// once `stop` is asked for.
SelectionSize selectionSize(const MusicLibrary& library, const SyncSettings& settings, std::stop_token stop = {});

}  // namespace zorbits::app
