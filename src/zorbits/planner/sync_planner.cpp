#include "zorbits/planner/sync_planner.h"

#include "zorbits/core/error.h"
#include "zorbits/core/saturating.h"
#include "zorbits/core/text.h"
#include "zorbits/model/covers.h"
#include "zorbits/planner/flat_index.h"
#include "zorbits/planner/for_each_track.h"
#include "zorbits/planner/path_list.h"
#include "zorbits/planner/prefetch.h"
#include "zorbits/planner/sort_by_number.h"
#include "zorbits/planner/track_paths.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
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

    // What the table keys a pid by, worked out once where a loop both asks for its slot
    // ahead and then adds it.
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
            const auto high = hexDigits(pid.data()), low = hexDigits(pid.data() + 8);
            if (high && low) return Key{true, *high << 32 | *low, {}};
        }
        return Key{false, 0, pid};
    }

    std::uint32_t add(std::string_view pid) { return add(keyOf(pid)); }
    std::uint32_t add(const Key& key) {
        const auto [n, added] = index_.add(hashOf(key), key.numeric, [&](std::uint32_t m) { return keys_[m] == key; });
        if (added) {
            keys_.push_back(key);
            entries_.emplace_back();
        }
        return n;
    }

    void prefetch(std::string_view pid) const { prefetch(keyOf(pid)); }
    void prefetch(const Key& key) const { index_.prefetch(hashOf(key)); }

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
    // The number eight upper-case hex digits write, when they are that. Every pid of a
    // planning run is read once or twice, so the eight bytes are taken as one word and
    // worked on all at once (each byte in its own lane: no sum below carries into the
    // next byte, as every byte is below 0x80 and every addend is).
    static std::optional<std::uint64_t> hexDigits(const char* text) {
        static_assert(std::endian::native == std::endian::little, "the first digit is the lowest byte");
        constexpr std::uint64_t lanes = 0x0101010101010101ULL, top = 0x80 * lanes;
        std::uint64_t x;
        std::memcpy(&x, text, 8);
        if (x & top) return std::nullopt;
        const std::uint64_t digit = (x + 0x50 * lanes) & ~(x + 0x46 * lanes) & top;   // '0' <= byte <= '9'
        const std::uint64_t letter = (x + 0x3f * lanes) & ~(x + 0x39 * lanes) & top;  // 'A' <= byte <= 'F'
        if ((digit | letter) != top) return std::nullopt;
        // Each byte's value (the low nibble, and 9 more for a letter), then neighbours
        // joined: bytes into pairs, pairs into fours, fours into the whole, first digit
        // highest.
        std::uint64_t v = (x & 0x0f * lanes) + (letter >> 7) * 9;
        v = ((v << 4) | (v >> 8)) & 0x00ff00ff00ff00ffULL;
        v = ((v << 8) | (v >> 16)) & 0x0000ffff0000ffffULL;
        return ((v << 16) | (v >> 32)) & 0xffffffffULL;
    }
    static std::uint64_t hashOf(const Key& key) {
        return key.numeric ? key.number : std::hash<std::string_view>{}(key.text);
    }

    FlatIndex index_;
    std::vector<Key> keys_;
    std::vector<Entry> entries_;
};

// Songs in the order of their records in memory. A hash map hands them out in its hash's
// order, which makes each pass over them a chain of cache misses; in memory order (as a
// rule the order the library was loaded in) the hardware fetches ahead of each pass.
// Nothing in the plan depends on the order of the selected songs.
template <class T>
void byAddress(std::vector<std::pair<const LibraryTrack*, T>>& songs) {
    const std::vector<std::uint32_t> order =
        orderByNumber(songs.size(), [&](std::size_t i) { return reinterpret_cast<std::uintptr_t>(songs[i].first); });
    std::vector<std::pair<const LibraryTrack*, T>> sorted;
    sorted.reserve(songs.size());
    for (const std::uint32_t i : order) sorted.push_back(songs[i]);
    songs.swap(sorted);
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
        sortByNumber(keyed);  // equal numbers (songs listed twice) stay in song order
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

// Asks the kernel to back the whole 2 MB pages inside a freshly reserved vector's buffer
// with huge pages. The metadata list of a large library is tens of megabytes, which the
// allocator maps anew for every plan: page by page that is ten thousand faults, as costly
// as filling it. A hint; without transparent huge pages it does nothing.
template <class T>
void adviseHugePages(const std::vector<T>& v) {
    constexpr std::uintptr_t huge = std::uintptr_t{2} << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(v.data());
    const std::uintptr_t end = begin + v.capacity() * sizeof(T);
    const std::uintptr_t first = (begin + huge - 1) & ~(huge - 1), last = end & ~(huge - 1);
    if (first < last) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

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
        std::array<PidTable::Key, ahead> ring;  // ring[j % ahead] is song j's key
        for (std::size_t j = 0; j < ahead && j < keyed.size(); ++j) ring[j] = PidTable::keyOf(*keyed[j].second);
        for (std::size_t i = 0; i < keyed.size(); ++i) {
            // The strings that hold the key and the song's pid (in the map's node), then
            // their texts, then the table's slot for the key.
            if (i + 3 * ahead < keyed.size()) {
                prefetch::at(keyed[i + 3 * ahead].second);
                prefetch::at(&keyed[i + 3 * ahead].first->pid);
            }
            if (i + 2 * ahead < keyed.size()) {
                prefetch::at(keyed[i + 2 * ahead].second->data());
                prefetch::at(keyed[i + 2 * ahead].first->pid.data());
            }
            // The keys of the next `ahead` songs, each worked out once.
            const PidTable::Key own = ring[i % ahead];
            if (i + ahead < keyed.size()) {
                ring[i % ahead] = PidTable::keyOf(*keyed[i + ahead].second);
                pids.prefetch(ring[i % ahead]);
            }
            const auto& [track, key] = keyed[i];
            const std::uint32_t n = pids.add(own);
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

// The numbers of the entries' pids, in the order of the entries; `entries` is the
// manifest's list of tracks or of partials.
template <class Entries>
std::vector<std::uint32_t> entryPids(const Entries& entries, PidTable& pids) {
    std::vector<std::uint32_t> out;
    out.reserve(entries.size());
    for (std::size_t j = 0; j < entries.size(); ++j) {
        if (j + prefetch::ahead < entries.size()) pids.prefetch(entries[j + prefetch::ahead].pid);
        out.push_back(pids.add(entries[j].pid));
    }
    return out;
}

// Points each pid's entry in the table at the first of `entries` with that pid, through
// `field` (the table's pointer to a track or to a partial). The manifest's order is not
// the table's, so each table entry is asked for ahead.
template <class Entries, class Field>
void pointAtFirst(const Entries& entries, const std::vector<std::uint32_t>& numbers, PidTable& pids, Field field) {
    for (std::size_t j = 0; j < entries.size(); ++j) {
        if (j + prefetch::ahead < entries.size()) prefetch::at(&pids[numbers[j + prefetch::ahead]]);
        auto& pointer = pids[numbers[j]].*field;
        if (!pointer) pointer = &entries[j];
    }
}

// 5. Phone inventory; the first entry of a pid listed twice wins.
Inventory phoneInventory(const Manifest& manifest, PidTable& pids) {
    Inventory out{entryPids(manifest.tracks, pids), entryPids(manifest.partial, pids)};
    pointAtFirst(manifest.tracks, out.filePid, pids, &PidTable::Entry::file);
    pointAtFirst(manifest.partial, out.partialPid, pids, &PidTable::Entry::partial);
    return out;
}

// Sorts song numbers into ascending path order (code-point order of NFC texts); songs
// whose paths are canonically equivalent go by pid, so that the order is repeatable.
void sortByPath(std::vector<std::uint32_t>& which, const Selection& selection, const TrackPaths::PathList& paths) {
    // Sort keys: the path itself, or its NFC form when it is not plain ASCII.
    struct Keyed {
        std::string_view key;
        std::uint32_t song;
    };
    std::vector<std::string> normalized;
    normalized.reserve(which.size());  // never reallocates: keys point into it
    std::vector<Keyed> keyed;
    keyed.reserve(which.size());
    for (const std::uint32_t i : which) {
        std::string_view key = paths[i];
        if (!isAscii(key)) key = normalized.emplace_back(nfc(key));
        keyed.push_back({key, i});
    }
    const auto& songs = selection.songs;
    std::sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
        const int c = a.key.compare(b.key);
        return c != 0 ? c < 0 : songs[a.song]->pid < songs[b.song]->pid;
    });
    for (std::size_t k = 0; k < keyed.size(); ++k) which[k] = keyed[k].song;
}

// What deciding every song found, each list in song (memory) order.
struct Decisions {
    struct Upload {
        std::uint32_t song;
        std::int64_t size, modified, resumeFrom;
    };
    std::vector<Upload> uploads;
    std::vector<std::uint32_t> present;  // songs whose file exists
    std::vector<std::uint32_t> missing;  // and those whose file does not
    std::int64_t unchanged = 0;
};

// 6. Decide each song: unchanged, or an upload (resumed where the phone's partial
// matches), or missing. The songs go in the order of their records in memory, as every
// pass over all of them does; only the few that are uploaded or missing are put in path
// order afterwards. The phone's entries are scattered: each is asked for ahead, and then
// what it points to.
Decisions decide(const Selection& selection, const TrackPaths::PathList& paths, const PidTable& pids,
                 const FileInfoFunction& fileInfo, std::stop_token stop) {
    const auto& songs = selection.songs;
    // Three steps ahead: the song's entry, then the phone's records it points to, then the
    // paths those hold (compared with the song's own).
    const auto prefetchSong = [&](std::size_t i) {
        constexpr std::size_t ahead = prefetch::ahead;
        if (i + 3 * ahead < songs.size()) prefetch::at(&pids[selection.songPid[i + 3 * ahead]]);
        if (i + 2 * ahead < songs.size()) {
            const PidTable::Entry& phone = pids[selection.songPid[i + 2 * ahead]];
            if (phone.file) prefetch::object(*phone.file);
            if (phone.partial) prefetch::object(*phone.partial);
        }
        if (i + ahead < songs.size()) {
            const PidTable::Entry& phone = pids[selection.songPid[i + ahead]];
            if (phone.file) prefetch::at(phone.file->path.data());
            if (phone.partial) prefetch::at(phone.partial->path.data());
            prefetch::at(songs[i + ahead]->fileURL.data());
        }
    };

    Decisions out;
    out.present.reserve(songs.size());
    for (std::size_t i = 0; i < songs.size(); ++i) {
        // Each song asks the disk for its file: a stop is looked at between batches.
        if (i % 1024 == 0 && stop.stop_requested()) throw Cancelled();
        prefetchSong(i);
        const auto n = static_cast<std::uint32_t>(i);
        const std::optional<FileInfo> info = songs[i]->scannedFile ? songs[i]->scannedFile : fileInfo(songs[i]->fileURL);
        if (!info) {
            out.missing.push_back(n);
            continue;
        }
        out.present.push_back(n);
        const std::string_view path = paths[i];
        const PidTable::Entry& phone = pids[selection.songPid[i]];
        if (phone.file) {
            const Manifest::Track& p = *phone.file;
            if (p.size == info->size && p.sourceModified == info->modified && p.path == path) {
                ++out.unchanged;
                continue;
            }
        }
        std::int64_t resumeFrom = 0;
        if (phone.partial) {
            const Manifest::Partial& q = *phone.partial;
            // A phone's count outside [0, size) resumes nothing.
            if (q.path == path && q.size == info->size && q.sourceModified == info->modified && q.received >= 0 &&
                q.received < q.size)
                resumeFrom = q.received;
        }
        out.uploads.push_back(Decisions::Upload{n, info->size, info->modified, resumeFrom});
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

    // 6. Each song decided; the uploads go in path order.
    Decisions decided = decide(selection, paths, pids, fileInfo, stop);
    result.unchanged = decided.unchanged;
    std::vector<std::uint32_t> uploadOrder;
    uploadOrder.reserve(decided.uploads.size());
    for (std::uint32_t u = 0; u < decided.uploads.size(); ++u) uploadOrder.push_back(decided.uploads[u].song);
    sortByPath(uploadOrder, selection, paths);
    std::vector<std::uint32_t> uploadOf(songs.size());
    for (std::uint32_t u = 0; u < decided.uploads.size(); ++u) uploadOf[decided.uploads[u].song] = u;
    // Each upload carries a copy of its song: made once, into a list of the right size.
    // A replaced file frees its bytes (summed in path order, as the phone's sizes may be
    // anything and the sum saturates).
    std::int64_t freed = 0;
    result.uploads.reserve(decided.uploads.size());
    for (const std::uint32_t i : uploadOrder) {
        const Decisions::Upload& u = decided.uploads[uploadOf[i]];
        if (const Manifest::Track* replaced = pids[selection.songPid[i]].file) freed = saturatingAdd(freed, replaced->size);
        result.uploads.push_back(SyncPlan::Upload{*songs[i], std::string(paths[i]), u.size, u.modified, u.resumeFrom});
    }

    // 7 and 8. Deletes and the bytes they free.
    result.deletes = phoneDeletes(manifest, inventory, pids, freed);
    result.bytesNeeded = saturatingSub(result.bytesToSend(), freed);

    // 9. Skipped.
    if (settings.entireLibrary) result.skipped = library.skipped;
    sortByPath(decided.missing, selection, paths);
    for (const std::uint32_t i : decided.missing)
        result.skipped.push_back(SkippedTrack{songs[i]->title, SkipReason::fileMissing});

    // 10. Library metadata of every song whose file exists, by pid. The measurement of
    // step 6 stands for the whole plan, so a file is measured once.
    result.library.reserve(decided.present.size());
    adviseHugePages(result.library);
    for (const std::uint32_t i : sortedByPid(decided.present, songs, selection.songPid, pids))
        result.library.emplace_back(TrackInfoOf{*songs[i]});

    // 11. Covers.
    if (stop.stop_requested()) throw Cancelled();
    if (artwork) {
        // planCovers keeps the songs of a directory in the order given: path order.
        sortByPath(decided.present, selection, paths);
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
