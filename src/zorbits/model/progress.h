// The state of a sync as the runner reports it (SyncProgress, many times) and its
// outcome (SyncReport, once). Plain values.
#pragma once

#include "zorbits/model/library.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorbits {

struct SyncProgress {
    enum class Phase { deleting, uploading, playlists, done };

    Phase phase = Phase::deleting;
    std::int64_t filesDone = 0;
    std::int64_t filesTotal = 0;
    std::int64_t bytesDone = 0;
    std::int64_t bytesTotal = 0;
    std::optional<std::string> currentTitle;
    // Of filesDone, the uploads that failed: filesDone - filesFailed the phone took.
    std::int64_t filesFailed = 0;

    // The application's notion of "the same progress": the totals are not compared.
    bool operator==(const SyncProgress& o) const {
        return phase == o.phase && filesDone == o.filesDone && bytesDone == o.bytesDone && currentTitle == o.currentTitle;
    }
};

// "deleting", "uploading", "playlists", "done"; parsing is exact (letter case counts).
std::string_view toString(SyncProgress::Phase phase);
std::optional<SyncProgress::Phase> phaseFromString(std::string_view text);

struct SyncFailure {
    std::string title;
    std::string error;
    bool operator==(const SyncFailure&) const = default;
};

struct SyncReport {
    std::int64_t uploaded = 0;
    std::int64_t deleted = 0;
    std::int64_t playlists = 0;
    std::int64_t covers = 0;
    std::int64_t unchanged = 0;
    std::vector<SyncFailure> failed;
    std::vector<SkippedTrack> skipped;
    std::int64_t bytesSent = 0;
    double seconds = 0;
    // Uploads not started because the phone's storage was full (one refused upload told).
    std::int64_t notSent = 0;
    bool operator==(const SyncReport&) const = default;
};

}  // namespace zorbits
