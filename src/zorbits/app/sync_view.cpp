#include "zorbits/app/progress_merge.h"

#include <fmt/format.h>

#include <algorithm>

namespace zorbits::app {

int phaseOrder(SyncProgress::Phase phase) {
    switch (phase) {
    case SyncProgress::Phase::deleting: return 0;
    case SyncProgress::Phase::uploading: return 1;
    case SyncProgress::Phase::playlists: return 2;
    case SyncProgress::Phase::done: return 3;
    }
    return 0;
}

std::optional<SyncProgress> mergeProgress(const SyncProgress& current, const SyncProgress& incoming,
                                          std::optional<std::chrono::steady_clock::time_point>& titleShownAt,
                                          std::chrono::steady_clock::time_point now) {
    if (phaseOrder(incoming.phase) < phaseOrder(current.phase)) return std::nullopt;
    SyncProgress next = incoming;
    if (incoming.phase == current.phase) {
        next.filesDone = std::max(current.filesDone, incoming.filesDone);
        next.filesFailed = std::max(current.filesFailed, incoming.filesFailed);
        next.bytesDone = std::max(current.bytesDone, incoming.bytesDone);
    }
    if (incoming.phase == SyncProgress::Phase::uploading && incoming.currentTitle != current.currentTitle) {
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
        if (incoming.started <= current->started) return std::nullopt;
        if (shownAt && now - *shownAt < kTitleHold) return std::nullopt;
    }
    shownAt = now;
    return incoming;
}

std::string conversionText(const ConversionProgress& progress) {
    std::string text = fmt::format("Converting {} of {}", progress.started, progress.total);
    if (!progress.title.empty()) text += ": " + progress.title;
    return text;
}

}  // namespace zorbits::app
