#include "zorbits/planner/sync_planner.h"

#include "zorbits/core/error.h"
#include "zorbits/core/saturating.h"
#include "zorbits/core/text.h"
#include "zorbits/model/covers.h"
#include "zorbits/planner/flat_index.h"
#include "zorbits/planner/path_list.h"
#include "zorbits/planner/prefetch.h"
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

// The pids one planning run looks up (the selection's and the phone's), each numbered once
// with what the run needs to know about it. A pid of 16 upper-case hex digits, the form
// the library and the phone use, is keyed by the number it writes (equal numbers mean
// equal texts); any other text by its characters. Views into the inputs, which outlive
// the run.
class PidTable {
public:
    struct Entry {
        const Manifest::Track* file = nullptr;       // the phone's first complete file of the pid
        const Manifest::Partial* partial = nullptr;  // and its first partial
        bool selected = false;
    };

    explicit PidTable(std::size_t expected) : index_(expected) {
        keys_.reserve(expected);
        entries_.reserve(expected);
    }

    std::uint32_t add(std::string_view pid) {
        const Key key = keyOf(pid);
        const auto [n, added] = index_.add(hashOf(key), key.numeric, [&](std::uint32_t m) { return keys_[m] == key; });
        if (added) {
            keys_.push_back(key);
            entries_.emplace_back();
        }
        return n;
    }

    void prefetch(std::string_view pid) const { index_.prefetch(hashOf(keyOf(pid))); }

    const Entry* find(std::string_view pid) const {
        const Key key = keyOf(pid);
        const auto n = index_.find(hashOf(key), key.numeric, [&](std::uint32_t m) { return keys_[m] == key; });
        return n ? &entries_[*n] : nullptr;
    }

    Entry& operator[](std::uint32_t n) { return entries_[n]; }
    const Entry& operator[](std::uint32_t n) const { return entries_[n]; }
    // The number a pid of the 16-digit form writes.
    std::optional<std::uint64_t> number(std::uint32_t n) const {
        return keys_[n].numeric ? std::optional<std::uint64_t>(keys_[n].number) : std::nullopt;
    }

private:
    struct Key {
        bool numeric = false;
        std::uint64_t number = 0;
        std::string_view text;  // when not numeric
        bool operator==(const Key& o) const {
            return numeric == o.numeric && (numeric ? number == o.number : text == o.text);
        }
    };

    static Key keyOf(std::string_view pid) {
        if (pid.size() == 16) {
            std::uint64_t number = 0;
            bool numeric = true;
            for (const char c : pid) {
                const unsigned digit = c >= '0' && c <= '9' ? static_cast<unsigned>(c - '0')
                                       : c >= 'A' && c <= 'F' ? static_cast<unsigned>(c - 'A' + 10)
                                                              : 16;
                if (digit == 16) {
                    numeric = false;
                    break;
                }
                number = number << 4 | digit;
            }
            if (numeric) return Key{true, number, {}};
        }
        return Key{false, 0, pid};
    }
    static std::uint64_t hashOf(const Key& key) {
        return key.numeric ? key.number : std::hash<std::string_view>{}(key.text);
    }

    FlatIndex index_;
    std::vector<Key> keys_;
    std::vector<Entry> entries_;
};

// Every song of the map, with its key. Following the map's one list of nodes, each node's
// address is a cache miss away from the last; the buckets are an array, and their first
// nodes can be asked for ahead. That walk visits every bucket, so it is for a map with
// few empty ones.
template <class Map, class F>
void forEachTrack(const Map& tracks, const F& f) {
    const std::size_t buckets = tracks.bucket_count();
    if (buckets > 2 * tracks.size() + 64) {
        for (const auto& [pid, track] : tracks) f(pid, track);
        return;
    }
    constexpr std::size_t ahead = 2 * prefetch::ahead;
    for (std::size_t b = 0; b < buckets; ++b) {
        if (b + ahead < buckets) {
            const auto first = tracks.begin(b + ahead);
            if (first != tracks.end(b + ahead)) prefetch::at(&*first);
        }
        for (auto it = tracks.begin(b); it != tracks.end(b); ++it) f(it->first, it->second);
    }
}

// Songs in the order of their records in memory. A hash map hands them out in its hash's
// order, which makes each pass over them a chain of cache misses; in memory order (as a
// rule the order the library was loaded in) the hardware fetches ahead of each pass.
// Nothing in the plan depends on the order of the selected songs.
template <class T>
void byAddress(std::vector<std::pair<const LibraryTrack*, T>>& songs) {
    std::sort(songs.begin(), songs.end(),
              [](const auto& a, const auto& b) { return std::less<const LibraryTrack*>{}(a.first, b.first); });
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

// Song numbers in ascending pid (text) order. Pids of the 16-digit form order like the
// numbers they write, which sort faster than the texts.
std::vector<std::uint32_t> sortedByPid(const std::vector<std::uint32_t>& which,
                                       const std::vector<const LibraryTrack*>& songs,
                                       const std::vector<std::uint32_t>& songPid, const PidTable& pids) {
    std::vector<std::pair<std::uint64_t, std::uint32_t>> keyed;
    keyed.reserve(which.size());
    for (const std::uint32_t i : which) {
        const auto number = pids.number(songPid[i]);
        if (!number) break;
        keyed.emplace_back(*number, i);
    }
    std::vector<std::uint32_t> out;
    out.reserve(which.size());
    if (keyed.size() == which.size()) {
        std::sort(keyed.begin(), keyed.end());
        for (const auto& [number, i] : keyed) out.push_back(i);
    } else {
        out = which;
        std::sort(out.begin(), out.end(), [&](std::uint32_t a, std::uint32_t b) { return songs[a]->pid < songs[b]->pid; });
    }
    return out;
}

// A song's TrackInfo, made where emplace_back constructs it: the conversion's result
// initializes the element itself, with no temporary to move and destroy.
struct TrackInfoOf {
    const LibraryTrack& track;
    operator SyncPlan::TrackInfo() const { return SyncPlan::TrackInfo::from(track); }
};

// 1. Chosen playlists, in library order.
std::vector<const LibraryPlaylist*> chosenPlaylists(const MusicLibrary& library, const SyncSettings& settings) {
    std::vector<const LibraryPlaylist*> chosen;
    for (const LibraryPlaylist& playlist : library.playlists) {
        if (settings.entireLibrary ||
            std::find(settings.playlistIds.begin(), settings.playlistIds.end(), playlist.pid) != settings.playlistIds.end())
            chosen.push_back(&playlist);
    }
    return chosen;
}

// The selected songs in the order of their records in memory (see byAddress), each with
// the number of its pid in the run's table.
struct Selection {
    std::vector<const LibraryTrack*> songs;
    std::vector<std::uint32_t> songPid;
};

// 2. Selected songs, with the entry of each song's pid. With the entire library every key
// of the snapshot's map is selected; otherwise the pid of each chosen song.
Selection selectedSongs(const MusicLibrary& library, const SyncSettings& settings, PidTable& pids) {
    Selection out;
    if (settings.entireLibrary) {
        std::vector<std::pair<const LibraryTrack*, const std::string*>> keyed;
        keyed.reserve(library.tracks.size());
        forEachTrack(library.tracks, [&](const std::string& pid, const LibraryTrack& track) { keyed.emplace_back(&track, &pid); });
        byAddress(keyed);
        out.songs.reserve(keyed.size());
        out.songPid.reserve(keyed.size());
        constexpr std::size_t ahead = prefetch::ahead;
        for (std::size_t i = 0; i < keyed.size(); ++i) {
            if (i + 2 * ahead < keyed.size()) {
                prefetch::at(keyed[i + 2 * ahead].second->data());
                prefetch::at(keyed[i + 2 * ahead].first->pid.data());
            }
            if (i + ahead < keyed.size()) pids.prefetch(*keyed[i + ahead].second);
            const auto& [track, key] = keyed[i];
            const std::uint32_t n = pids.add(*key);
            pids[n].selected = true;
            out.songs.push_back(track);
            out.songPid.push_back(track->pid == *key ? n : pids.add(track->pid));
        }
        return out;
    }
    std::vector<std::pair<const LibraryTrack*, std::uint32_t>> chosenSongs;
    for (const std::string& pid : library.selectedPids(settings)) {
        const auto it = library.tracks.find(pid);
        if (it == library.tracks.end()) continue;
        const std::uint32_t n = pids.add(it->second.pid);
        if (pids[n].selected) continue;
        pids[n].selected = true;
        chosenSongs.emplace_back(&it->second, n);
    }
    byAddress(chosenSongs);
    out.songs.reserve(chosenSongs.size());
    out.songPid.reserve(chosenSongs.size());
    for (const auto& [track, n] : chosenSongs) {
        out.songs.push_back(track);
        out.songPid.push_back(n);
    }
    return out;
}

// The numbers of the phone's entries' pids, entry by entry.
struct Inventory {
    std::vector<std::uint32_t> filePid, partialPid;
};

// 5. Phone inventory; the first entry of a pid listed twice wins.
Inventory phoneInventory(const Manifest& manifest, PidTable& pids) {
    Inventory out;
    out.filePid.reserve(manifest.tracks.size());
    out.partialPid.reserve(manifest.partial.size());
    for (std::size_t j = 0; j < manifest.tracks.size(); ++j) {
        if (j + prefetch::ahead < manifest.tracks.size()) pids.prefetch(manifest.tracks[j + prefetch::ahead].pid);
        out.filePid.push_back(pids.add(manifest.tracks[j].pid));
        if (!pids[out.filePid.back()].file) pids[out.filePid.back()].file = &manifest.tracks[j];
    }
    for (std::size_t j = 0; j < manifest.partial.size(); ++j) {
        if (j + prefetch::ahead < manifest.partial.size()) pids.prefetch(manifest.partial[j + prefetch::ahead].pid);
        out.partialPid.push_back(pids.add(manifest.partial[j].pid));
        if (!pids[out.partialPid.back()].partial) pids[out.partialPid.back()].partial = &manifest.partial[j];
    }
    return out;
}

// What deciding a song reads, gathered in song order.
struct Song {
    const LibraryTrack* track;
    std::string_view path;
    const Manifest::Track* file;
    const Manifest::Partial* partial;
};

// Each song with its path and the phone's entries of its pid, and the songs' numbers in
// ascending path order (code-point order of NFC texts).
struct PathOrder {
    std::vector<Song> work;
    std::vector<std::uint32_t> ordered;
};

PathOrder inPathOrder(const Selection& selection, const TrackPaths::PathList& paths, const PidTable& pids) {
    const auto& songs = selection.songs;
    PathOrder out;
    out.work.reserve(songs.size());
    for (std::size_t i = 0; i < songs.size(); ++i) {
        if (i + prefetch::ahead < songs.size()) prefetch::at(&pids[selection.songPid[i + prefetch::ahead]]);
        const PidTable::Entry& phone = pids[selection.songPid[i]];
        out.work.push_back(Song{songs[i], paths[i], phone.file, phone.partial});
    }
    // Sort keys: the path itself, or its NFC form when it is not plain ASCII.
    struct Keyed {
        std::string_view key;
        std::uint32_t song;
    };
    std::vector<std::string> normalized;
    normalized.reserve(songs.size());  // never reallocates: keys point into it
    std::vector<Keyed> keyed;
    keyed.reserve(songs.size());
    for (std::size_t i = 0; i < songs.size(); ++i) {
        std::string_view key = paths[i];
        if (!isAscii(key)) key = normalized.emplace_back(nfc(key));
        keyed.push_back({key, static_cast<std::uint32_t>(i)});
    }
    std::sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
        const int c = a.key.compare(b.key);
        // Canonically equivalent paths compare equal; the pid keeps the order repeatable.
        return c != 0 ? c < 0 : songs[a.song]->pid < songs[b.song]->pid;
    });
    out.ordered.reserve(keyed.size());
    for (const Keyed& k : keyed) out.ordered.push_back(k.song);
    return out;
}

// What deciding every song found.
struct Decisions {
    struct Upload {
        std::uint32_t song;
        std::int64_t size, modified, resumeFrom;
    };
    std::vector<Upload> uploads;         // in path order
    std::vector<std::uint32_t> present;  // songs whose file exists, in path order
    std::vector<SkippedTrack> missing;
    std::int64_t unchanged = 0;
    std::int64_t freed = 0;  // by replaced files
};

// 6. Decide each song in path order: unchanged, or an upload (resumed where the phone's
// partial matches), or missing. In path order the songs' records and the phone's entries
// are scattered: each is asked for well ahead, and then what it points to.
Decisions decide(const PathOrder& order, const FileInfoFunction& fileInfo, std::stop_token stop) {
    const auto& work = order.work;
    const auto& ordered = order.ordered;
    const auto prefetchSong = [&](std::size_t k) {
        constexpr std::size_t ahead = prefetch::ahead;
        if (k + 3 * ahead < ordered.size()) prefetch::at(&work[ordered[k + 3 * ahead]]);
        if (k + 2 * ahead < ordered.size()) {
            const Song& w = work[ordered[k + 2 * ahead]];
            prefetch::at(&w.track->fileURL);
            prefetch::span(w.path.data(), w.path.data() + w.path.size());
            if (w.file) prefetch::object(*w.file);
            if (w.partial) prefetch::object(*w.partial);
        }
        if (k + ahead < ordered.size()) {
            const Song& w = work[ordered[k + ahead]];
            const std::string& file = w.track->fileURL.native();
            prefetch::span(file.data(), file.data() + file.size());
            if (w.file) prefetch::span(w.file->path.data(), w.file->path.data() + w.file->path.size());
            if (w.partial) prefetch::at(w.partial->path.data());
        }
    };

    Decisions out;
    out.present.reserve(ordered.size());
    for (std::size_t k = 0; k < ordered.size(); ++k) {
        // Each song asks the disk for its file: a stop is looked at between batches.
        if (k % 1024 == 0 && stop.stop_requested()) throw Cancelled();
        prefetchSong(k);
        const std::uint32_t i = ordered[k];
        const LibraryTrack& song = *work[i].track;
        const std::optional<FileInfo> info = fileInfo(song.fileURL);
        if (!info) {
            out.missing.push_back(SkippedTrack{song.title, SkipReason::fileMissing});
            continue;
        }
        out.present.push_back(i);
        const std::string_view path = work[i].path;
        if (work[i].file) {
            const Manifest::Track& p = *work[i].file;
            if (p.size == info->size && p.sourceModified == info->modified && p.path == path) {
                ++out.unchanged;
                continue;
            }
            out.freed = saturatingAdd(out.freed, p.size);
        }
        std::int64_t resumeFrom = 0;
        if (work[i].partial) {
            const Manifest::Partial& q = *work[i].partial;
            // A phone's count outside [0, size) resumes nothing.
            if (q.path == path && q.size == info->size && q.sourceModified == info->modified && q.received >= 0 &&
                q.received < q.size)
                resumeFrom = q.received;
        }
        out.uploads.push_back(Decisions::Upload{i, info->size, info->modified, resumeFrom});
    }
    return out;
}

// 7. Deletes: phone pids no longer selected, once each, ascending.
// 8. Bytes: every complete file of a deleted pid is freed (a pid listed twice counts
// twice); a track entry's pid is deleted exactly when it is not selected. Returns the
// deletes; adds the bytes to `freed`.
std::vector<std::string> phoneDeletes(const Manifest& manifest, const Inventory& inventory, const PidTable& pids,
                                      std::int64_t& freed) {
    std::vector<std::string_view> deletes;
    for (std::size_t j = 0; j < manifest.tracks.size(); ++j) {
        if (pids[inventory.filePid[j]].selected) continue;
        deletes.push_back(manifest.tracks[j].pid);
        freed = saturatingAdd(freed, manifest.tracks[j].size);
    }
    for (std::size_t j = 0; j < manifest.partial.size(); ++j)
        if (!pids[inventory.partialPid[j]].selected) deletes.push_back(manifest.partial[j].pid);
    std::sort(deletes.begin(), deletes.end());
    deletes.erase(std::unique(deletes.begin(), deletes.end()), deletes.end());
    return {deletes.begin(), deletes.end()};
}

}  // namespace

std::optional<FileInfo> diskFileInfo(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return std::nullopt;
    return FileInfo{static_cast<std::int64_t>(st.st_size), floorSeconds(st.st_mtim)};
}

SyncPlan plan(const MusicLibrary& library, const SyncSettings& settings, const Manifest& manifest,
              const FileInfoFunction& fileInfo, ArtworkSource* artwork, std::stop_token stop) {
    SyncPlan result;
    const std::vector<const LibraryPlaylist*> chosen = chosenPlaylists(library, settings);  // 1

    PidTable pids(library.tracks.size() + manifest.tracks.size() + manifest.partial.size());
    const Selection selection = selectedSongs(library, settings, pids);  // 2
    const auto& songs = selection.songs;

    // 3. Playlists for the phone.
    result.playlists = phonePlaylists(chosen, [&](const std::string& pid) {
        const PidTable::Entry* entry = pids.find(pid);
        return entry && entry->selected;
    });

    // 4. Paths of every selected song.
    const TrackPaths::PathList paths = TrackPaths::assignList(songs);
    const Inventory inventory = phoneInventory(manifest, pids);  // 5

    // 6. Each song decided, in path order.
    const PathOrder order = inPathOrder(selection, paths, pids);
    Decisions decided = decide(order, fileInfo, stop);
    result.unchanged = decided.unchanged;
    // Each upload carries a copy of its song: made once, into a list of the right size.
    result.uploads.reserve(decided.uploads.size());
    for (const Decisions::Upload& u : decided.uploads)
        result.uploads.push_back(SyncPlan::Upload{*order.work[u.song].track, std::string(order.work[u.song].path),
                                                  u.size, u.modified, u.resumeFrom});

    // 7 and 8. Deletes and the bytes they free.
    std::int64_t freed = decided.freed;
    result.deletes = phoneDeletes(manifest, inventory, pids, freed);
    result.bytesNeeded = saturatingSub(result.bytesToSend(), freed);

    // 9. Skipped.
    if (settings.entireLibrary) result.skipped = library.skipped;
    result.skipped.insert(result.skipped.end(), decided.missing.begin(), decided.missing.end());

    // 10. Library metadata of every song whose file exists, by pid. The measurement of
    // step 6 stands for the whole plan, so a file is measured once.
    result.library.reserve(decided.present.size());
    for (const std::uint32_t i : sortedByPid(decided.present, songs, selection.songPid, pids))
        result.library.emplace_back(TrackInfoOf{*songs[i]});

    // 11. Covers.
    if (stop.stop_requested()) throw Cancelled();
    if (artwork) {
        std::vector<const LibraryTrack*> presentSongs;
        std::unordered_map<std::string, std::string> coverPaths;
        for (const std::uint32_t i : decided.present) {
            presentSongs.push_back(songs[i]);
            coverPaths.emplace(songs[i]->pid, std::string(paths[i]));
        }
        CoverPlan covers =
            planCovers(presentSongs, coverPaths, manifest.covers.value_or(std::vector<Manifest::Cover>{}), *artwork);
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
