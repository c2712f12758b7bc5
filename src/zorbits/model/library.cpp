/*
 * Derives the views of a library snapshot: ID texts, playlist names, the artist list, the songs a
 * selection picks, and the form without convertible songs. The artist list and the selection both
 * go by listedArtist(), so a name taken from the list picks the songs counted under it. Both only
 * read the snapshot, while withoutConvertible() works on its own copy and hands that back.
 */
#include "zorbits/model/library.h"

#include "zorbits/core/text.h"
#include "zorbits/model/sync.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

namespace zorbits {

// Zero-padded to full width, so 255 gives 00000000000000FF and every result passes isPid.
std::string pidString(std::uint64_t persistentId) { return fmt::format("{:016X}", persistentId); }

bool isPid(std::string_view text) {
    return text.size() == 16 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

std::string SkipReason::unsupportedFormat(std::string_view extension) {
    return "unsupported format (." + std::string(extension) + ")";
}

std::string LibraryPlaylist::displayName() const {
    std::string out;
    for (const std::string& folder : folderPath) {
        out += folder;
        out += " \u203A ";
    }
    out += name;
    return out;
}

const std::set<std::string>& MusicLibrary::syncableExtensions() {
    static const std::set<std::string> extensions{"mp3", "m4a", "aac", "flac", "wav", "aif", "aiff"};
    return extensions;
}

// Counts songs per listed artist, then sorts by a key taken from the first track met for each
// name; later tracks only raise the count. Tracks with no artist at all are left out.
std::vector<LibraryArtist> MusicLibrary::artists() const {
    struct Entry {
        std::int64_t count = 0;
        std::string sortKey;
    };
    std::unordered_map<std::string, Entry> byName;
    for (const auto& [pid, track] : tracks) {
        const std::string& name = track.listedArtist();
        if (name.empty()) continue;
        auto [it, inserted] = byName.try_emplace(name);
        it->second.count += 1;
        if (inserted) {
            // The sort text must belong to the same field the listed name came from; when it is
            // empty the name itself is the key.
            const CompactText& key = track.albumArtist.empty() ? track.meta.sortArtist : track.meta.sortAlbumArtist;
            it->second.sortKey = key.empty() ? name : key.str();
        }
    }
    std::vector<std::pair<std::string, LibraryArtist>> keyed;
    keyed.reserve(byName.size());
    for (auto& [name, entry] : byName) keyed.push_back({entry.sortKey, LibraryArtist{name, entry.count}});
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        const int c = localizedStandardCompare(a.first, b.first);
        // Equal keys may come in any order; the name makes the order repeatable.
        return c != 0 ? c < 0 : a.second.name < b.second.name;
    });
    std::vector<LibraryArtist> out;
    out.reserve(keyed.size());
    for (auto& [key, artist] : keyed) out.push_back(std::move(artist));
    return out;
}

// Gives the union of the chosen playlists and artists, each pid once however often it is picked.
// With entireLibrary set the other choices are not looked at. Playlist entries with no track in
// the snapshot are dropped.
std::set<std::string> MusicLibrary::selectedPids(const SyncSettings& settings) const {
    std::set<std::string> out;
    if (settings.entireLibrary) {
        for (const auto& [pid, track] : tracks) out.insert(pid);
        return out;
    }
    const std::set<std::string> playlistIds(settings.playlistIds.begin(), settings.playlistIds.end());
    for (const LibraryPlaylist& playlist : playlists) {
        if (!playlistIds.contains(playlist.pid)) continue;
        for (const std::string& pid : playlist.trackPids)
            if (tracks.contains(pid)) out.insert(pid);
    }
    if (!settings.artists.empty()) {
        const std::set<std::string> artists(settings.artists.begin(), settings.artists.end());
        // Either name matches: a song by X whose album artist is Y is picked by X as well as by Y.
        for (const auto& [pid, track] : tracks)
            if (artists.contains(track.listedArtist()) || artists.contains(track.artist)) out.insert(pid);
    }
    return out;
}

MusicLibrary withoutConvertible(MusicLibrary library) {
    if (library.convertible.empty()) return library;
    std::set<std::string> pids;
    for (const ConvertibleSong& song : library.convertible) {
        library.tracks.erase(song.pid);
        pids.insert(song.pid);
    }
    for (LibraryPlaylist& playlist : library.playlists)
        std::erase_if(playlist.trackPids, [&](const std::string& pid) { return pids.contains(pid); });
    std::vector<SkippedTrack> skipped;
    skipped.reserve(library.skipped.size() + library.convertible.size());
    auto rest = library.skipped.begin();
    // Merges two ordered lists, where skippedAt is an index into the merged result and must
    // ascend. With skipped a, b and convertible x at 1, y at 3: a fills index 0, x goes to 1, b to
    // 2 and y to 3. Entries left over follow at the end.
    for (ConvertibleSong& song : library.convertible) {
        while (rest != library.skipped.end() && skipped.size() < song.skippedAt) skipped.push_back(std::move(*rest++));
        skipped.push_back(std::move(song.skipped));
    }
    while (rest != library.skipped.end()) skipped.push_back(std::move(*rest++));
    library.skipped = std::move(skipped);
    library.convertible.clear();
    return library;
}

}  // namespace zorbits
