// ProgressDisplay: how `zorbits sync` shows a sync under way. On a terminal one line is
// redrawn in place about ten times a second: phase, a bar, file n of m, bytes, rate, the
// time left and the song being sent. Elsewhere (a pipe, a log file) plain lines are
// written, one per stage, phase and finished file. Reports from the runner may arrive out
// of order and from several threads; they are merged, and the percentage, rate and time
// left computed, as the desktop does (app/sync_view.h).
//
// stage() and finish() are called from the command's thread, report() from any thread
// (it only records the report and never blocks on the output); a thread of its own
// writes to the stream, which nobody else may write to until finish() returns.
#pragma once

#include "zorbits/app/sync_view.h"
#include "zorbits/model/progress.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>

namespace zorbits::cli {

class ProgressDisplay {
public:
    using Clock = std::chrono::steady_clock;

    ProgressDisplay(std::ostream& out, bool terminal, int columns);
    ~ProgressDisplay();  // finishes
    ProgressDisplay(const ProgressDisplay&) = delete;
    ProgressDisplay& operator=(const ProgressDisplay&) = delete;

    // A step before or after the run ("Connecting…").
    void stage(std::string text);
    // Where a step stands ("Converting 3 of 40: Song"): on a terminal the line redrawn in
    // place until the next note, stage or report; elsewhere a line of its own.
    void note(std::string text);
    void report(const SyncProgress& progress);
    // Writes what is pending, ends the line in place, and stops the thread.
    void finish();

    // The terminal line, within `columns` - 1 characters: phase, bar, files, bytes, rate,
    // the time left (once the rate is known) and the title. A narrow terminal loses the
    // bar, the rate, the total and the time left, in that order, and the title is
    // shortened; the figures shown are never cut.
    static std::string line(const SyncProgress& progress, double bytesPerSecond, int columns);

private:
    void loop();
    void drawLocked(std::unique_lock<std::mutex>& lock);

    std::ostream& out_;
    const bool terminal_;
    const int columns_;

    std::mutex mutex_;
    std::condition_variable changed_;
    bool finishing_ = false;
    bool dirty_ = false;
    std::deque<std::string> stages_;                 // not yet written
    std::deque<std::string> notes_;                  // not yet written; a terminal shows the last
    std::optional<SyncProgress> shown_;              // merged
    std::optional<Clock::time_point> titleShownAt_;
    std::optional<SyncProgress> written_;            // last written, plain mode
    app::SyncRate rate_;                             // of the bytes shown
    bool lineOpen_ = false;                          // terminal: a progress line is on screen
    std::thread thread_;
};

}  // namespace zorbits::cli
