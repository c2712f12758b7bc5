// The merge of out-of-order progress reports into what a row shows: phase order,
// counters that never run backwards within a phase, totals that alone change nothing,
// and the one-second title hold on an injected clock.
#include "zorbits/app/progress_merge.h"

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

TEST(ProgressMerge, ConversionText) {
    EXPECT_EQ(conversionText({3, 2, 40, "Song"}), "Converting 3 of 40: Song");
    EXPECT_EQ(conversionText({40, 40, 40, ""}), "Converting 40 of 40");
}

}  // namespace
}  // namespace zorbits::app
