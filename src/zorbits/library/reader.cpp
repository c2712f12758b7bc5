#include "zorbits/library/reader.h"

#include "zorbits/core/error.h"
#include "zorbits/core/file_time.h"
#include "zorbits/core/text.h"
#include "zorbits/core/utf8.h"
#include "zorbits/library/conversion.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace zorbits {

namespace {

constexpr std::size_t kMaxFolderDepth = 10;
// A stop request is looked at once per this many items.
constexpr std::size_t kStopCheckEvery = 1024;

// The file's extension as it has it, without the dot (as std::filesystem::path's
// extension() gives it, read off the text without making paths of its parts).
std::string_view extensionOf(const std::filesystem::path& file) {
    const std::string_view text = file.native();
    const auto slash = text.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? text : text.substr(slash + 1);
    if (name == "..") return {};
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

// A local, unprotected song whose file can be converted into a syncable format.
bool isConvertible(const LibraryItem& item) {
    return item.location && !item.drmProtected && Conversion::formatFor(extensionOf(*item.location));
}

// The reason a song cannot be synced, or nothing when it can. The checks run in this
// order, so a protected song without a file counts as not downloaded.
std::optional<std::string> skipReason(const LibraryItem& item) {
    if (!item.location) return SkipReason::notDownloaded;
    if (item.drmProtected) return SkipReason::copyProtected;
    const std::string_view extension = extensionOf(*item.location);
    if (!MusicLibrary::syncableExtensions().contains(lowercased(extension)))
        return SkipReason::unsupportedFormat(fileNameText(extension));  // an imported location may be any bytes
    return std::nullopt;
}

std::string takeOrEmpty(std::optional<std::string>& text) { return text ? std::move(*text) : std::string(); }

// Fills a song's record from its item, taking the item's texts.
void fill(LibraryTrack& t, LibraryItem&& item) {
    t.meta = metadata(std::move(item));
    t.fileURL = item.location->native();
    t.title = std::move(item.title);
    t.artist = item.artist && item.artist->name ? std::move(*item.artist->name) : std::string();
    t.albumArtist = takeOrEmpty(item.album.albumArtist);
    t.album = takeOrEmpty(item.album.title);
    t.trackNumber = item.trackNumber;
    t.discNumber = item.album.discNumber;
    t.discCount = item.album.discCount;
    t.durationMs = item.totalTime;
    t.hasLibraryArtwork = item.hasArtworkAvailable();
}

LibraryTrack track(LibraryItem&& item) {
    LibraryTrack t;
    t.pid = pidString(item.persistentId);
    fill(t, std::move(item));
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

TrackMetadata metadata(const LibraryItem& item) { return metadata(LibraryItem(item)); }

TrackMetadata metadata(LibraryItem&& item) {
    TrackMetadata m;
    m.genre = std::move(item.genre);
    m.composer = std::move(item.composer);
    m.year = item.year;
    m.trackCount = item.album.trackCount;
    m.compilation = item.album.compilation;
    m.rating = item.rating;
    m.ratingComputed = item.ratingComputed;
    m.playCount = item.playCount;
    m.lastPlayed = wholeSeconds(item.lastPlayedDate);
    m.dateAdded = wholeSeconds(item.addedDate);
    m.sortTitle = takeOrEmpty(item.sortTitle);
    if (item.artist) m.sortArtist = takeOrEmpty(item.artist->sortName);
    m.sortAlbumArtist = takeOrEmpty(item.album.sortAlbumArtist);
    m.sortAlbum = takeOrEmpty(item.album.sortTitle);
    m.soundCheck = item.volumeNormalizationEnergy;
    return m;
}

MusicLibrary loadMusicLibrary(const LibraryDatabase& database, std::stop_token stop, Convertible convertible,
                              ScannedFiles files) {
    MusicLibrary library;
    std::size_t seen = 0;
    // Read for conversion, a song of a convertible format is kept as a track, unless its
    // pid is already a track's (a later song of a syncable format with its pid takes its
    // place): without conversion that pid would be the syncable song's, or nobody's.
    std::unordered_map<std::string, std::size_t> kept;  // pid -> index in library.convertible
    // Every song gets a node of its own: buckets for them all at once spare the rehashes.
    library.tracks.reserve(static_cast<std::size_t>(database.itemCount()));
    const auto add = [&](LibraryItem&& item, const std::optional<LibraryDatabase::ScannedFile>& file) {
        if (++seen % kStopCheckEvery == 0 && stop.stop_requested()) throw Cancelled();
        if (item.mediaKind != MediaKind::song) return;
        if (auto reason = skipReason(item)) {
            const bool convert = convertible == Convertible::keep && isConvertible(item) &&
                                 !library.tracks.contains(pidString(item.persistentId));
            SkippedTrack skipped{item.title, std::move(*reason)};
            if (convert) {
                LibraryTrack t = track(std::move(item));
                kept.emplace(t.pid, library.convertible.size());
                library.convertible.push_back(ConvertibleSong{t.pid, std::move(skipped), library.skipped.size()});
                std::string pid = t.pid;
                library.tracks.emplace(std::move(pid), std::move(t));
            }
            library.skipped.push_back(std::move(skipped));
            return;
        }
        std::string pid = pidString(item.persistentId);
        if (!kept.empty()) {
            if (const auto replaced = kept.find(pid); replaced != kept.end()) {
                library.convertible[replaced->second].pid.clear();
                kept.erase(replaced);
            }
        }
        // The record is filled where the map keeps it; a song with the pid of one before
        // takes its place.
        LibraryTrack& t = library.tracks.try_emplace(pid).first->second;
        t.pid = std::move(pid);
        fill(t, std::move(item));
        if (file)
            t.scannedFile = FileInfo{file->size, file_time::floorSeconds(file->mtimeNs)};
        else
            t.scannedFile.reset();
    };
    if (files == ScannedFiles::keep)
        database.forEachScannedItem(add);
    else
        database.forEachItem([&](LibraryItem&& item) { add(std::move(item), std::nullopt); });
    if (!library.convertible.empty()) {
        // The entries of the songs kept leave the skipped list; each remembers its place.
        std::erase_if(library.convertible, [](const ConvertibleSong& song) { return song.pid.empty(); });
        std::vector<SkippedTrack> skipped;
        auto next = library.convertible.begin();
        for (std::size_t i = 0; i < library.skipped.size(); ++i) {
            if (next != library.convertible.end() && next->skippedAt == i) ++next;
            else skipped.push_back(std::move(library.skipped[i]));
        }
        library.skipped = std::move(skipped);
    }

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
