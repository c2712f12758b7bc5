// How a row's shown progress takes in one report of a running sync. Reports come from
// the runner's threads and may arrive out of order: a report of an earlier phase is
// ignored, counters never run backwards within a phase, and the song title changes at
// most about once a second (the title hold, on a clock the caller passes). A report that
// changes only the totals changes nothing shown. Pure; any thread.
#pragma once

#include "zorbits/library/conversion.h"
#include "zorbits/model/progress.h"

#include <chrono>
#include <optional>
#include <string>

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

// "Converting 3 of 40: Song", the line both front ends show while songs are converted.
std::string conversionText(const ConversionProgress& progress);

}  // namespace zorbits::app
