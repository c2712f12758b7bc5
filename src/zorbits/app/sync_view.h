// What a running sync shows, computed once for both front ends (the desktop's footer and
// tray line, the command line's progress line): how the shown progress takes in each
// report, the percentage, the status lines (the session's stages before the runner, the
// conversion, the runner's phases), the sending rate and the time left.
//
// Reports come from the runner's threads and may arrive out of order: a report of an
// earlier phase is ignored, counters never run backwards within a phase, and the song
// title changes at most about once a second (the title hold, on a clock the caller
// passes). A report that changes only the totals changes nothing shown.
// Pure functions and plain values; any thread (a SyncRate is used by one at a time).
#pragma once

#include "zorbits/app/sync_state.h"
#include "zorbits/library/conversion.h"
#include "zorbits/library/live_library.h"
#include "zorbits/model/progress.h"
#include "zorbits/sync/sync_session.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>

namespace zorbits::app {

// How long a shown title stays before another replaces it.
inline constexpr std::chrono::milliseconds kTitleHold{1000};

// The position of a phase in the order deleting, uploading, playlists, done.
int phaseOrder(SyncProgress::Phase phase);

// The progress to show after `incoming`, or nothing when what is shown stays as it is.
// `titleShownAt` is when the title now shown was first shown; it is moved when a new
// title is taken.
std::optional<SyncProgress> mergeProgress(const SyncProgress& current, const SyncProgress& incoming,
                                          std::optional<std::chrono::steady_clock::time_point>& titleShownAt,
                                          std::chrono::steady_clock::time_point now);

// The conversion line to show after `incoming`, a report of a conversion starting (its
// title set), or nothing when what is shown stays: a report older than the one shown is
// ignored, and the line changes at most once per title hold.
std::optional<ConversionProgress> mergeConversion(const std::optional<ConversionProgress>& current,
                                                  const ConversionProgress& incoming,
                                                  std::optional<std::chrono::steady_clock::time_point>& shownAt,
                                                  std::chrono::steady_clock::time_point now);

// How much of the sync is done, 0 to 100, rounded down: by bytes when there are bytes to
// send, else by files, else 100 once done.
int syncPercent(const SyncProgress& progress);
// How much of the conversion is done, 0 to 100, rounded down.
int conversionPercent(const ConversionProgress& progress);

// The line of a stage before the runner ("Connecting to the phone…"); empty for the
// runner's own stages, which its reports tell.
std::string stageText(SyncSession::Stage stage, LibraryScan scan);
// "Converting 3 of 40: Song", the line while songs are converted.
std::string conversionText(const ConversionProgress& progress);
// "Syncing Music – Copying 4 of 40: Song", the line of the runner's phase.
std::string progressText(const SyncProgress& progress);
// The line of a running sync: its stage before the runner, then the conversion, then the
// runner's phase. The syncs of the desktop scan the music folders first.
std::string statusText(const SyncState::Running& running, LibraryScan scan = LibraryScan::scan);

// The sending rate over the last few seconds, from the bytes done as the reports come.
class SyncRate {
public:
    void add(std::chrono::steady_clock::time_point at, std::int64_t bytesDone);
    // Bytes a second; 0 until the samples span half a second (a rate over a blink of
    // time says nothing).
    double bytesPerSecond() const;

private:
    std::deque<std::pair<std::chrono::steady_clock::time_point, std::int64_t>> samples_;
};

// "2.1 MB/s" while songs are sent at a known rate, else nothing.
std::optional<std::string> rateText(const SyncProgress& progress, double bytesPerSecond);
// The seconds left at this rate, rounded up so that 0:00 comes only with the last byte;
// nothing without a rate, outside the sending, or when it would be 100 hours or more.
std::optional<std::int64_t> secondsLeft(const SyncProgress& progress, double bytesPerSecond);
// "0:42 left", "1:05:09 left".
std::string timeLeftText(std::int64_t seconds);

}  // namespace zorbits::app
