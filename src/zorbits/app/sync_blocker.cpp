#include "zorbits/app/sync_blocker.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace zorbits::app {

bool selectsAnySong(const MusicLibrary& library, const SyncSettings& settings) {
    if (library.tracks.empty()) return false;
    if (settings.entireLibrary) return true;
    for (const LibraryPlaylist& playlist : library.playlists) {
        if (std::find(settings.playlistIds.begin(), settings.playlistIds.end(), playlist.pid) == settings.playlistIds.end())
            continue;
        for (const std::string& pid : playlist.trackPids)
            if (library.tracks.contains(pid)) return true;
    }
    if (settings.artists.empty()) return false;
    // Every song may be looked at (when none is selected): each name is one binary search.
    std::vector<std::string_view> names(settings.artists.begin(), settings.artists.end());
    std::sort(names.begin(), names.end());
    const auto selected = [&](const std::string& name) { return std::binary_search(names.begin(), names.end(), name); };
    return std::any_of(library.tracks.begin(), library.tracks.end(), [&](const auto& entry) {
        return selected(entry.second.listedArtist()) || selected(entry.second.artist);
    });
}

std::optional<std::string> syncBlocker(bool connected, bool libraryUnstarted, const MusicLibrary* library,
                                       const SyncSettings& settings, bool converts) {
    if (!connected) return "Connect the phone by USB or Wi-Fi to sync.";
    if (libraryUnstarted) return "Add a music folder first.";
    // What the snapshot holds tells whether there is anything to sync, unless songs it left
    // out may be converted.
    const MusicLibrary* told = library && !(converts && !library->skipped.empty()) ? library : nullptr;
    if (told && told->tracks.empty()) return "The music library has no songs to sync yet.";
    if (settings.isEmpty() || (told && !selectsAnySong(*told, settings)))
        return "Choose artists or playlists to sync first.";
    return std::nullopt;
}

}  // namespace zorbits::app
