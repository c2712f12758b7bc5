#include "zorbits/sync/fill.h"

#include "zorbits/core/bytecount.h"
#include "zorbits/core/saturating.h"
#include "zorbits/core/text.h"
#include "zorbits/planner/flat_index.h"
#include "zorbits/planner/for_each_track.h"
#include "zorbits/planner/prefetch.h"
#include "zorbits/planner/sort_by_number.h"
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

// The pids of a set, numbered 0, 1, ... as first added, found by the number a pid of 16
// hex digits writes (the form the library and the phone use) or else by their text:
// views into the inputs.
class PidIndex {
public:
    explicit PidIndex(std::size_t expected) : index_(expected) { texts_.reserve(expected); }
    std::pair<std::uint32_t, bool> add(std::string_view pid) {
        const auto [number, numeric] = keyOf(pid);
        const auto added = index_.add(number, numeric, [&](std::uint32_t m) { return texts_[m] == pid; });
        if (added.second) texts_.push_back(pid);
        return added;
    }
    std::optional<std::uint32_t> find(std::string_view pid) const {
        const auto [number, numeric] = keyOf(pid);
        return index_.find(number, numeric, [&](std::uint32_t m) { return texts_[m] == pid; });
    }
    bool contains(std::string_view pid) const { return find(pid).has_value(); }

private:
    static std::pair<std::uint64_t, bool> keyOf(std::string_view pid) {
        if (pid.size() == 16) {
            std::uint64_t n = 0;
            for (const char c : pid) {
                if (c >= '0' && c <= '9')
                    n = n << 4 | static_cast<std::uint64_t>(c - '0');
                else if (c >= 'A' && c <= 'F')
                    n = n << 4 | static_cast<std::uint64_t>(c - 'A' + 10);
                else
                    return {std::hash<std::string_view>{}(pid), false};
            }
            return {n, true};
        }
        return {std::hash<std::string_view>{}(pid), false};
    }
    FlatIndex index_;
    std::vector<std::string_view> texts_;
};

// The lower-cased paths of a set, by their hashes (sorted), each confirmed with the text
// itself when a hash matches: views into the inputs.
class CaseBlindPaths {
public:
    void add(std::string_view path) { hashes_.emplace_back(hashOf(path), path); }
    void seal() {
        std::sort(hashes_.begin(), hashes_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    bool contains(std::string_view path) {
        const std::uint64_t h = hashOf(path);
        auto it = std::lower_bound(hashes_.begin(), hashes_.end(), h, [](const auto& e, std::uint64_t v) { return e.first < v; });
        for (; it != hashes_.end() && it->first == h; ++it)
            if (lowercased(it->second) == lowercased(path)) return true;
        return false;
    }

private:
    std::uint64_t hashOf(std::string_view path) {
        buffer_.clear();
        if (!appendLowercasedScalars(buffer_, path)) buffer_ = lowercased(path);
        return std::hash<std::string_view>{}(buffer_);
    }
    std::vector<std::pair<std::uint64_t, std::string_view>> hashes_;
    std::string buffer_;
};

// The order as one number per song, ascending, the pid settling what it leaves equal.
std::uint64_t orderKey(const LibraryTrack& t, FillOrder order, std::uint64_t seed) {
    const TrackMetadata& m = t.meta;
    const auto u32 = [](std::int64_t v) { return static_cast<std::uint64_t>(std::clamp<std::int64_t>(v, 0, 0xffffffffLL)); };
    switch (order) {
        case FillOrder::highestRated:
            return (100 - u32(std::clamp<std::int64_t>(m.rating, 0, 100))) << 56 |
                   (0xffffffULL - u32(std::min<std::int64_t>(m.playCount, 0xffffff))) << 32 |
                   (0xffffffffULL - u32(m.lastPlayed));
        case FillOrder::mostPlayed:
            return (0xffffffffULL - u32(m.playCount)) << 32 | (0xffffffffULL - u32(m.lastPlayed));
        case FillOrder::recentlyAdded:
            return kMax - ordered(m.dateAdded);
        case FillOrder::longestUnplayed:
            // Never played (0) first, then the longest ago; among equals the longest in the library.
            return u32(m.lastPlayed) << 32 | u32(m.dateAdded);
        case FillOrder::shuffle:
            return mixed(pidNumber(t.pid) ^ seed);
    }
    return 0;
}

// Case-blind membership in a short list of names, each text lower-cased once however
// many songs carry it.
class NameFilter {
public:
    explicit NameFilter(const std::vector<std::string>& names) {
        for (const std::string& n : names) names_.insert(lowercased(n));
    }
    bool contains(std::string_view text) {
        if (names_.empty() || text.empty()) return false;
        const auto [it, added] = seen_.try_emplace(std::string(text), false);
        if (added) it->second = names_.contains(lowercased(text));
        return it->second;
    }

private:
    std::unordered_set<std::string> names_;
    std::unordered_map<std::string, bool> seen_;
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

std::string Choice::reason(const Song& s) const {
    const std::string head =
        fmt::format("{} {} ({}): ", wholeAlbums ? "album rank" : "rank", s.rank, orderText(order));
    switch (s.rule) {
        case Song::Rule::withinFill: return head + "within the fill";
        case Song::Rule::keptInMargin: return head + "kept within the margin";
        case Song::Rule::fitsInRoom: return head + "fits in the room left";
        case Song::Rule::noRoom: return head + "no room left";
        case Song::Rule::pastMargin: return head + "past the fill and its margin";
        case Song::Rule::leftOutArtist: return "left out: artist " + s.detail;
        case Song::Rule::leftOutGenre: return "left out: genre " + s.detail;
        case Song::Rule::belowRating: return fmt::format("left out: rated below {}", minRating);
        case Song::Rule::neverPlayed: return "left out: never played";
        case Song::Rule::albumBelowRating: return fmt::format("left out: no song of its album rated {} or more", minRating);
        case Song::Rule::albumNeverPlayed: return "left out: no song of its album played";
        case Song::Rule::cannotSend: return "its file can't be sent from this computer now";
    }
    return head;
}

Choice choose(const Inputs& in, const FillSettings& settings, const SongSize& size) {
    using Rule = Song::Rule;
    Choice out;
    out.order = settings.order;
    out.wholeAlbums = settings.wholeAlbums;
    out.minRating = settings.minRating;
    out.room = std::max<std::int64_t>(
        saturatingSub(saturatingSub(in.freeBytes, in.reserve), in.selection.bytesNeeded), 0);
    out.target = settings.upTo ? std::min(std::max<std::int64_t>(*settings.upTo, 0), out.room)
                               : std::max<std::int64_t>(saturatingSub(out.room, std::max<std::int64_t>(settings.leaveFree, 0)), 0);

    // What the selection sends, and what the phone holds complete.
    PidIndex selected(in.selection.library.size());
    for (const SyncPlan::TrackInfo& info : in.selection.library) selected.add(info.pid);
    PidIndex onPhone(in.manifest.tracks.size());
    for (const Manifest::Track& t : in.manifest.tracks) onPhone.add(t.pid);
    const auto deleted = [&](const std::string& pid) {
        return std::binary_search(in.selection.deletes.begin(), in.selection.deletes.end(), pid);
    };

    NameFilter genres(settings.leaveOutGenres), artists(settings.leaveOutArtists);
    const std::uint64_t seed = mixed(fnv1a(in.phoneId) ^ mixed(settings.seed));

    // The candidates, each with its key for the order, in arrays side by side.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> keyed;
    std::vector<const LibraryTrack*> tracks;
    std::vector<std::int64_t> bytes;
    std::vector<std::uint8_t> flags;  // 1: on the phone; 2: passes the rating and played filters
    const std::size_t expected = in.library.tracks.size();
    keyed.reserve(expected);
    tracks.reserve(expected);
    bytes.reserve(expected);
    flags.reserve(expected);
    std::vector<Song> dropped;  // unranked drops of the phone's songs
    const auto drop = [&](const LibraryTrack& t, std::int64_t b, Rule rule, std::string detail = {}) {
        dropped.push_back(Song{t.pid, t.title, t.listedArtist(), Song::Action::drop, 0, b, rule, std::move(detail)});
    };
    // The songs in the order of their records in memory, each asked for ahead: the parts
    // of its record the scan reads, then the texts of its pid and file.
    std::vector<const LibraryTrack*> all;
    all.reserve(expected);
    forEachTrack(in.library.tracks, [&](const std::string&, const LibraryTrack& track) { all.push_back(&track); });
    {
        const std::vector<std::uint32_t> order =
            orderByNumber(all.size(), [&](std::size_t i) { return reinterpret_cast<std::uintptr_t>(all[i]); });
        std::vector<const LibraryTrack*> sorted;
        sorted.reserve(all.size());
        for (const std::uint32_t i : order) sorted.push_back(all[i]);
        all.swap(sorted);
    }
    const auto scan = [&](const LibraryTrack& track) {
        if (selected.contains(track.pid)) return;
        const bool phone = onPhone.contains(track.pid);
        // A song the phone keeps for the selection (its file missing here) is not the fill's.
        if (phone && !deleted(track.pid)) return;
        const std::optional<std::int64_t> b = size(track);
        if (!b || *b < 0) {
            if (phone) drop(track, 0, Rule::cannotSend);
            return;
        }
        if (artists.contains(track.artist) || artists.contains(track.albumArtist)) {
            if (phone) drop(track, *b, Rule::leftOutArtist, track.listedArtist());
            return;
        }
        if (genres.contains(track.meta.genre)) {
            if (phone) drop(track, *b, Rule::leftOutGenre, track.meta.genre.str());
            return;
        }
        const bool rated = track.meta.rating >= settings.minRating;
        const bool played = !settings.playedOnly || track.meta.playCount > 0;
        if (!(rated && played) && !settings.wholeAlbums) {
            if (phone) drop(track, *b, rated ? Rule::neverPlayed : Rule::belowRating);
            return;
        }
        keyed.emplace_back(orderKey(track, settings.order, seed), static_cast<std::uint32_t>(tracks.size()));
        tracks.push_back(&track);
        bytes.push_back(*b);
        flags.push_back(static_cast<std::uint8_t>((phone ? 1 : 0) | (rated && played ? 2 : 0)));
    };
    constexpr std::size_t ahead = 2 * prefetch::ahead;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (i + 2 * ahead < all.size()) {
            const LibraryTrack& t = *all[i + 2 * ahead];
            prefetch::at(&t.pid);
            prefetch::at(&t.meta.rating);
            prefetch::at(&t.scannedFile);
        }
        if (i + ahead < all.size()) {
            const LibraryTrack& t = *all[i + ahead];
            prefetch::at(t.pid.data());
            if (!t.scannedFile) prefetch::at(t.fileURL.data());
        }
        scan(*all[i]);
    }
    // In key order; songs of equal keys by pid, so the order never depends on the map's.
    sortByNumber(keyed);
    for (std::size_t i = 0; i < keyed.size();) {
        std::size_t j = i + 1;
        while (j < keyed.size() && keyed[j].first == keyed[i].first) ++j;
        if (j - i > 1)
            std::sort(keyed.begin() + static_cast<std::ptrdiff_t>(i), keyed.begin() + static_cast<std::ptrdiff_t>(j),
                      [&](const auto& a, const auto& b) { return tracks[a.second]->pid < tracks[b.second]->pid; });
        i = j;
    }

    // The units the fill takes whole (a song, or with whole albums an album) in the order
    // of their best song; members chained in rank order.
    struct Unit {
        std::int64_t bytes = 0;
        std::uint32_t first = 0, last = 0;
        bool onPhone = false, quality = false;
    };
    constexpr std::uint32_t kEnd = 0xffffffffU;
    std::vector<Unit> units;
    std::vector<std::uint32_t> next(keyed.size(), kEnd);  // by rank position
    units.reserve(keyed.size());
    {
        std::unordered_map<std::string, std::uint32_t> byAlbum;
        for (std::uint32_t r = 0; r < keyed.size(); ++r) {
            const std::uint32_t c = keyed[r].second;
            const LibraryTrack& t = *tracks[c];
            std::uint32_t u = static_cast<std::uint32_t>(units.size());
            bool fresh = true;
            if (settings.wholeAlbums && !t.album.empty()) {
                const auto [it, added] = byAlbum.try_emplace(albumKey(t), u);
                u = it->second;
                fresh = added;
            }
            if (fresh) {
                units.push_back(Unit{0, r, r, false, false});
            } else {
                next[units[u].last] = r;
                units[u].last = r;
            }
            Unit& unit = units[u];
            unit.bytes = saturatingAdd(unit.bytes, bytes[c]);
            unit.onPhone = unit.onPhone || (flags[c] & 1);
            unit.quality = unit.quality || (flags[c] & 2);
        }
    }
    // With whole albums an album none of whose songs passes the rating and played filters
    // is left out.
    if (settings.wholeAlbums) {
        std::vector<Unit> kept;
        kept.reserve(units.size());
        for (const Unit& unit : units) {
            if (unit.quality) {
                kept.push_back(unit);
                continue;
            }
            for (std::uint32_t r = unit.first; r != kEnd; r = next[r]) {
                const std::uint32_t c = keyed[r].second;
                if (flags[c] & 1) drop(*tracks[c], bytes[c], settings.minRating > 0 ? Rule::albumBelowRating : Rule::albumNeverPlayed);
            }
        }
        units.swap(kept);
    }
    out.candidates = static_cast<std::int64_t>(units.size());

    // 1. Everything whose running total is within the target; 2. the phone's own within the
    // margin past it while they fit; 3. others within the margin that fit in what is left.
    std::vector<Rule> fate(units.size(), Rule::pastMargin);
    const std::int64_t target = out.target;
    const std::int64_t margin = saturatingAdd(target, target / kMarginDivisor);
    std::int64_t cumulative = 0, total = 0;
    std::size_t window = 0;  // units [0, window) run up to within the margin
    for (; window < units.size(); ++window) {
        cumulative = saturatingAdd(cumulative, units[window].bytes);
        if (cumulative > margin) break;
        if (cumulative <= target) {
            fate[window] = Rule::withinFill;
            total += units[window].bytes;
        } else {
            fate[window] = Rule::noRoom;
        }
    }
    for (const bool phonePass : {true, false}) {
        for (std::size_t u = 0; u < window; ++u) {
            if (fate[u] != Rule::noRoom || units[u].onPhone != phonePass) continue;
            if (saturatingAdd(total, units[u].bytes) > target) continue;
            fate[u] = phonePass ? Rule::keptInMargin : Rule::fitsInRoom;
            total += units[u].bytes;
        }
    }
    out.bytes = total;

    // The songs taken in rank order, then the phone's songs dropped.
    std::vector<Song> drops;
    for (std::size_t u = 0; u < units.size(); ++u) {
        const bool taken = fate[u] == Rule::withinFill || fate[u] == Rule::keptInMargin || fate[u] == Rule::fitsInRoom;
        if (!taken && !units[u].onPhone) continue;
        for (std::uint32_t r = units[u].first; r != kEnd; r = next[r]) {
            const std::uint32_t c = keyed[r].second;
            const bool phone = flags[c] & 1;
            if (!taken && !phone) continue;
            const LibraryTrack& t = *tracks[c];
            (taken ? out.songs : drops)
                .push_back(Song{t.pid, t.title, t.listedArtist(),
                                !taken ? Song::Action::drop : (phone ? Song::Action::keep : Song::Action::add),
                                static_cast<std::int64_t>(u) + 1, bytes[c], fate[u], {}});
        }
    }
    std::sort(dropped.begin(), dropped.end(), [](const Song& a, const Song& b) { return a.pid < b.pid; });
    out.songs.insert(out.songs.end(), std::make_move_iterator(drops.begin()), std::make_move_iterator(drops.end()));
    out.songs.insert(out.songs.end(), std::make_move_iterator(dropped.begin()), std::make_move_iterator(dropped.end()));
    return out;
}

SyncPlan apply(SyncPlan plan, const Choice& choice, const MusicLibrary& library, const Manifest& manifest,
               const FileInfoFunction& fileInfo, ArtworkSource* artwork) {
    // The fill's songs by pid, so that their metadata comes out in the plan's order.
    std::vector<const LibraryTrack*> songs;
    for (const Song& s : choice.songs) {
        if (s.action == Song::Action::drop) continue;
        if (const auto it = library.tracks.find(s.pid); it != library.tracks.end()) songs.push_back(&it->second);
    }
    if (songs.empty() && !artwork) return plan;
    std::sort(songs.begin(), songs.end(), [](const LibraryTrack* a, const LibraryTrack* b) { return a->pid < b->pid; });
    PidIndex fill(songs.size());
    for (const LibraryTrack* song : songs) fill.add(song->pid);

    // The phone's first complete file and first partial of each pid.
    PidIndex phonePids(manifest.tracks.size() + manifest.partial.size());
    std::vector<const Manifest::Track*> phoneFile;
    std::vector<const Manifest::Partial*> phonePartial;
    const auto slot = [&](std::string_view pid) {
        const std::uint32_t n = phonePids.add(pid).first;
        if (n >= phoneFile.size()) {
            phoneFile.resize(n + 1, nullptr);
            phonePartial.resize(n + 1, nullptr);
        }
        return n;
    };
    for (const Manifest::Track& t : manifest.tracks)
        if (const std::uint32_t n = slot(t.pid); !phoneFile[n]) phoneFile[n] = &t;
    for (const Manifest::Partial& p : manifest.partial)
        if (const std::uint32_t n = slot(p.pid); !phonePartial[n]) phonePartial[n] = &p;

    // The paths the selection holds on the phone, up to letter case: those it sends, and
    // those of its songs the phone keeps as they are.
    PidIndex uploading(plan.uploads.size());
    for (const SyncPlan::Upload& u : plan.uploads) uploading.add(u.track.pid);
    const auto deleted = [&](const std::string& pid) {
        return std::binary_search(plan.deletes.begin(), plan.deletes.end(), pid);
    };
    CaseBlindPaths occupied;
    for (const SyncPlan::Upload& u : plan.uploads) occupied.add(u.path);
    for (const Manifest::Track& t : manifest.tracks)
        if (!fill.contains(t.pid) && !uploading.contains(t.pid) && !deleted(t.pid)) occupied.add(t.path);
    occupied.seal();

    std::vector<std::string> paths = TrackPaths::assignInOrder(songs);
    // A fill song whose path the selection holds takes its pid's tag; where the tagged path
    // is taken too (the selection's own twins carry such tags), as many more digits of the
    // pid as make it free, so no song is sent over another at every sync.
    for (std::size_t i = 0; i < songs.size(); ++i) {
        if (!occupied.contains(paths[i])) continue;
        const std::string_view pid = songs[i]->pid;
        std::size_t digits = 4;
        std::string path = TrackPaths::tagged(paths[i], pid, digits);
        while (occupied.contains(path) && digits < pid.size()) path = TrackPaths::tagged(paths[i], pid, ++digits);
        paths[i] = std::move(path);
    }

    // Each fill song as the planner decides a selected one.
    std::int64_t send = 0, replaced = 0;
    std::vector<SyncPlan::Upload> uploads;
    std::vector<SyncPlan::TrackInfo> infos;
    infos.reserve(songs.size());
    std::vector<std::pair<const LibraryTrack*, std::string>> present;
    for (std::size_t i = 0; i < songs.size(); ++i) {
        const LibraryTrack& song = *songs[i];
        const std::optional<FileInfo> info = song.scannedFile ? song.scannedFile : fileInfo(song.fileURL);
        if (!info) continue;
        infos.push_back(SyncPlan::TrackInfo::from(song));
        if (artwork) present.emplace_back(&song, paths[i]);
        const std::optional<std::uint32_t> n = phonePids.find(song.pid);
        if (n && phoneFile[*n]) {
            const Manifest::Track& p = *phoneFile[*n];
            if (p.size == info->size && p.sourceModified == info->modified && p.path == paths[i]) {
                ++plan.unchanged;
                continue;
            }
            replaced = saturatingAdd(replaced, p.size);
        }
        std::int64_t resumeFrom = 0;
        if (n && phonePartial[*n]) {
            const Manifest::Partial& q = *phonePartial[*n];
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
            else if (const auto n = phonePids.find(info.pid); n && phoneFile[*n])
                present.emplace_back(&it->second, phoneFile[*n]->path);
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
