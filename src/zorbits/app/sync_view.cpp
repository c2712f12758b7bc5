/*
 * Decides what a running sync shows and words it. The merge functions compare each report with
 * what is shown and return a new value only when something should change; the caller keeps that
 * value and the time of the last title change, and passes both back with the next report. The
 * percentage, status, rate and time functions are computed afresh from the values given. SyncRate
 * alone holds state, and its result feeds rateText and secondsLeft.
 */
#include "zorbits/app/sync_view.h"

#include "zorbits/core/bytecount.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace zorbits::app {

namespace {

using Phase = SyncProgress::Phase;

// The rate is measured over about this long.
constexpr std::chrono::seconds kRateWindow{3};

// `part` of `whole` in percent, rounded down and within 0 to 100 (no overflow on the way).
int percentOf(std::int64_t part, std::int64_t whole) {
    // `whole` must be above zero, which the callers check. The 128-bit type keeps the
    // multiplication by 100 from overflowing. 2 of 3 gives 200 / 3 = 66.
    const auto percent = static_cast<__int128>(std::max<std::int64_t>(part, 0)) * 100 / whole;
    return static_cast<int>(std::min<__int128>(percent, 100));
}

}  // namespace

int phaseOrder(Phase phase) {
    switch (phase) {
    case Phase::deleting: return 0;
    case Phase::uploading: return 1;
    case Phase::playlists: return 2;
    case Phase::done: return 3;
    }
    return 0;
}

std::optional<SyncProgress> mergeProgress(const SyncProgress& current, const SyncProgress& incoming,
                                          std::optional<std::chrono::steady_clock::time_point>& titleShownAt,
                                          std::chrono::steady_clock::time_point now) {
    // A late uploading report (1) that arrives once playlists (2) are shown is dropped whole.
    if (phaseOrder(incoming.phase) < phaseOrder(current.phase)) return std::nullopt;
    SyncProgress next = incoming;
    // Each counter keeps its own maximum: 5 files and 900 bytes shown, then a report of 4 files
    // and 950 bytes, gives 5 and 950. A new phase takes the reported counters as they are, even
    // when lower.
    if (incoming.phase == current.phase) {
        next.filesDone = std::max(current.filesDone, incoming.filesDone);
        next.filesFailed = std::max(current.filesFailed, incoming.filesFailed);
        next.bytesDone = std::max(current.bytesDone, incoming.bytesDone);
    }
    if (incoming.phase == Phase::uploading && incoming.currentTitle != current.currentTitle) {
        // Only the title is held back; the counters still advance. With a title shown at 10.0 s,
        // another at 10.4 s is passed over and one at 11.0 s is taken. A title passed over is not
        // remembered, so a later report has to bring it again.
        if (titleShownAt && current.currentTitle && now - *titleShownAt < kTitleHold) {
            next.currentTitle = current.currentTitle;
        } else {
            titleShownAt = now;
        }
    }
    if (next == current) return std::nullopt;  // totals are not compared
    return next;
}

std::optional<ConversionProgress> mergeConversion(const std::optional<ConversionProgress>& current,
                                                  const ConversionProgress& incoming,
                                                  std::optional<std::chrono::steady_clock::time_point>& shownAt,
                                                  std::chrono::steady_clock::time_point now) {
    if (current) {
        // Drops repeats as well as late reports, so the number shown only goes up.
        if (incoming.started <= current->started) return std::nullopt;
        // The whole report is dropped during the hold, so the line may jump from song 3 to song 6.
        if (shownAt && now - *shownAt < kTitleHold) return std::nullopt;
    }
    shownAt = now;
    return incoming;
}

int syncPercent(const SyncProgress& progress) {
    // Bytes come first because songs differ in size: 1 of 2 files with 90 of 100 bytes sent is 90,
    // not 50.
    if (progress.bytesTotal > 0) return percentOf(progress.bytesDone, progress.bytesTotal);
    if (progress.filesTotal > 0) return percentOf(progress.filesDone, progress.filesTotal);
    return progress.phase == Phase::done ? 100 : 0;
}

int conversionPercent(const ConversionProgress& progress) {
    return progress.total > 0 ? percentOf(progress.done, progress.total) : 0;
}

std::string stageText(SyncSession::Stage stage, LibraryScan scan) {
    using Stage = SyncSession::Stage;
    switch (stage) {
    case Stage::readingLibrary:
        return scan == LibraryScan::scan ? "Scanning the music folders and reading the library\u2026"
                                         : "Reading the library\u2026";
    case Stage::connecting: return "Connecting to the phone\u2026";
    case Stage::statistics: return "Bringing back plays, skips and ratings\u2026";
    case Stage::converting: return "Looking for songs to convert\u2026";
    case Stage::planning: return "Comparing the library with the phone\u2026";
    // The empty text makes statusText go on to the runner's progress.
    case Stage::running:
    case Stage::finishing: return {};
    }
    return {};
}

std::string conversionText(const ConversionProgress& progress) {
    // Uses the songs started, not those done, so the first song reads as 1 while it is still being
    // converted.
    std::string text = fmt::format("Converting {} of {}", progress.started, progress.total);
    if (!progress.title.empty()) text += ": " + progress.title;
    return text;
}

std::string progressText(const SyncProgress& progress) {
    switch (progress.phase) {
    case Phase::deleting: return "Syncing Music \u2013 Removing songs you unchecked\u2026";
    // The cap at the total matters once the last song is done: 40 of 40 stays "40 of 40" and does
    // not become 41.
    case Phase::uploading: {
        // The song being sent is the one after those done.
        std::string text = fmt::format("Syncing Music \u2013 Copying {} of {}",
                                       std::min(progress.filesDone + 1, progress.filesTotal), progress.filesTotal);
        if (progress.currentTitle) text += ": " + *progress.currentTitle;
        return text;
    }
    case Phase::playlists: return "Syncing Music \u2013 Writing playlists\u2026";
    case Phase::done: return "Syncing Music \u2013 Finishing\u2026";
    }
    return {};
}

std::string statusText(const SyncState::Running& running, LibraryScan scan) {
    // A conversion goes before the stage, since it names the song and the count where the stage
    // has only a general line.
    if (running.converting) return conversionText(*running.converting);
    if (running.stage)
        if (std::string text = stageText(*running.stage, scan); !text.empty()) return text;
    return progressText(running.progress);
}

void SyncRate::add(std::chrono::steady_clock::time_point at, std::int64_t bytesDone) {
    // `bytesDone` is the running total, not the bytes since the last call. Samples at 0, 1, 2, 3
    // and 4 s lose the one at 0, as 4 - 0 is over the window, and keep the one at 1. Two samples
    // are kept however old the first is, so a rate can still be told after a long gap.
    samples_.emplace_back(at, bytesDone);
    while (samples_.size() > 2 && at - samples_.front().first > kRateWindow) samples_.pop_front();
}

double SyncRate::bytesPerSecond() const {
    if (samples_.size() < 2) return 0;
    const double seconds = std::chrono::duration<double>(samples_.back().first - samples_.front().first).count();
    // Also keeps the division below from a zero or negative time span.
    if (seconds < 0.5) return 0;
    // From 2,000,000 bytes at 1 s to 8,000,000 at 4 s is 6,000,000 / 3, or 2,000,000 a second.
    return static_cast<double>(samples_.back().second - samples_.front().second) / seconds;
}

std::optional<std::string> rateText(const SyncProgress& progress, double bytesPerSecond) {
    // A rate of 0 means not known, so no text is given instead of a zero speed.
    if (progress.phase != Phase::uploading || bytesPerSecond <= 0) return std::nullopt;
    return fmt::format("{}/s", byteCount(static_cast<std::int64_t>(bytesPerSecond)));
}

std::optional<std::int64_t> secondsLeft(const SyncProgress& progress, double bytesPerSecond) {
    if (progress.phase != Phase::uploading || bytesPerSecond <= 0) return std::nullopt;
    // More bytes done than the total counts as nothing left, not as a negative time.
    const double remaining = static_cast<double>(std::max<std::int64_t>(progress.bytesTotal - progress.bytesDone, 0));
    const double seconds = std::ceil(remaining / bytesPerSecond);
    // A rate too slow to say anything sensible shows none.
    if (seconds >= 100.0 * 3600) return std::nullopt;
    // The limit above keeps the value under 360,000, so the conversion to an integer can't
    // overflow.
    return static_cast<std::int64_t>(seconds);
}

std::string timeLeftText(std::int64_t seconds) {
    if (seconds < 0) seconds = 0;
    // 3909 seconds is 1 hour, 65 % 60 = 5 minutes and 9 seconds: "1:05:09 left". 3599 still takes
    // the short form, "59:59 left".
    if (seconds >= 3600) return fmt::format("{}:{:02}:{:02} left", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return fmt::format("{}:{:02} left", seconds / 60, seconds % 60);
}

}  // namespace zorbits::app
