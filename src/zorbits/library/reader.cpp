#include "zorbits/library/reader.h"

#include "zorbits/core/error.h"
#include "zorbits/core/text.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace zorbits {

namespace {

constexpr std::size_t kMaxFolderDepth = 10;
// A stop request is looked at once per this many items.
constexpr std::size_t kStopCheckEvery = 1024;

std::string textOrEmpty(const std::optional<std::string>& text) { return text.value_or(std::string()); }

// The reason a song cannot be synced, or nothing when it can. The checks run in this
// order, so a protected song without a file counts as not downloaded.
std::optional<std::string> skipReason(const LibraryItem& item) {
    if (!item.location) return SkipReason::notDownloaded;
    if (item.drmProtected) return SkipReason::copyProtected;
    std::string extension = item.location->extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    if (!MusicLibrary::syncableExtensions().contains(lowercased(extension)))
        return SkipReason::unsupportedFormat(extension);
    return std::nullopt;
}

LibraryTrack track(LibraryItem&& item) {
    LibraryTrack t;
    t.pid = pidString(item.persistentId);
    t.meta = metadata(item);
    t.fileURL = std::move(*item.location);
    t.title = std::move(item.title);
    if (item.artist && item.artist->name) t.artist = std::move(*item.artist->name);
    t.albumArtist = textOrEmpty(item.album.albumArtist);
    t.album = textOrEmpty(item.album.title);
    t.trackNumber = item.trackNumber;
    t.discNumber = item.album.discNumber;
    t.discCount = item.album.discCount;
    t.durationMs = item.totalTime;
    t.hasLibraryArtwork = item.hasArtworkAvailable();
    return t;
}

// The names of the enclosing folders, outermost first, at most the innermost ten.
std::vector<std::string> folderChain(const PlaylistRecord& playlist,
                                     const std::unordered_map<std::string, const PlaylistRecord*>& byPid) {
    std::vector<std::string> names;
    if (!playlist.parentId) return names;
    auto it = byPid.find(pidString(*playlist.parentId));
    if (it == byPid.end()) return names;
    const PlaylistRecord* folder = it->second;
    for (;;) {
        names.insert(names.begin(), folder->name);
        if (names.size() == kMaxFolderDepth || !folder->parentId) break;
        it = byPid.find(pidString(*folder->parentId));
        if (it == byPid.end()) break;
        folder = it->second;
    }
    return names;
}

}  // namespace

std::int64_t wholeSeconds(const std::optional<double>& date) {
    if (!date || !std::isfinite(*date)) return 0;
    // Out of range dates are odd data, not a reason to fail.
    constexpr double limit = 9.2e18;
    if (*date >= limit || *date <= -limit) return 0;
    return static_cast<std::int64_t>(std::trunc(*date));
}

TrackMetadata metadata(const LibraryItem& item) {
    TrackMetadata m;
    m.genre = item.genre;
    m.composer = item.composer;
    m.year = item.year;
    m.trackCount = item.album.trackCount;
    m.compilation = item.album.compilation;
    m.rating = item.rating;
    m.ratingComputed = item.ratingComputed;
    m.playCount = item.playCount;
    m.lastPlayed = wholeSeconds(item.lastPlayedDate);
    m.dateAdded = wholeSeconds(item.addedDate);
    m.sortTitle = textOrEmpty(item.sortTitle);
    if (item.artist) m.sortArtist = textOrEmpty(item.artist->sortName);
    m.sortAlbumArtist = textOrEmpty(item.album.sortAlbumArtist);
    m.sortAlbum = textOrEmpty(item.album.sortTitle);
    m.soundCheck = item.volumeNormalizationEnergy;
    return m;
}

MusicLibrary loadMusicLibrary(const LibraryDatabase& database, std::stop_token stop) {
    MusicLibrary library;
    std::size_t seen = 0;
    database.forEachItem([&](LibraryItem&& item) {
        if (++seen % kStopCheckEvery == 0 && stop.stop_requested()) throw Cancelled();
        if (item.mediaKind != MediaKind::song) return;
        if (auto reason = skipReason(item)) {
            library.skipped.push_back(SkippedTrack{std::move(item.title), std::move(*reason)});
            return;
        }
        LibraryTrack t = track(std::move(item));
        std::string pid = t.pid;
        library.tracks.insert_or_assign(std::move(pid), std::move(t));
    });

    const std::vector<PlaylistRecord> all = database.playlists();
    std::unordered_map<std::string, const PlaylistRecord*> byPid;
    for (const PlaylistRecord& p : all) byPid.try_emplace(pidString(p.persistentId), &p);
    for (const PlaylistRecord& p : all) {
        if (p.primary || p.distinguishedKind != 0 || p.kind == PlaylistKind::folder || !p.visible) continue;
        LibraryPlaylist playlist;
        playlist.pid = pidString(p.persistentId);
        playlist.name = p.name;
        playlist.folderPath = folderChain(p, byPid);
        for (std::uint64_t id : p.items) {
            std::string pid = pidString(id);
            if (library.tracks.contains(pid)) playlist.trackPids.push_back(std::move(pid));
        }
        playlist.isSmart = p.kind == PlaylistKind::smart;
        library.playlists.push_back(std::move(playlist));
    }
    std::vector<std::pair<std::string, LibraryPlaylist>> keyed;
    keyed.reserve(library.playlists.size());
    for (LibraryPlaylist& p : library.playlists) {
        std::string name = p.displayName();
        keyed.emplace_back(std::move(name), std::move(p));
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return localizedStandardCompare(a.first, b.first) < 0; });
    library.playlists.clear();
    for (auto& [name, p] : keyed) library.playlists.push_back(std::move(p));
    if (stop.stop_requested()) throw Cancelled();
    return library;
}

MusicLibrary loadMusicLibrary() {
    const LibraryDatabase database(LibraryDatabase::standardPath(), LibraryDatabase::Mode::readOnly);
    return loadMusicLibrary(database);
}

}  // namespace zorbits
