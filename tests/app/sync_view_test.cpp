// What a running sync shows: the merge of out-of-order progress reports (phase order,
// counters that never run backwards within a phase, totals that alone change nothing,
// the one-second title hold on an injected clock), the one percentage, the status line
// from the session's first stage to the runner's last phase, the rate and the time left.
#include "zorbits/app/sync_view.h"

#include <gtest/gtest.h>

namespace zorbits::app {
namespace {

using Phase = SyncProgress::Phase;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

SyncProgress progress(Phase phase, std::int64_t files, std::int64_t filesTotal, std::int64_t bytes = 0,
                      std::optional<std::string> title = std::nullopt, std::int64_t bytesTotal = 0) {
    return SyncProgress{phase, files, filesTotal, bytes, bytesTotal, std::move(title)};
}

// Shows a sequence of reports, each at its own time, from a fresh running state.
struct Shown {
    SyncProgress shown;
    std::optional<Clock::time_point> titleShownAt;
    Clock::time_point start = Clock::time_point{} + 100s;

    bool report(const SyncProgress& incoming, std::chrono::milliseconds at) {
        auto next = mergeProgress(shown, incoming, titleShownAt, start + at);
        if (next) shown = *next;
        return next.has_value();
    }
};

TEST(ProgressMerge, PhasesAndCounters) {
    struct Case {
        const char* what;
        SyncProgress first, second;
        bool changed;
        std::int64_t files, bytes;
        Phase phase;
    };
    const std::vector<Case> cases = {
        {"files 5 then 4 of 10 stay at 5", progress(Phase::uploading, 5, 10, 500), progress(Phase::uploading, 4, 10, 400),
         false, 5, 500, Phase::uploading},
        {"bytes move on while files lag", progress(Phase::uploading, 5, 10, 500), progress(Phase::uploading, 4, 10, 900),
         true, 5, 900, Phase::uploading},
        {"a late deleting report is ignored", progress(Phase::uploading, 2, 10, 50), progress(Phase::deleting, 9, 9, 0),
         false, 2, 50, Phase::uploading},
        {"playlists after uploading is taken whatever its counters", progress(Phase::uploading, 9, 10, 900),
         progress(Phase::playlists, 0, 3, 0), true, 0, 0, Phase::playlists},
        {"only a total changed: nothing shown changes", progress(Phase::uploading, 3, 10, 300),
         progress(Phase::uploading, 3, 11, 300, std::nullopt, 99999), false, 3, 300, Phase::uploading},
    };
    for (const Case& c : cases) {
        Shown s;
        s.report(c.first, 0ms);
        EXPECT_EQ(s.report(c.second, 10ms), c.changed) << c.what;
        EXPECT_EQ(s.shown.phase, c.phase) << c.what;
        EXPECT_EQ(s.shown.filesDone, c.files) << c.what;
        EXPECT_EQ(s.shown.bytesDone, c.bytes) << c.what;
    }
}

TEST(ProgressMerge, TitleIsHeldForASecond) {
    Shown s;
    s.report(progress(Phase::uploading, 0, 10, 0, "A"), 0ms);
    EXPECT_EQ(s.shown.currentTitle, "A");
    s.report(progress(Phase::uploading, 1, 10, 10, "B"), 300ms);
    EXPECT_EQ(s.shown.currentTitle, "A");
    EXPECT_EQ(s.shown.filesDone, 1);  // the counters move all the same
    s.report(progress(Phase::uploading, 2, 10, 20, "C"), 999ms);
    EXPECT_EQ(s.shown.currentTitle, "A");
    s.report(progress(Phase::uploading, 2, 10, 20, "C"), 1000ms);
    EXPECT_EQ(s.shown.currentTitle, "C");
    EXPECT_EQ(s.titleShownAt, s.start + 1000ms);
}

TEST(ProgressMerge, AnUnchangedTitleNeverMovesItsShownTime) {
    Shown s;
    s.report(progress(Phase::uploading, 0, 10, 0, "A"), 0ms);
    for (int i = 1; i <= 5; ++i) s.report(progress(Phase::uploading, i, 10, i, "A"), std::chrono::milliseconds(300 * i));
    EXPECT_EQ(s.titleShownAt, s.start);
    s.report(progress(Phase::uploading, 6, 10, 6, "B"), 1600ms);
    EXPECT_EQ(s.shown.currentTitle, "B");
}

TEST(ProgressMerge, NoTitleShownYetTakesTheNewOneAtOnce) {
    Shown s;
    s.titleShownAt = s.start;  // a title was shown and then cleared
    s.report(progress(Phase::uploading, 0, 10), 0ms);
    s.report(progress(Phase::uploading, 0, 10, 0, "A"), 100ms);
    EXPECT_EQ(s.shown.currentTitle, "A");
}

// The conversion line before a plan: reports from several converting threads, out of
// order, each naming the song just started; the whole line is held, count and title.
TEST(ProgressMerge, ConversionLineTakesNewerReportsOncePerHold) {
    struct Step {
        ConversionProgress incoming;
        std::chrono::milliseconds at;
        std::int64_t shownStarted;  // 0: nothing shown yet
    };
    const std::vector<Step> steps = {
        {{2, 0, 40, "B"}, 0ms, 2},      // the first report is shown at once, whichever it is
        {{1, 0, 40, "A"}, 10ms, 2},     // older than the one shown
        {{3, 0, 40, "C"}, 500ms, 2},    // newer, within the hold
        {{4, 1, 40, "D"}, 1000ms, 4},   // the hold is over
        {{4, 1, 40, "D"}, 2500ms, 4},   // the same report again changes nothing
        {{5, 2, 40, "E"}, 2600ms, 5},
    };
    std::optional<ConversionProgress> shown;
    std::optional<Clock::time_point> shownAt;
    const Clock::time_point start = Clock::time_point{} + 100s;
    for (const Step& step : steps) {
        if (auto next = mergeConversion(shown, step.incoming, shownAt, start + step.at)) shown = next;
        ASSERT_TRUE(shown) << step.at.count();
        EXPECT_EQ(shown->started, step.shownStarted) << step.at.count();
    }
    EXPECT_EQ(shown->title, "E");
    EXPECT_EQ(shownAt, start + 2600ms);
}

TEST(SyncView, OnePercentageByBytesElseFilesNeverAbove100) {
    struct Case {
        const char* what;
        SyncProgress progress;
        int percent;
    };
    constexpr std::int64_t kHuge = 9'000'000'000'000'000'000;
    const Case cases[] = {
        {"nothing yet", progress(Phase::deleting, 0, 10, 0, std::nullopt, 1000), 0},
        {"by bytes, rounded down", progress(Phase::uploading, 9, 10, 999, std::nullopt, 1000), 99},
        {"all the bytes", progress(Phase::uploading, 10, 10, 1000, std::nullopt, 1000), 100},
        {"no overflow", progress(Phase::uploading, 0, 10, kHuge, std::nullopt, kHuge + 100'000'000'000'000'000), 98},
        {"more than the total", progress(Phase::uploading, 0, 10, 2000, std::nullopt, 1000), 100},
        {"no bytes to send: by files", progress(Phase::uploading, 1, 4), 25},
        {"nothing to send, not done", progress(Phase::playlists, 0, 0), 0},
        {"nothing to send, done", progress(Phase::done, 0, 0), 100},
    };
    for (const Case& c : cases) EXPECT_EQ(syncPercent(c.progress), c.percent) << c.what;
    EXPECT_EQ(conversionPercent({3, 20, 40, "Song"}), 50);
    EXPECT_EQ(conversionPercent({0, 0, 0, ""}), 0);
}

TEST(SyncView, StatusLineFromTheFirstStageToTheLastPhase) {
    using Stage = SyncSession::Stage;
    using Running = SyncState::Running;
    struct Case {
        Running running;
        LibraryScan scan;
        std::string line;
    };
    const Case cases[] = {
        {{.stage = Stage::readingLibrary}, LibraryScan::scan, "Scanning the music folders and reading the library…"},
        {{.stage = Stage::readingLibrary}, LibraryScan::skip, "Reading the library…"},
        {{.stage = Stage::connecting}, LibraryScan::scan, "Connecting to the phone…"},
        {{.stage = Stage::statistics}, LibraryScan::scan, "Bringing back plays, skips and ratings…"},
        {{.stage = Stage::converting}, LibraryScan::scan, "Looking for songs to convert…"},
        {{.converting = ConversionProgress{3, 2, 40, "Song"}, .stage = Stage::converting}, LibraryScan::scan,
         "Converting 3 of 40: Song"},
        {{.converting = ConversionProgress{40, 40, 40, ""}}, LibraryScan::scan, "Converting 40 of 40"},
        {{.stage = Stage::planning}, LibraryScan::scan, "Comparing the library with the phone…"},
        {{.stage = Stage::running}, LibraryScan::scan, "Syncing Music – Removing songs you unchecked…"},
        // The song being sent is the one after those done, and never past the last.
        {{.progress = progress(Phase::uploading, 3, 10, 0, "Song"), .stage = Stage::running}, LibraryScan::scan,
         "Syncing Music – Copying 4 of 10: Song"},
        {{.progress = progress(Phase::uploading, 10, 10)}, LibraryScan::scan, "Syncing Music – Copying 10 of 10"},
        {{.progress = progress(Phase::playlists, 10, 10)}, LibraryScan::scan, "Syncing Music – Writing playlists…"},
        {{.progress = progress(Phase::done, 10, 10), .stage = Stage::finishing}, LibraryScan::scan,
         "Syncing Music – Finishing…"},
    };
    for (const Case& c : cases) EXPECT_EQ(statusText(c.running, c.scan), c.line);
}

// The rate over the last three seconds of reports, and the time left at it, rounded up.
TEST(SyncView, RateAndTimeLeft) {
    const Clock::time_point t0 = Clock::time_point{} + 100s;
    SyncRate rate;
    rate.add(t0, 0);
    rate.add(t0 + 400ms, 4000);
    EXPECT_EQ(rate.bytesPerSecond(), 0);  // less than half a second: no rate
    rate.add(t0 + 1s, 10'000);
    EXPECT_DOUBLE_EQ(rate.bytesPerSecond(), 10'000);
    rate.add(t0 + 5s, 30'000);  // the samples older than three seconds go
    rate.add(t0 + 6s, 40'000);
    EXPECT_DOUBLE_EQ(rate.bytesPerSecond(), 10'000);

    const SyncProgress sending = progress(Phase::uploading, 0, 10, 0, std::nullopt, 1'000'000);
    EXPECT_EQ(rateText(sending, 10'000), "10 KB/s");
    EXPECT_EQ(secondsLeft(sending, 10'000), 100);
    EXPECT_EQ(secondsLeft(progress(Phase::uploading, 0, 10, 999'999, std::nullopt, 1'000'000), 10'000), 1);
    EXPECT_EQ(secondsLeft(sending, 0), std::nullopt);
    EXPECT_EQ(secondsLeft(sending, 0.001), std::nullopt);  // 100 hours or more says nothing
    EXPECT_EQ(rateText(progress(Phase::playlists, 10, 10, 1'000'000, std::nullopt, 1'000'000), 10'000), std::nullopt);
    EXPECT_EQ(timeLeftText(100), "1:40 left");
    EXPECT_EQ(timeLeftText(3 * 3600 + 5 * 60 + 9), "3:05:09 left");
}

}  // namespace
}  // namespace zorbits::app
