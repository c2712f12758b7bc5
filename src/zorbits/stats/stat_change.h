// The records of the statistics write-back: StatChange, the plays, skips and rating of one
// track folded from the phone's events; StatsResult, the outcome of one pass. With the
// folding (StatChange::summarize) and the matching update of a library snapshot
// (applying). Plain values; pure functions; any thread.
#pragma once

#include "zorbits/model/library.h"
#include "zorbits/model/wire.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zorbits {

struct StatChange {
    std::string pid;
    std::int64_t plays = 0;
    std::int64_t lastPlayed = 0;  // latest play, seconds since 1970; 0 without plays
    std::int64_t skips = 0;
    std::int64_t lastSkipped = 0;
    std::optional<std::int64_t> rating = std::nullopt;  // as the phone sent it (0-100 expected)
    std::int64_t ratingAt = 0;           // when the rating that won was given

    // One change per track that has a "play", "skip" or "rating" event, sorted by pid.
    // Other kinds are ignored. Of two ratings the later `at` wins, and of two with the
    // same `at` the later in the list; a rating without a value changes nothing but
    // still gives the track its entry.
    static std::vector<StatChange> summarize(const std::vector<StatEvent>& events);

    bool operator==(const StatChange&) const = default;
};

struct StatsResult {
    std::int64_t events = 0;   // taken into the pass, after those already written
    std::int64_t plays = 0;    // over the changes written
    std::int64_t skips = 0;
    std::int64_t ratings = 0;  // changes written that set a rating
    std::int64_t missing = 0;  // tracks the music library did not have
    std::vector<StatChange> changes = {};  // written (tracks found), in pid order
    std::optional<std::string> error = std::nullopt;  // why writing into the library failed

    bool operator==(const StatsResult&) const = default;
};

// The snapshot with each change of one of its tracks folded in: play count grows, the
// last-played time moves only forward, a rating replaces the stored one (and is then no
// longer computed). Skips are not kept in the snapshot; unknown pids are ignored. Takes the
// snapshot by value: a caller done with its own moves it in, and nothing is copied.
MusicLibrary applying(MusicLibrary library, const std::vector<StatChange>& changes);

}  // namespace zorbits
