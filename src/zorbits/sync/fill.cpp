#include "zorbits/sync/fill.h"

#include "zorbits/core/bytecount.h"
#include "zorbits/core/saturating.h"
#include "zorbits/core/text.h"
#include "zorbits/planner/track_paths.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>

namespace zorbits::Fill {
namespace {

constexpr std::uint64_t kTop = std::uint64_t{1} << 63;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// A signed value as an unsigned one of the same order.
std::uint64_t ordered(std::int64_t v) { return static_cast<std::uint64_t>(v) ^ kTop; }

std::uint64_t fnv1a(std::string_view text, std::uint64_t h = 0xcbf29ce484222325ULL) {
    for (const char c : text) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
    return h;
}

// splitmix64's finalizer: every bit of the input moves every bit of the output.
std::uint64_t mixed(std::uint64_t x) {
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// The number a pid of 16 hex digits writes (so that the order of pids is kept), else a
// hash of its text.
std::uint64_t pidNumber(std::string_view pid) {
    if (isPid(pid)) {
        std::uint64_t n = 0;
        for (const char c : pid) n = n << 4 | static_cast<std::uint64_t>(c <= '9' ? c - '0' : c - 'A' + 10);
        return n;
    }
    return fnv1a(pid);
}

struct Candidate {
    std::uint64_t k1 = 0, k2 = 0, k3 = 0;  // the order: ascending
    const LibraryTrack* track = nullptr;
    std::int64_t bytes = 0;
    bool onPhone = false;
    bool quality = true;  // passes the rating and played filters
};

void keyFor(Candidate& c, FillOrder order, std::uint64_t seed) {
    const TrackMetadata& m = c.track->meta;
    const std::uint64_t pid = pidNumber(c.track->pid);
    switch (order) {
        case FillOrder::highestRated:
            c.k1 = kMax - ordered(std::clamp<std::int64_t>(m.rating, 0, 100));
            c.k2 = kMax - ordered(m.playCount);
            c.k3 = pid;
            break;
        case FillOrder::mostPlayed:
            c.k1 = kMax - ordered(m.playCount);
            c.k2 = kMax - ordered(m.lastPlayed);
            c.k3 = pid;
            break;
        case FillOrder::recentlyAdded:
            c.k1 = kMax - ordered(m.dateAdded);
            c.k2 = 0;
            c.k3 = pid;
            break;
        case FillOrder::longestUnplayed:
            // Never played (0) first, then the longest ago; among equals the longest in the library.
            c.k1 = ordered(m.lastPlayed);
            c.k2 = ordered(m.dateAdded);
            c.k3 = pid;
            break;
        case FillOrder::shuffle:
            c.k1 = mixed(pid ^ seed);
            c.k2 = 0;
            c.k3 = pid;
            break;
    }
}

// Case-blind membership in a short list of names, each text lower-cased once however
// many songs carry it.
class NameFilter {
public:
    explicit NameFilter(const std::vector<std::string>& names) {
        for (const std::string& n : names) names_.insert(lowercased(n));
    }
    bool empty() const { return names_.empty(); }
    bool contains(const std::string& text) {
        if (names_.empty() || text.empty()) return false;
        const auto [it, added] = seen_.try_emplace(text, false);
        if (added) it->second = names_.contains(lowercased(text));
        return it->second;
    }

private:
    std::unordered_set<std::string> names_;
    std::unordered_map<std::string, bool> seen_;
};

// A group the fill takes whole: one song, or with whole albums one album.
struct Unit {
    std::vector<std::uint32_t> members;  // candidates, in rank order
    std::int64_t bytes = 0;
    bool onPhone = false;
    bool quality = false;
    std::int64_t rank = 0;
};

std::string albumKey(const LibraryTrack& t) {
    std::string key = t.listedArtist();
    key += '\x1f';
    key += t.album;
    return key;
}

}  // namespace

std::string_view orderName(FillOrder order) {
    switch (order) {
        case FillOrder::highestRated: return "highest-rated";
        case FillOrder::mostPlayed: return "most-played";
        case FillOrder::recentlyAdded: return "recently-added";
        case FillOrder::longestUnplayed: return "rotation";
        case FillOrder::shuffle: return "shuffle";
    }
    return "highest-rated";
}

std::optional<FillOrder> parseOrder(std::string_view name) {
    for (const FillOrder o : {FillOrder::highestRated, FillOrder::mostPlayed, FillOrder::recentlyAdded,
                              FillOrder::longestUnplayed, FillOrder::shuffle})
        if (orderName(o) == name) return o;
    return std::nullopt;
}

std::string_view orderText(FillOrder order) {
    switch (order) {
        case FillOrder::highestRated: return "highest rated";
        case FillOrder::mostPlayed: return "most played";
        case FillOrder::recentlyAdded: return "recently added";
        case FillOrder::longestUnplayed: return "not played for the longest";
        case FillOrder::shuffle: return "shuffle";
    }
    return "highest rated";
}

SongSize fileSize(FileInfoFunction fileInfo) {
    return [fileInfo = std::move(fileInfo)](const LibraryTrack& track) -> std::optional<std::int64_t> {
        if (track.scannedFile) return track.scannedFile->size;
        if (const std::optional<FileInfo> info = fileInfo(track.fileURL)) return info->size;
        return std::nullopt;
    };
}

std::int64_t Choice::taken() const {
    return static_cast<std::int64_t>(std::count_if(
        songs.begin(), songs.end(), [](const Song& s) { return s.action != Song::Action::drop; }));
}

std::vector<std::string> Choice::takenPids() const {
    std::vector<std::string> out;
    for (const Song& s : songs)
        if (s.action != Song::Action::drop) out.push_back(s.pid);
    return out;
}

std::string Choice::summary() const {
    const std::int64_t n = taken();
    return fmt::format("Filled {} with {} song{} ({})", byteCount(bytes), n, n == 1 ? "" : "s", orderText(order));
}

Choice choose(const Inputs& in, const FillSettings& settings, const SongSize& size) {
    Choice out;
    out.order = settings.order;
    out.room = std::max<std::int64_t>(
        saturatingSub(saturatingSub(in.freeBytes, in.reserve), in.selection.bytesNeeded), 0);
    out.target = settings.upTo ? std::min(std::max<std::int64_t>(*settings.upTo, 0), out.room)
                               : std::max<std::int64_t>(saturatingSub(out.room, std::max<std::int64_t>(settings.leaveFree, 0)), 0);

    // What the selection sends, and what the phone holds (the first complete file of a pid).
    std::unordered_set<std::string_view> selected;
    selected.reserve(in.selection.library.size());
    for (const SyncPlan::TrackInfo& info : in.selection.library) selected.insert(info.pid);
    std::unordered_set<std::string_view> onPhone;
    onPhone.reserve(in.manifest.tracks.size());
    for (const Manifest::Track& t : in.manifest.tracks) onPhone.insert(t.pid);
    const auto deleted = [&](const std::string& pid) {
        return std::binary_search(in.selection.deletes.begin(), in.selection.deletes.end(), pid);
    };

    NameFilter genres(settings.leaveOutGenres), artists(settings.leaveOutArtists);
    const std::uint64_t seed = mixed(fnv1a(in.phoneId) ^ mixed(settings.seed));
    const std::string orderWords(orderText(settings.order));

    std::vector<Candidate> candidates;
    candidates.reserve(in.library.tracks.size() > selected.size() ? in.library.tracks.size() - selected.size() : 0);
    std::vector<Song> dropped;  // unranked drops of the phone's songs
    const auto drop = [&](const LibraryTrack& t, std::int64_t bytes, std::string reason) {
        dropped.push_back(Song{t.pid, t.title, t.listedArtist(), Song::Action::drop, 0, bytes, std::move(reason)});
    };
    for (const auto& [pid, track] : in.library.tracks) {
        if (selected.contains(pid)) continue;
        const bool phone = onPhone.contains(pid);
        // A song the phone keeps for the selection (its file missing here) is not the fill's.
        if (phone && !deleted(pid)) continue;
        const std::optional<std::int64_t> bytes = size(track);
        if (!bytes || *bytes < 0) {
            if (phone) drop(track, 0, "its file can't be sent from this computer now");
            continue;
        }
        if (artists.contains(track.artist) || artists.contains(track.albumArtist)) {
            if (phone) drop(track, *bytes, "left out: artist " + track.listedArtist());
            continue;
        }
        if (genres.contains(track.meta.genre)) {
            if (phone) drop(track, *bytes, "left out: genre " + track.meta.genre.str());
            continue;
        }
        Candidate c;
        c.track = &track;
        c.bytes = *bytes;
        c.onPhone = phone;
        c.quality = track.meta.rating >= settings.minRating && (!settings.playedOnly || track.meta.playCount > 0);
        if (!c.quality && !settings.wholeAlbums) {
            if (phone)
                drop(track, *bytes,
                     track.meta.rating < settings.minRating
                         ? fmt::format("left out: rated below {}", settings.minRating)
                         : std::string("left out: never played"));
            continue;
        }
        keyFor(c, settings.order, seed);
        candidates.push_back(c);
    }
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.k1 != b.k1) return a.k1 < b.k1;
        if (a.k2 != b.k2) return a.k2 < b.k2;
        if (a.k3 != b.k3) return a.k3 < b.k3;
        return a.track->pid < b.track->pid;
    });

    // The units in the order of their best song.
    std::vector<Unit> units;
    if (settings.wholeAlbums) {
        std::unordered_map<std::string, std::uint32_t> byAlbum;
        for (std::uint32_t i = 0; i < candidates.size(); ++i) {
            const LibraryTrack& t = *candidates[i].track;
            std::uint32_t u;
            if (t.album.empty()) {
                u = static_cast<std::uint32_t>(units.size());
                units.emplace_back();
            } else {
                const auto [it, added] = byAlbum.try_emplace(albumKey(t), static_cast<std::uint32_t>(units.size()));
                if (added) units.emplace_back();
                u = it->second;
            }
            Unit& unit = units[u];
            unit.members.push_back(i);
            unit.bytes = saturatingAdd(unit.bytes, candidates[i].bytes);
            unit.onPhone = unit.onPhone || candidates[i].onPhone;
            unit.quality = unit.quality || candidates[i].quality;
        }
        // An album none of whose songs passes the rating and played filters is left out.
        std::vector<Unit> kept;
        for (Unit& unit : units) {
            if (unit.quality) {
                kept.push_back(std::move(unit));
                continue;
            }
            for (const std::uint32_t i : unit.members)
                if (candidates[i].onPhone)
                    drop(*candidates[i].track, candidates[i].bytes,
                         settings.minRating > 0 ? fmt::format("left out: no song of its album rated {} or more", settings.minRating)
                                                : std::string("left out: no song of its album played"));
        }
        units = std::move(kept);
    } else {
        units.resize(candidates.size());
        for (std::uint32_t i = 0; i < candidates.size(); ++i)
            units[i] = Unit{{i}, candidates[i].bytes, candidates[i].onPhone, true, 0};
    }
    out.candidates = static_cast<std::int64_t>(units.size());

    // 1. Everything whose running total is within the target; 2. the phone's own within the
    // margin past it while they fit; 3. others within the margin that fit in what is left.
    enum class Fate { none, within, margin, fits };
    std::vector<Fate> fate(units.size(), Fate::none);
    std::vector<std::int64_t> running(units.size());
    const std::int64_t target = out.target;
    const std::int64_t margin = saturatingAdd(target, target / kMarginDivisor);
    std::int64_t cumulative = 0, total = 0;
    for (std::size_t u = 0; u < units.size(); ++u) {
        units[u].rank = static_cast<std::int64_t>(u) + 1;
        cumulative = saturatingAdd(cumulative, units[u].bytes);
        running[u] = cumulative;
        if (cumulative <= target) {
            fate[u] = Fate::within;
            total += units[u].bytes;
        }
    }
    for (const bool phonePass : {true, false}) {
        for (std::size_t u = 0; u < units.size() && running[u] <= margin; ++u) {
            if (fate[u] != Fate::none || units[u].onPhone != phonePass) continue;
            if (saturatingAdd(total, units[u].bytes) > target) continue;
            fate[u] = phonePass ? Fate::margin : Fate::fits;
            total += units[u].bytes;
        }
    }
    out.bytes = total;

    const std::string rankWord = settings.wholeAlbums ? "album rank" : "rank";
    std::vector<Song> drops;
    for (std::size_t u = 0; u < units.size(); ++u) {
        const Unit& unit = units[u];
        const std::string head = fmt::format("{} {} ({})", rankWord, unit.rank, orderWords);
        std::string reason;
        switch (fate[u]) {
            case Fate::within: reason = head + ": within the fill"; break;
            case Fate::margin: reason = head + ": kept within the margin"; break;
            case Fate::fits: reason = head + ": fits in the room left"; break;
            case Fate::none:
                reason = head + (running[u] <= margin ? ": no room left" : ": past the fill and its margin");
                break;
        }
        for (const std::uint32_t i : unit.members) {
            const Candidate& c = candidates[i];
            if (fate[u] == Fate::none && !c.onPhone) continue;
            Song song{c.track->pid, c.track->title, c.track->listedArtist(),
                      fate[u] == Fate::none ? Song::Action::drop : (c.onPhone ? Song::Action::keep : Song::Action::add),
                      unit.rank, c.bytes, reason};
            (fate[u] == Fate::none ? drops : out.songs).push_back(std::move(song));
        }
    }
    std::sort(dropped.begin(), dropped.end(), [](const Song& a, const Song& b) { return a.pid < b.pid; });
    out.songs.insert(out.songs.end(), std::make_move_iterator(drops.begin()), std::make_move_iterator(drops.end()));
    out.songs.insert(out.songs.end(), std::make_move_iterator(dropped.begin()), std::make_move_iterator(dropped.end()));
    return out;
}

SyncPlan apply(SyncPlan plan, const Choice& choice, const MusicLibrary& library, const Manifest& manifest,
               const FileInfoFunction& fileInfo, ArtworkSource* artwork) {
    std::vector<const LibraryTrack*> songs;
    for (const Song& s : choice.songs) {
        if (s.action == Song::Action::drop) continue;
        if (const auto it = library.tracks.find(s.pid); it != library.tracks.end()) songs.push_back(&it->second);
    }
    if (songs.empty() && !artwork) return plan;

    std::unordered_map<std::string_view, const Manifest::Track*> phoneFile;
    for (const Manifest::Track& t : manifest.tracks) phoneFile.try_emplace(t.pid, &t);
    std::unordered_map<std::string_view, const Manifest::Partial*> phonePartial;
    for (const Manifest::Partial& p : manifest.partial) phonePartial.try_emplace(p.pid, &p);

    // The paths the selection holds on the phone, up to letter case: those it sends, and
    // those of its songs the phone keeps as they are.
    std::unordered_set<std::string_view> uploading;
    for (const SyncPlan::Upload& u : plan.uploads) uploading.insert(u.track.pid);
    const auto deleted = [&](const std::string& pid) {
        return std::binary_search(plan.deletes.begin(), plan.deletes.end(), pid);
    };
    std::unordered_set<std::string> occupied;
    for (const SyncPlan::Upload& u : plan.uploads) occupied.insert(lowercased(u.path));
    for (const Manifest::Track& t : manifest.tracks)
        if (!uploading.contains(t.pid) && !deleted(t.pid)) occupied.insert(lowercased(t.path));

    std::vector<std::string> paths = TrackPaths::assignInOrder(songs);
    std::unordered_set<std::string_view> fill;
    for (std::size_t i = 0; i < songs.size(); ++i) {
        fill.insert(songs[i]->pid);
        if (occupied.contains(lowercased(paths[i]))) paths[i] = TrackPaths::tagged(paths[i], songs[i]->pid);
    }

    // Each fill song as the planner decides a selected one.
    std::int64_t send = 0, replaced = 0;
    std::vector<SyncPlan::Upload> uploads;
    std::vector<SyncPlan::TrackInfo> infos;
    std::vector<std::pair<const LibraryTrack*, std::string>> present;
    for (std::size_t i = 0; i < songs.size(); ++i) {
        const LibraryTrack& song = *songs[i];
        const std::optional<FileInfo> info = song.scannedFile ? song.scannedFile : fileInfo(song.fileURL);
        if (!info) continue;
        infos.push_back(SyncPlan::TrackInfo::from(song));
        present.emplace_back(&song, paths[i]);
        const auto file = phoneFile.find(song.pid);
        if (file != phoneFile.end()) {
            const Manifest::Track& p = *file->second;
            if (p.size == info->size && p.sourceModified == info->modified && p.path == paths[i]) {
                ++plan.unchanged;
                continue;
            }
            replaced = saturatingAdd(replaced, p.size);
        }
        std::int64_t resumeFrom = 0;
        if (const auto partial = phonePartial.find(song.pid); partial != phonePartial.end()) {
            const Manifest::Partial& q = *partial->second;
            if (q.path == paths[i] && q.size == info->size && q.sourceModified == info->modified && q.received >= 0 &&
                q.received < q.size)
                resumeFrom = q.received;
        }
        send = saturatingAdd(send, info->size - resumeFrom);
        uploads.push_back(SyncPlan::Upload{song, paths[i], info->size, info->modified, resumeFrom});
    }

    // The fill's songs are no longer deleted: what their deletion would have freed is not.
    std::int64_t undeleted = 0;
    for (const Manifest::Track& t : manifest.tracks)
        if (fill.contains(t.pid)) undeleted = saturatingAdd(undeleted, t.size);
    std::erase_if(plan.deletes, [&](const std::string& pid) { return fill.contains(pid); });
    plan.bytesNeeded = saturatingSub(saturatingAdd(saturatingAdd(plan.bytesNeeded, send), undeleted), replaced);

    // Uploads in the planner's path order (code points of the NFC form, then pid).
    const auto pathKey = [](const std::string& p) { return isAscii(p) ? p : nfc(p); };
    const auto byPath = [&](const SyncPlan::Upload& a, const SyncPlan::Upload& b) {
        const int c = pathKey(a.path).compare(pathKey(b.path));
        return c != 0 ? c < 0 : a.track.pid < b.track.pid;
    };
    std::sort(uploads.begin(), uploads.end(), byPath);
    std::vector<SyncPlan::Upload> merged;
    merged.reserve(plan.uploads.size() + uploads.size());
    std::merge(std::make_move_iterator(plan.uploads.begin()), std::make_move_iterator(plan.uploads.end()),
               std::make_move_iterator(uploads.begin()), std::make_move_iterator(uploads.end()),
               std::back_inserter(merged), byPath);
    plan.uploads = std::move(merged);

    std::sort(infos.begin(), infos.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
    std::vector<SyncPlan::TrackInfo> library2;
    library2.reserve(plan.library.size() + infos.size());
    std::merge(std::make_move_iterator(plan.library.begin()), std::make_move_iterator(plan.library.end()),
               std::make_move_iterator(infos.begin()), std::make_move_iterator(infos.end()),
               std::back_inserter(library2), [](const auto& a, const auto& b) { return a.pid < b.pid; });
    plan.library = std::move(library2);

    // Covers of the selection's directories and the fill's together, in path order.
    if (artwork) {
        std::unordered_map<std::string_view, std::string_view> uploadPath;
        for (const SyncPlan::Upload& u : plan.uploads) uploadPath.emplace(u.track.pid, u.path);
        for (const SyncPlan::TrackInfo& info : plan.library) {
            if (fill.contains(info.pid)) continue;
            const auto it = library.tracks.find(info.pid);
            if (it == library.tracks.end()) continue;
            if (const auto up = uploadPath.find(info.pid); up != uploadPath.end())
                present.emplace_back(&it->second, std::string(up->second));
            else if (const auto file = phoneFile.find(info.pid); file != phoneFile.end())
                present.emplace_back(&it->second, file->second->path);
        }
        std::sort(present.begin(), present.end(), [&](const auto& a, const auto& b) {
            const int c = pathKey(a.second).compare(pathKey(b.second));
            return c != 0 ? c < 0 : a.first->pid < b.first->pid;
        });
        std::vector<const LibraryTrack*> coverSongs;
        std::unordered_map<std::string, std::string> coverPaths;
        for (const auto& [song, path] : present) {
            coverSongs.push_back(song);
            coverPaths.emplace(song->pid, path);
        }
        SyncPlanner::CoverPlan covers = SyncPlanner::planCovers(
            coverSongs, coverPaths, manifest.covers.value_or(std::vector<Manifest::Cover>{}), *artwork);
        plan.covers = std::move(covers.covers);
        plan.coverDeletes = std::move(covers.deletes);
    }
    return plan;
}

}  // namespace zorbits::Fill
