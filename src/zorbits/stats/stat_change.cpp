/*
 * Folds single listening events into one change per song and applies such changes to a copy of a
 * library. Counts add up and dates move only forward, so the order of plays and skips does not
 * matter; for ratings it decides between equal times. Skips are gathered by summarize but not
 * applied by applying.
 */
#include "zorbits/stats/stat_change.h"

#include "zorbits/core/saturating.h"

#include <algorithm>
#include <map>

namespace zorbits {

std::vector<StatChange> StatChange::summarize(const std::vector<StatEvent>& events) {
    std::map<std::string, StatChange> byPid;  // ordered: the result comes out sorted by pid
    for (const StatEvent& e : events) {
        const bool play = e.kind == "play", skip = e.kind == "skip", rating = e.kind == "rating";
        if (!play && !skip && !rating) continue;
        StatChange& c = byPid.try_emplace(e.pid, StatChange{.pid = e.pid}).first->second;
        if (play) {
            c.plays += 1;
            c.lastPlayed = std::max(c.lastPlayed, e.at);
        } else if (skip) {
            c.skips += 1;
            // A rating as recent as the one held replaces it: 60 and then 80 at the same time
            // gives 80, while an older one arriving later is ignored.
            c.lastSkipped = std::max(c.lastSkipped, e.at);
        } else if (e.value && e.at >= c.ratingAt) {
            c.rating = e.value;
            c.ratingAt = e.at;
        }
    }
    std::vector<StatChange> out;
    out.reserve(byPid.size());
    for (auto& [pid, change] : byPid) out.push_back(std::move(change));
    return out;
}

MusicLibrary applying(MusicLibrary library, const std::vector<StatChange>& changes) {
    for (const StatChange& c : changes) {
        const auto it = library.tracks.find(c.pid);
        if (it == library.tracks.end()) continue;
        TrackMetadata& meta = it->second.meta;
        meta.playCount = saturatingAdd(meta.playCount, c.plays);
        meta.lastPlayed = std::max(meta.lastPlayed, c.lastPlayed);
        if (c.rating) {
            meta.rating = *c.rating;
            meta.ratingComputed = false;
        }
    }
    return library;
}

}  // namespace zorbits
