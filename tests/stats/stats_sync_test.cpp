// The statistics pass against an in-test phone: paging, dropping what was written, folding,
// and the outcome of each step failing.
#include "zorbits/stats/stats_sync.h"

#include "stats_phone.h"

#include <gtest/gtest.h>

#include <functional>

namespace zorbits {
namespace {

using test::play;
using test::rating;
using test::skip;
using test::StatsPhone;

// Drives StatsSync::run with a scripted phone, a recording writer and a callback that stores the
// cursor, then checks what reached each of them. A pass fetches all pages, drops events already
// written, hands the rest to the writer, marks the new cursor and last of all acknowledges it to
// the phone. That order is what the failure tests rely on: a step that fails leaves the later ones
// undone, so the phone keeps its events and the next pass can sort out what is new. The ids are 16
// upper-case hex digits, the form that the pass accepts for a track.
const std::string kA = "000000000000000A", kB = "000000000000000B", kC = "000000000000000C";
const auto kNow = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));

// Stands in for the music library. The base class's write does the real folding and calls apply,
// so the tests see both the batch as it was handed over and the folded changes that came out of
// it.
class RecordingWriter final : public MusicAppWriter {
public:
    std::vector<std::vector<StatChange>> batches;
    // Pids that apply reports as not in the library, whatever changes it was given.
    std::set<std::string> missing;
    // When set, called inside apply to throw the fault under test.
    std::function<void()> fail;
    std::vector<StatBatch> given;
    // Events at or below it are already held, as another pairing's pass wrote them.
    std::int64_t held = 0;

    StatsWritten write(const StatBatch& batch, std::chrono::system_clock::time_point now) override {
        // Recorded before the held events are taken out, so given shows what the pass sent and
        // batches what was left to apply.
        given.push_back(batch);
        StatBatch taken = batch;
        std::erase_if(taken.events, [&](const StatEvent& e) { return e.id <= held; });
        return MusicAppWriter::write(taken, now);
    }

    std::set<std::string> apply(const std::vector<StatChange>& changes, std::chrono::system_clock::time_point now) override {
        EXPECT_EQ(now, kNow);
        // Recorded before fail can throw, so a non-empty batches means that a write was tried, not
        // that it succeeded.
        batches.push_back(changes);
        if (fail) fail();
        return missing;
    }
};

// One pass with its own phone, writer and cursor log. Pages and faults have to be set before run,
// and a second pass needs a second Pass, as the recordings add up.
struct Pass {
    StatsPhone phone;
    RecordingWriter writer;
    std::vector<std::int64_t> marked;
    bool failMark = false;

    StatsResult run(std::int64_t writtenThrough) {
        return StatsSync::run(phone, writer, writtenThrough, [&](std::int64_t cursor) {
            // Throws before recording, so marked stays empty when storing the cursor fails.
            if (failMark) throw ZorbitsError::storage("disk full");
            marked.push_back(cursor);
        }, kNow);
    }
};

StatsPage page(std::vector<StatEvent> events, bool more) { return {std::move(events), more}; }

TEST(StatsSyncTest, PagesFromZeroAndWritesOnlyEventsAfterTheStoredCursor) {
    Pass p;
    p.phone.pages = {page({play(1, kA, 10), play(2, kA, 20), skip(3, kB, 30)}, true),
                     page({play(4, kA, 40), skip(5, kB, 50)}, false)};
    const StatsResult r = p.run(3);
    // Fetching starts at 0 although the stored cursor is 3, and the second request continues from
    // the last id of the first page. Seeing the log from its start is also how a renumbered one
    // can be noticed.
    EXPECT_EQ(p.phone.statsAsked, (std::vector<std::int64_t>{0, 3}));
    // Events 1 to 3 are at or below the cursor and fall away; only 4 and 5 are folded and counted.
    ASSERT_EQ(p.writer.batches.size(), 1u);
    EXPECT_EQ(p.writer.batches[0], (std::vector<StatChange>{{.pid = kA, .plays = 1, .lastPlayed = 40},
                                                            {.pid = kB, .skips = 1, .lastSkipped = 50}}));
    EXPECT_EQ(p.marked, std::vector<std::int64_t>{5});
    EXPECT_EQ(p.phone.acked, std::vector<std::int64_t>{5});
    EXPECT_EQ(r.events, 2);
    EXPECT_EQ(r.plays, 1);
    EXPECT_EQ(r.skips, 1);
    EXPECT_EQ(r.changes, p.writer.batches[0]);
}

// Even with nothing to write the phone is acknowledged, so it hears again about events whose
// earlier acknowledgement may have been lost.
TEST(StatsSyncTest, NothingNewIsAcknowledgedUpToTheLastFetchedId) {
    struct Case {
        const char* name;
        std::deque<std::optional<StatsPage>> pages;
        std::int64_t writtenThrough;
        std::int64_t acked;
        std::size_t asked;
    };
    // In the last row the phone claims more after an empty page. An empty page gives no new id to
    // continue from, so the paging stops after two requests and acknowledges 7.
    const std::vector<Case> cases{
        {"all at or below the cursor", {page({play(1, kA, 1), play(2, kA, 2)}, true), page({play(3, kA, 3)}, false)}, 3, 3, 2},
        {"no events at all", {page({}, false)}, 0, 0, 1},
        {"an empty page ends the paging even with more", {page({play(7, kA, 1)}, true), page({}, true)}, 7, 7, 2},
    };
    for (const Case& c : cases) {
        Pass p;
        p.phone.pages = c.pages;
        EXPECT_EQ(p.run(c.writtenThrough), StatsResult()) << c.name;
        EXPECT_EQ(p.phone.statsAsked.size(), c.asked) << c.name;
        EXPECT_TRUE(p.writer.batches.empty()) << c.name;
        // The stored cursor is already right, so it is not stored again.
        EXPECT_TRUE(p.marked.empty()) << c.name;
        EXPECT_EQ(p.phone.acked, std::vector<std::int64_t>{c.acked}) << c.name;
    }
}

// An absent answer ends the pass with an empty result, even after a good page. Nothing is
// acknowledged, so the phone is not told that the dropped events were taken.
TEST(StatsSyncTest, APhoneWithoutStatisticsIsLeftUntouched) {
    for (bool afterAPage : {false, true}) {
        Pass p;
        if (afterAPage) p.phone.pages.push_back(page({play(1, kA, 1)}, true));
        p.phone.pages.push_back(std::nullopt);
        EXPECT_EQ(p.run(0), StatsResult());
        EXPECT_TRUE(p.writer.batches.empty());  // the first page's events are dropped
        EXPECT_TRUE(p.marked.empty());
        EXPECT_TRUE(p.phone.acked.empty());
    }
}

TEST(StatsSyncTest, TracksTheLibraryLacksAreCountedAndStillAcknowledged) {
    Pass p;
    p.phone.pages = {page({play(1, kA, 5), play(2, kA, 6), rating(3, kB, 7, 80), skip(4, kC, 8), rating(5, kC, 9, 20)}, false)};
    // The skip and the rating of kC are both lost to the library, but their ids are still covered
    // by the cursor.
    p.writer.missing = {kC};
    const StatsResult r = p.run(0);
    EXPECT_EQ(r.events, 5);
    // Counts tracks, not events: kC has two events and counts once. The events total of 5 still
    // includes them, while plays, skips, ratings and changes leave them out.
    EXPECT_EQ(r.missing, 1);
    EXPECT_EQ(r.plays, 2);
    EXPECT_EQ(r.skips, 0);
    EXPECT_EQ(r.ratings, 1);
    ASSERT_EQ(r.changes.size(), 2u);
    EXPECT_EQ(r.changes[0].pid, kA);
    EXPECT_EQ(r.changes[1].pid, kB);
    EXPECT_EQ(p.marked, std::vector<std::int64_t>{5});
    EXPECT_EQ(p.phone.acked, std::vector<std::int64_t>{5});
}

TEST(StatsSyncTest, EventsForIdsThisSideNeverWritesAreNotWrittenButAcknowledged) {
    Pass p;
    // Only the first pid is well formed. The others are a path, a lower-case digit and a too short
    // id; they are dropped before the writer's apply and counted as missing.
    p.phone.pages = {page({play(1, kA, 5), play(2, "../x", 6), play(3, "000000000000000a", 7), play(4, "ABC", 8)}, false)};
    const StatsResult r = p.run(0);
    ASSERT_EQ(p.writer.batches.size(), 1u);
    EXPECT_EQ(p.writer.batches[0], (std::vector<StatChange>{{.pid = kA, .plays = 1, .lastPlayed = 5}}));
    EXPECT_EQ(r.missing, 3);
    EXPECT_EQ(r.plays, 1);
    EXPECT_EQ(p.phone.acked, std::vector<std::int64_t>{4});

    // With no usable id left, apply is not reached at all, yet the event is acknowledged so that
    // it does not come back in every pass.
    Pass only;
    only.phone.pages = {page({play(1, "nope", 5)}, false)};
    EXPECT_EQ(only.run(0).missing, 1);
    EXPECT_TRUE(only.writer.batches.empty());
    EXPECT_EQ(only.phone.acked, std::vector<std::int64_t>{1});
}

// The outcome table: what is written, marked and acknowledged when a step fails.
TEST(StatsSyncTest, EachFailingStepLeavesTheCursorAndThePhoneAsExpected) {
    enum class Fault { none, writer, platformWriter, mark, ack, secondPage };
    struct Case {
        const char* name;
        Fault fault;
        // Only a failing writer is reported here; the other faults leave run as exceptions.
        std::optional<std::string> error;  // in the result
        bool throws;
        // Whether each step left a trace. Written means that apply was called, which holds for a
        // failing writer too.
        bool written, marked, acked;
    };
    // The flags fall away from the right as the fault comes earlier. A ZorbitsError from the
    // writer gains the sentence about the library, while another exception's text is passed on as
    // it is.
    const std::vector<Case> cases{
        {"success", Fault::none, std::nullopt, false, true, true, true},
        {"writer failed", Fault::writer, "Couldn\u2019t update the library: the library is busy (-1712)", false, true, false, false},
        {"writer failed with its own error", Fault::platformWriter, "disk I/O error", false, true, false, false},
        {"marking failed", Fault::mark, std::nullopt, true, true, false, false},
        {"acknowledgement failed", Fault::ack, std::nullopt, true, true, true, false},
        {"a page request failed", Fault::secondPage, std::nullopt, true, false, false, false},
    };
    for (const Case& c : cases) {
        Pass p;
        // Two pages, so that the fault at call index 1 strikes after one page was fetched: its
        // event must not be written alone.
        p.phone.pages = {page({play(1, kA, 5)}, true), page({play(2, kB, 6)}, false)};
        if (c.fault == Fault::writer) p.writer.fail = [] { throw ZorbitsError::musicApp("the library is busy (-1712)"); };
        if (c.fault == Fault::platformWriter) p.writer.fail = [] { throw std::runtime_error("disk I/O error"); };
        p.failMark = c.fault == Fault::mark;
        p.phone.failAck = c.fault == Fault::ack;
        if (c.fault == Fault::secondPage) p.phone.failStatsAt = 1;

        std::optional<StatsResult> r;
        if (c.throws) {
            EXPECT_ANY_THROW(p.run(0)) << c.name;
        } else {
            r = p.run(0);
            EXPECT_EQ(r->error, c.error) << c.name;
            // The events found are still counted when the writer fails.
            EXPECT_EQ(r->events, 2) << c.name;
        }
        EXPECT_EQ(!p.writer.batches.empty(), c.written) << c.name;
        EXPECT_EQ(!p.marked.empty(), c.marked) << c.name;
        EXPECT_EQ(!p.phone.acked.empty(), c.acked) << c.name;
        // Nothing counts as applied after a failed write, so the result must not show changes or
        // plays beside its error.
        if (c.fault == Fault::writer) {
            EXPECT_TRUE(r->changes.empty() && r->plays == 0 && r->missing == 0);
        }
    }
}

// Compares whole errors rather than texts, so wrapping or rewording one on its way through run
// would fail here.
TEST(StatsSyncTest, ErrorsOfThePhoneAndTheStoreReachTheCallerUnchanged) {
    Pass p;
    p.phone.pages = {page({play(1, kA, 5)}, false)};
    p.failMark = true;
    try {
        p.run(0);
        FAIL() << "no error";
    } catch (const ZorbitsError& e) {
        EXPECT_EQ(e, ZorbitsError::storage("disk full"));
    }
    Pass q;
    q.phone.pages = {page({play(1, kA, 5)}, false)};
    q.phone.failAck = true;
    q.phone.failure = ZorbitsError::unauthorized();
    try {
        q.run(0);
        FAIL() << "no error";
    } catch (const ZorbitsError& e) {
        EXPECT_EQ(e, ZorbitsError::unauthorized());
    }
}

TEST(StatsSyncTest, AfterAFailedAcknowledgementTheNextPassWritesNothingTwice) {
    Pass first;
    first.phone.pages = {page({play(1, kA, 5), play(2, kA, 6)}, false)};
    first.phone.failAck = true;
    EXPECT_THROW(first.run(0), ZorbitsError);
    ASSERT_EQ(first.marked, std::vector<std::int64_t>{2});

    Pass next;  // the phone still holds the events; the stored cursor is 2
    next.phone.pages = {page({play(1, kA, 5), play(2, kA, 6), play(3, kA, 9)}, false)};
    // Starting from the cursor that the first pass marked before its acknowledgement failed,
    // events 1 and 2 are dropped and only 3 is written.
    const StatsResult r = next.run(first.marked.back());
    ASSERT_EQ(next.writer.batches.size(), 1u);
    EXPECT_EQ(next.writer.batches[0], (std::vector<StatChange>{{.pid = kA, .plays = 1, .lastPlayed = 9}}));
    EXPECT_EQ(r.events, 1);
    EXPECT_EQ(next.phone.acked, std::vector<std::int64_t>{3});
}

// A reinstalled app numbers its events from 1 again: below the stored cursor, they are
// all new, and the writer is told the log began again.
TEST(StatsSyncTest, IdsBelowTheStoredCursorAreANewLogAndAllWritten) {
    Pass p;
    p.phone.pages = {page({play(1, kA, 5), play(2, kA, 6)}, true), page({play(3, kB, 7)}, false)};
    // The last id fetched is 3, below the stored 30, so the cursor says nothing about these events
    // and must not filter them.
    const StatsResult r = p.run(30);
    EXPECT_EQ(r.events, 3);
    EXPECT_EQ(r.plays, 3);
    ASSERT_EQ(p.writer.given.size(), 1u);
    EXPECT_EQ(p.writer.given[0].events.size(), 3u);
    EXPECT_EQ(p.writer.given[0].through, 3);
    // The batch carries the old cursor as from and the new end as through, so here from is the
    // larger of the two.
    EXPECT_EQ(p.writer.given[0].from, 30);
    EXPECT_TRUE(p.writer.given[0].restarted);
    // The cursor moves back from 30 to 3; left at 30, it would not match the new numbering.
    EXPECT_EQ(p.marked, std::vector<std::int64_t>{3});
    EXPECT_EQ(p.phone.acked, std::vector<std::int64_t>{3});

    // Reaching the cursor is the same log: nothing new.
    Pass same;
    same.phone.pages = {page({play(29, kA, 5), play(30, kA, 6)}, false)};
    EXPECT_EQ(same.run(30), StatsResult());
    EXPECT_TRUE(same.writer.given.empty());
}

// The writer has the last word: events it already holds (another front end's pass wrote
// them meanwhile) are neither written nor counted, and the phone is still acknowledged.
TEST(StatsSyncTest, EventsTheWriterAlreadyHoldsAreNotCounted) {
    Pass p;
    p.phone.pages = {page({play(1, kA, 5), play(2, kA, 6), play(3, kB, 7)}, false)};
    // Events 1 and 2 pass the stored cursor of 0 and are dropped only inside the writer. The
    // result therefore has to be counted from what write returns, not from what it was given.
    p.writer.held = 2;
    const StatsResult r = p.run(0);
    EXPECT_EQ(r.events, 1);
    EXPECT_EQ(r.plays, 1);
    EXPECT_EQ(r.changes, (std::vector<StatChange>{{.pid = kB, .plays = 1, .lastPlayed = 7}}));
    // The cursor covers the whole batch, held events included.
    EXPECT_EQ(p.marked, std::vector<std::int64_t>{3});
    EXPECT_EQ(p.phone.acked, std::vector<std::int64_t>{3});

    Pass all;
    all.phone.pages = {page({play(1, kA, 5)}, false)};
    all.writer.held = 1;
    const StatsResult none = all.run(0);
    EXPECT_EQ(none.events, 0);
    EXPECT_EQ(none.plays, 0);
    EXPECT_TRUE(none.changes.empty());
    EXPECT_EQ(all.phone.acked, std::vector<std::int64_t>{1});
}

TEST(StatsSyncTest, APhoneWhosePagesDoNotMoveOnIsABadResponseNotAnEndlessLoop) {
    Pass p;
    // Each page ends with id 2, though it also holds 4. The first answer moves the position from 0
    // to 2; the second ends at 2 again, which is no progress, so the pass stops with the third
    // page unasked.
    for (int i = 0; i < 3; ++i) p.phone.pages.push_back(page({play(4, kA, 1), play(2, kA, 2)}, true));
    try {
        p.run(0);
        FAIL() << "no error";
    } catch (const ZorbitsError& e) {
        EXPECT_TRUE(e.is<ZorbitsError::BadResponse>()) << e.what();
    }
    EXPECT_EQ(p.phone.statsAsked, (std::vector<std::int64_t>{0, 2}));
    // The error comes while still fetching, so the events already received are neither written nor
    // acknowledged.
    EXPECT_TRUE(p.writer.batches.empty());
    EXPECT_TRUE(p.phone.acked.empty());
}

}  // namespace
}  // namespace zorbits
