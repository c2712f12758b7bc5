// MusicAppWriter: writes a batch of folded statistics into the music library and tells
// which tracks it does not have. AppleScriptMusicWriter is the implementation; the
// statistics pass drives it. One batch at a time; the caller chooses the thread (the
// application calls it from its UI thread).
#pragma once

#include "zorbits/model/wire.h"
#include "zorbits/stats/stat_change.h"

#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace zorbits {

// The events of one statistics pass, for the writer: those the pass kept (after the
// cursor it started from), in the phone's order, and the highest id the phone sent.
struct StatBatch {
    std::vector<StatEvent> events;
    std::int64_t through = 0;  // the new cursor
    std::int64_t from = 0;     // the cursor the pass started from
    // The phone's ids went back below `from`: its log of events began again (a reinstalled
    // app), so no event was dropped by `from`, and a cursor the target keeps at or above
    // it is of the log before.
    bool restarted = false;
    bool operator==(const StatBatch&) const = default;
};

// What a writer made of a batch: how many of its events it took (a target that already
// holds some, written by another pairing of the same phone, leaves them out), the changes
// folded from those, in pid order, and the pids of the tracks the target does not have.
struct StatsWritten {
    std::int64_t events = 0;
    std::vector<StatChange> changes;
    std::set<std::string> missing;
    bool operator==(const StatsWritten&) const = default;
};

class MusicAppWriter {
public:
    virtual ~MusicAppWriter() = default;
    // Writes the changes; returns the pids of the tracks the library does not have. `now`
    // is the instant event times are measured against. Fails with ZorbitsError::musicApp.
    virtual std::set<std::string> apply(const std::vector<StatChange>& changes,
                                        std::chrono::system_clock::time_point now) = 0;
    // The same for a batch that carries the phone's events through `writtenThrough`. A
    // writer that can keep that cursor in the very write of the changes does so, which
    // makes the statistics pass safe against a crash between the write and the storing of
    // the cursor; by default it is apply.
    virtual std::set<std::string> applyThrough(const std::vector<StatChange>& changes,
                                               std::chrono::system_clock::time_point now, std::int64_t writtenThrough) {
        (void)writtenThrough;
        return apply(changes, now);
    }
    // The statistics pass's call: writes a batch of events. By default every event is
    // taken, folded, and written by applyThrough; a writer that keeps its cursor in the
    // target decides there, in the write's own transaction, which events it already holds.
    virtual StatsWritten write(const StatBatch& batch, std::chrono::system_clock::time_point now) {
        StatsWritten written{static_cast<std::int64_t>(batch.events.size()), StatChange::summarize(batch.events), {}};
        written.missing = applyThrough(written.changes, now, batch.through);
        return written;
    }
};

}  // namespace zorbits
