// Filling the phone: on top of the songs a phone's selection sends, the rest of its space
// is filled with the library's other songs, taken in one order (highest rated, most
// played, recently added, not played for the longest, or a shuffle that stays put from
// sync to sync), up to a size: the space the phone has left after the selection, less the
// reserve the runner keeps and a margin the user may set, or a fixed size. Optionally
// whole albums only, and filters (a minimum rating, songs played at least once, genres
// and artists left out).
//
// Membership is stable: a song already on the phone stays while it ranks within the
// fill's size plus a margin of a tenth of it, so a sync with nothing changed changes
// nothing, and one new play or rating moves a song or two. Songs played since the last
// sync fall to the end of "not played for the longest" and make room for the next ones.
//
// Two steps around the planner: choose() ranks the candidates against the selection's
// plan and the phone's inventory and says, for every song the fill takes or drops, which
// rule and rank did it; apply() turns the selection's plan into the plan of selection and
// fill together (uploads, deletes, metadata and covers), as if the fill's songs had been
// selected. Pure functions apart from the injected measuring function and artwork source;
// any thread.
#pragma once

#include "zorbits/model/artwork_source.h"
#include "zorbits/model/library.h"
#include "zorbits/model/sync.h"
#include "zorbits/planner/sync_planner.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorbits {

enum class FillOrder { highestRated, mostPlayed, recentlyAdded, longestUnplayed, shuffle };

// What the user chose for one phone.
struct FillSettings {
    FillOrder order = FillOrder::highestRated;
    // Fill up to this many bytes (never past the reserve); absent: the free space after
    // the selection, less the reserve and leaveFree.
    std::optional<std::int64_t> upTo;
    std::int64_t leaveFree = 0;
    // An album goes in whole or not at all, in the order of its best song.
    bool wholeAlbums = false;
    std::int64_t minRating = 0;  // 0-100, as the library has it; 0: any
    bool playedOnly = false;
    std::vector<std::string> leaveOutGenres;   // compared ignoring letter case
    std::vector<std::string> leaveOutArtists;  // a song's artist or album artist, ignoring letter case
    // The shuffle's seed beside the phone's id; a reshuffle picks another.
    std::uint64_t seed = 0;

    bool operator==(const FillSettings&) const = default;
};

namespace Fill {

// A tenth of the fill's size: how far past it a song already on the phone may rank and stay.
inline constexpr std::int64_t kMarginDivisor = 10;

// "highest-rated", "most-played", "recently-added", "rotation", "shuffle": the names the
// command line and the side file use.
std::string_view orderName(FillOrder order);
std::optional<FillOrder> parseOrder(std::string_view name);
// "highest rated", "most played", "recently added", "not played for the longest",
// "shuffle": as the user reads it.
std::string_view orderText(FillOrder order);

// The size the fill counts for a song: its file's (or its conversion's) size, absent when
// the song cannot be sent now (file missing, not converted). The default measures the
// song's file as the planner does.
using SongSize = std::function<std::optional<std::int64_t>(const LibraryTrack&)>;
SongSize fileSize(FileInfoFunction fileInfo);

struct Song {
    enum class Action { add, keep, drop };
    // Why: within the fill's size, kept on the phone within the margin past it, fitting
    // in the room left within the margin; dropped: no room left within the margin, past
    // the margin, or left out by a filter (or its album by one), or its file cannot be
    // sent from this computer now.
    enum class Rule {
        withinFill, keptInMargin, fitsInRoom, noRoom, pastMargin,
        leftOutArtist, leftOutGenre, belowRating, neverPlayed, albumBelowRating, albumNeverPlayed, cannotSend
    };
    std::string pid;
    std::string title;
    std::string artist;  // the listed artist
    Action action = Action::add;
    std::int64_t rank = 0;   // 1 for the first in the order (its album's rank with whole albums); 0: not ranked
    std::int64_t bytes = 0;  // as counted
    Rule rule = Rule::withinFill;
    std::string detail;      // the genre or artist a filter left out
    bool operator==(const Song&) const = default;
};

struct Choice {
    FillOrder order = FillOrder::highestRated;
    bool wholeAlbums = false;
    std::int64_t minRating = 0;
    std::int64_t room = 0;    // bytes free after the selection, less the reserve
    std::int64_t target = 0;  // what the fill may use
    std::int64_t bytes = 0;   // what the songs taken count
    std::int64_t candidates = 0;
    // The songs taken (added or kept), in rank order, then the phone's songs dropped, in
    // rank order, unranked ones last.
    std::vector<Song> songs;

    std::int64_t taken() const;
    // Song pids taken, in rank order.
    std::vector<std::string> takenPids() const;
    // "rank 12 (highest rated): within the fill", "left out: genre Podcast", ...
    std::string reason(const Song& song) const;
    // "Filled 4.1 GB with 812 songs (highest rated)"
    std::string summary() const;
    bool operator==(const Choice&) const = default;
};

struct Inputs {
    const MusicLibrary& library;
    const SyncPlan& selection;  // the plan of the selection alone
    const Manifest& manifest;
    std::int64_t freeBytes = 0;  // the phone's free space now
    std::int64_t reserve = 0;    // what the runner keeps free
    std::string phoneId;         // seeds the shuffle
};

// Ranks every song of the library that the selection does not send (and whose size is
// known) and takes them in order up to the target, keeping the phone's own within the margin.
Choice choose(const Inputs& in, const FillSettings& settings, const SongSize& size);

// The selection's plan with the fill's songs added as if selected: uploads (in path
// order, resumed where the phone holds part of one), the fill's songs no longer deleted,
// their metadata, and with an artwork source the covers of selection and fill together
// (plan the selection without one, then). Paths are the songs' own, tagged where one
// would meet a path of the selection's or of another fill song's up to letter case.
SyncPlan apply(SyncPlan selection, const Choice& choice, const MusicLibrary& library, const Manifest& manifest,
               const FileInfoFunction& fileInfo, ArtworkSource* artwork);

}  // namespace Fill
}  // namespace zorbits
