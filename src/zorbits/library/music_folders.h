// The music folders of a library database as the user manages them: each one's state on
// disk and what the library holds from it, adding one and forgetting one.
//
// States follow the scanner's rule for a folder it cannot take at its word: one that is
// missing, unreadable, or empty while the library holds songs from it (the mount point of
// a drive that is not mounted) keeps its songs, so it is shown as such rather than as
// present. Used from one thread with the database it is given.
#pragma once

#include "zorbits/library/database.h"
#include "zorbits/library/scanner.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace zorbits {

enum class MusicFolderState {
    present,     // a readable folder
    missing,     // nothing there (a drive not mounted, a share that is down, a deleted folder)
    empty,       // there, but empty while the library holds songs from it
    unreadable,  // there, but not a folder or not readable
};

// "present", "missing", "empty", "unreadable": the JSON form.
std::string_view stateName(MusicFolderState state);

struct MusicFolder {
    std::filesystem::path folder;
    MusicFolderState state = MusicFolderState::present;
    std::int64_t songs = 0;      // items the scanner filed under it
    std::int64_t playlists = 0;  // playlists and playlist folders made from its files

    bool operator==(const MusicFolder&) const = default;
};

// A folder the user chose that cannot be a music folder: what() says why, as it is shown.
class MusicFolderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Whether the library database at `database` is still to be started: there is none, or it
// has no music folders and no songs (nothing scanned or imported yet).
bool libraryIsUnstarted(const std::filesystem::path& database);

// Adds `folders` as music folders of the database (absolute; one it holds already stays as
// it is) and scans every music folder, as the scanner does. Each one is first checked to be
// a folder whose entries can be listed: otherwise MusicFolderError is thrown before
// anything is stored. Throws what LibraryScanner::scan throws.
ScanReport addMusicFolders(LibraryDatabase& database, const std::vector<std::filesystem::path>& folders,
                           const ScanOptions& options = {});
// The check alone: throws MusicFolderError unless `folder` is a folder that can be listed.
void checkMusicFolder(const std::filesystem::path& folder);

// Every music folder in the order they were added, with its state as of now.
std::vector<MusicFolder> musicFolders(const LibraryDatabase& database);

struct ForgottenFolder {
    std::filesystem::path folder;
    std::int64_t songs = 0;      // songs that left the library
    std::int64_t playlists = 0;  // playlists and folders that left it
    // The music folder that encloses the one forgotten and takes over its songs and
    // playlists (which then stay); absent when none does.
    std::optional<std::filesystem::path> keptBy;
};

// The spelling under which `folder` is stored, when it is a music folder of the database
// (compared lexically, without a trailing separator; a relative one is taken from the
// current folder).
std::optional<std::filesystem::path> findMusicFolder(const LibraryDatabase& database, const std::filesystem::path& folder);

// Removes the music folder `folder` (as findMusicFolder finds it) in one transaction: its
// songs leave the library, and with them their entries in every playlist, and the
// playlists made from its files go too; files on disk are not touched. When another music
// folder encloses it, that one takes its songs and playlists over instead. Absent when
// `folder` is not a music folder (nothing is changed).
std::optional<ForgottenFolder> forgetMusicFolder(LibraryDatabase& database, const std::filesystem::path& folder);

}  // namespace zorbits
