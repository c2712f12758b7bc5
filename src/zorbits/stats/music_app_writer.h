// MusicAppWriter: writes a batch of folded statistics into the music library and tells
// which tracks it does not have. AppleScriptMusicWriter is the implementation; the
// statistics pass drives it. One batch at a time; the caller chooses the thread (the
// application calls it from its UI thread).
#pragma once

#include "zorbits/stats/stat_change.h"

#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace zorbits {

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
};

}  // namespace zorbits
