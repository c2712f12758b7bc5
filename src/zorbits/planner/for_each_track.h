// forEachTrack: every song of the library's map, with its key, each asked for ahead, for
// the passes over a hundred thousand songs that cache misses bound (the planner's and
// the fill's). Planner-internal; a pure function.
#pragma once

#include "zorbits/planner/prefetch.h"

#include <cstddef>

namespace zorbits {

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

}  // namespace zorbits
