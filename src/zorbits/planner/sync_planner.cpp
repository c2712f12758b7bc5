#include "zorbits/planner/sync_planner.h"

#include "zorbits/core/saturating.h"
#include "zorbits/core/text.h"
#include "zorbits/model/covers.h"
#include "zorbits/planner/track_paths.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>
#include <unordered_set>

namespace zorbits::SyncPlanner {
namespace {

std::int64_t floorSeconds(const struct timespec& t) {
    // tv_nsec is never negative, so tv_sec is already the floor.
    return static_cast<std::int64_t>(t.tv_sec);
}

// Maps keyed by views of pids held by the inputs, which outlive the planning run.
template <class Value>
using PidMap = std::unordered_map<std::string_view, Value>;

template <class Entry>
PidMap<const Entry*> firstByPid(const std::vector<Entry>& entries) {
    PidMap<const Entry*> out;
    out.reserve(entries.size());
    for (const Entry& e : entries) out.try_emplace(e.pid, &e);
    return out;
}

template <class IsSelected>
std::vector<SyncPlan::Playlist> phonePlaylists(const std::vector<const LibraryPlaylist*>& chosen,
                                               const IsSelected& isSelected) {
    std::vector<SyncPlan::Playlist> out;
    out.reserve(chosen.size());
    std::unordered_map<std::string, std::int64_t> counts;
    for (const LibraryPlaylist* playlist : chosen) {
        std::string name = TrackPaths::clean(playlist->name, TrackPaths::maxPartBytes);
        const std::int64_t n = counts[lowercased(name)]++;
        if (n > 0) name += " (" + std::to_string(n + 1) + ")";
        std::vector<std::string> tracks;
        for (const std::string& pid : playlist->trackPids)
            if (isSelected(pid)) tracks.push_back(pid);
        out.push_back(SyncPlan::Playlist{std::move(name), std::move(tracks), playlist->folderPath, playlist->isSmart});
    }
    return out;
}

// Songs in ascending pid (text) order. Pids of 16 upper-case hex digits order like the
// numbers they write, which sort faster than the texts.
std::vector<const LibraryTrack*> sortedByPid(const std::vector<const LibraryTrack*>& songs) {
    std::vector<std::pair<std::uint64_t, const LibraryTrack*>> keyed;
    keyed.reserve(songs.size());
    bool numeric = true;
    for (const LibraryTrack* song : songs) {
        if (!isPid(song->pid)) {
            numeric = false;
            break;
        }
        keyed.emplace_back(std::stoull(song->pid, nullptr, 16), song);
    }
    std::vector<const LibraryTrack*> out;
    out.reserve(songs.size());
    if (numeric) {
        std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [key, song] : keyed) out.push_back(song);
    } else {
        out = songs;
        std::sort(out.begin(), out.end(), [](const LibraryTrack* a, const LibraryTrack* b) { return a->pid < b->pid; });
    }
    return out;
}

}  // namespace

std::optional<FileInfo> diskFileInfo(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return std::nullopt;
    return FileInfo{static_cast<std::int64_t>(st.st_size), floorSeconds(st.st_mtim)};
}

SyncPlan plan(const MusicLibrary& library, const SyncSettings& settings, const Manifest& manifest,
              const FileInfoFunction& fileInfo, ArtworkSource* artwork) {
    SyncPlan result;

    // 1. Chosen playlists, in library order.
    std::vector<const LibraryPlaylist*> chosen;
    for (const LibraryPlaylist& playlist : library.playlists) {
        if (settings.entireLibrary ||
            std::find(settings.playlistIds.begin(), settings.playlistIds.end(), playlist.pid) != settings.playlistIds.end())
            chosen.push_back(&playlist);
    }

    // 2. Selected songs.
    // With the entire library every song is selected and the snapshot's own map answers
    // "is this pid selected"; otherwise a set of the chosen pids does.
    std::unordered_set<std::string_view> chosenPids;
    std::vector<const LibraryTrack*> songs;
    if (settings.entireLibrary) {
        songs.reserve(library.tracks.size());
        for (const auto& [pid, track] : library.tracks) songs.push_back(&track);
    } else {
        for (const std::string& pid : library.selectedPids(settings)) {
            const auto it = library.tracks.find(pid);
            if (it != library.tracks.end() && chosenPids.insert(it->second.pid).second) songs.push_back(&it->second);
        }
    }
    const auto isSelected = [&](const std::string& pid) {
        return settings.entireLibrary ? library.tracks.contains(pid) : chosenPids.contains(pid);
    };

    // 3. Playlists for the phone.
    result.playlists = phonePlaylists(chosen, isSelected);

    // 4. Paths of every selected song.
    const std::vector<std::string> paths = TrackPaths::assignInOrder(songs);

    // 5. Phone inventory; the first entry of a pid listed twice wins.
    const auto phoneFiles = firstByPid(manifest.tracks);
    const auto phonePartials = firstByPid(manifest.partial);

    // 6. Decide each song in ascending path order (code-point order of NFC texts).
    // Sort keys: the path itself, or its NFC form when it is not plain ASCII.
    struct Keyed {
        const std::string* key;
        const LibraryTrack* track;
        const std::string* path;
    };
    std::vector<std::string> normalized;
    normalized.reserve(songs.size());  // never reallocates: keys point into it
    std::vector<Keyed> ordered;
    ordered.reserve(songs.size());
    for (std::size_t i = 0; i < songs.size(); ++i) {
        const std::string& p = paths[i];
        const std::string* key = &p;
        if (!isAscii(p)) {
            normalized.push_back(nfc(p));
            key = &normalized.back();
        }
        ordered.push_back({key, songs[i], &p});
    }
    std::sort(ordered.begin(), ordered.end(), [](const Keyed& a, const Keyed& b) {
        const int c = a.key->compare(*b.key);
        // Canonically equivalent paths compare equal; the pid keeps the order repeatable.
        return c != 0 ? c < 0 : a.track->pid < b.track->pid;
    });

    std::int64_t freed = 0;
    std::vector<SkippedTrack> missing;
    std::vector<const LibraryTrack*> present;  // in path order
    std::vector<const std::string*> presentPaths;
    present.reserve(ordered.size());
    presentPaths.reserve(ordered.size());
    for (const Keyed& entry : ordered) {
        const LibraryTrack& song = *entry.track;
        const std::optional<FileInfo> info = fileInfo(song.fileURL);
        if (!info) {
            missing.push_back(SkippedTrack{song.title, SkipReason::fileMissing});
            continue;
        }
        present.push_back(&song);
        presentPaths.push_back(entry.path);
        const std::string& path = *entry.path;
        const auto file = phoneFiles.find(song.pid);
        if (file != phoneFiles.end()) {
            const Manifest::Track& p = *file->second;
            if (p.size == info->size && p.sourceModified == info->modified && p.path == path) {
                ++result.unchanged;
                continue;
            }
            freed = saturatingAdd(freed, p.size);
        }
        std::int64_t resumeFrom = 0;
        const auto partial = phonePartials.find(song.pid);
        if (partial != phonePartials.end()) {
            const Manifest::Partial& q = *partial->second;
            // A phone's count outside [0, size) resumes nothing.
            if (q.path == path && q.size == info->size && q.sourceModified == info->modified && q.received >= 0 &&
                q.received < q.size)
                resumeFrom = q.received;
        }
        result.uploads.push_back(SyncPlan::Upload{song, path, info->size, info->modified, resumeFrom});
    }

    // 7. Deletes: phone pids no longer selected, once each, ascending.
    // 8. Bytes: every complete file of a deleted pid is freed (a pid listed twice counts
    // twice); a track entry's pid is deleted exactly when it is not selected.
    std::set<std::string_view> deletes;
    for (const Manifest::Track& t : manifest.tracks) {
        if (isSelected(t.pid)) continue;
        deletes.insert(t.pid);
        freed = saturatingAdd(freed, t.size);
    }
    for (const Manifest::Partial& p : manifest.partial)
        if (!isSelected(p.pid)) deletes.insert(p.pid);
    result.deletes.assign(deletes.begin(), deletes.end());
    result.bytesNeeded = saturatingSub(result.bytesToSend(), freed);

    // 9. Skipped.
    if (settings.entireLibrary) result.skipped = library.skipped;
    result.skipped.insert(result.skipped.end(), missing.begin(), missing.end());

    // 10. Library metadata of every song whose file exists, by pid. The measurement of
    // step 6 stands for the whole plan, so a file is measured once.
    result.library.reserve(present.size());
    for (const LibraryTrack* song : sortedByPid(present)) result.library.push_back(SyncPlan::TrackInfo::from(*song));

    // 11. Covers.
    if (artwork) {
        std::unordered_map<std::string, std::string> coverPaths;
        for (std::size_t i = 0; i < present.size(); ++i) coverPaths.emplace(present[i]->pid, *presentPaths[i]);
        CoverPlan covers =
            planCovers(present, coverPaths, manifest.covers.value_or(std::vector<Manifest::Cover>{}), *artwork);
        result.covers = std::move(covers.covers);
        result.coverDeletes = std::move(covers.deletes);
    }
    return result;
}

CoverPlan planCovers(const std::vector<const LibraryTrack*>& songs,
                     const std::unordered_map<std::string, std::string>& paths,
                     const std::vector<Manifest::Cover>& phoneCovers, ArtworkSource& artwork) {
    // Directories in ascending (byte) order; songs of a directory in input order.
    std::map<std::string, std::vector<const LibraryTrack*>> byDir;
    for (const LibraryTrack* song : songs) {
        const std::string& p = paths.at(song->pid);
        const auto slash = p.rfind('/');
        byDir[slash == std::string::npos ? std::string() : p.substr(0, slash)].push_back(song);
    }
    std::unordered_map<std::string, const Manifest::Cover*> onPhone;
    for (const Manifest::Cover& c : phoneCovers) onPhone.try_emplace(c.key, &c);

    CoverPlan out;
    std::unordered_set<std::string> wanted;
    for (const auto& [dir, members] : byDir) {
        std::vector<const LibraryTrack*> candidates;
        for (const LibraryTrack* song : members) {
            if (!song->hasLibraryArtwork) continue;
            if (artwork.embeddedArt(song->fileURL) == std::optional<bool>(false)) candidates.push_back(song);
        }
        if (candidates.empty()) continue;
        std::stable_sort(candidates.begin(), candidates.end(), [](const LibraryTrack* a, const LibraryTrack* b) {
            return a->discNumber != b->discNumber ? a->discNumber < b->discNumber : a->trackNumber < b->trackNumber;
        });
        std::optional<Bytes> jpeg = artwork.libraryArtwork(*candidates.front());
        if (!jpeg) continue;
        std::string key = Covers::key(dir);
        std::string sha = Covers::sha256Hex(*jpeg);
        wanted.insert(key);
        const auto existing = onPhone.find(key);
        if (existing != onPhone.end() && existing->second->sha256 == sha && existing->second->dir == dir) continue;
        out.covers.push_back(SyncPlan::Cover{std::move(key), dir, std::move(*jpeg), std::move(sha)});
    }
    std::set<std::string> deletes;
    for (const Manifest::Cover& c : phoneCovers)
        if (!wanted.contains(c.key)) deletes.insert(c.key);
    out.deletes.assign(deletes.begin(), deletes.end());
    return out;
}

}  // namespace zorbits::SyncPlanner
