// Folding the phone's events per track, and folding the result into a library snapshot.
#include "zorbits/stats/stat_change.h"

#include "stats_phone.h"

#include <gtest/gtest.h>

namespace zorbits {
namespace {

using test::play;
using test::rating;
using test::skip;

// Checks the two steps that turn a phone's events into library figures, using plain values with no
// phone or store. StatChange::summarize folds an event list into one entry per track, and applying
// lays such entries over a MusicLibrary and returns the result as a new value. The first test is a
// table whose rows each pin one folding rule. The second compares whole tracks, so a field changed
// by mistake fails it too.
TEST(StatChangeTest, SummarizeFoldsEventsPerTrackSortedByPid) {
    struct Case {
        const char* name;
        std::vector<StatEvent> events;
        std::vector<StatChange> expected;
    };
    // Expected lists are compared in order, so each row also pins the sorting: "0A", "A", "B", "b"
    // is byte order, with upper case before lower.
    const std::vector<Case> cases{
        {"plays keep the latest time", {play(1, "A", 100), play(2, "A", 50)}, {{.pid = "A", .plays = 2, .lastPlayed = 100}}},
        {"skips likewise", {skip(1, "A", 30), skip(2, "A", 70), skip(3, "A", 10)}, {{.pid = "A", .skips = 3, .lastSkipped = 70}}},
        {"an older rating later does not win", {rating(1, "A", 200, 60), rating(2, "A", 150, 80)},
         {{.pid = "A", .rating = 60, .ratingAt = 200}}},
        {"of equal times the later wins", {rating(1, "A", 200, 60), rating(2, "A", 200, 80)},
         {{.pid = "A", .rating = 80, .ratingAt = 200}}},
        {"a rating without value still makes an entry", {rating(1, "A", 200, std::nullopt)}, {{.pid = "A"}}},
        {"other kinds are ignored entirely", {{1, "A", "like", 5, {}}, {2, "B", "", 5, {}}}, {}},
        {"sorted by pid in plain character order", {play(1, "b", 1), play(2, "B", 2), play(3, "A", 3), skip(4, "0A", 4)},
         {{.pid = "0A", .skips = 1, .lastSkipped = 4}, {.pid = "A", .plays = 1, .lastPlayed = 3},
          {.pid = "B", .plays = 1, .lastPlayed = 2}, {.pid = "b", .plays = 1, .lastPlayed = 1}}},
        {"kinds mix within a track", {play(1, "A", 5), skip(2, "A", 6), rating(3, "A", 7, 40), play(4, "A", 3)},
         {{.pid = "A", .plays = 2, .lastPlayed = 5, .skips = 1, .lastSkipped = 6, .rating = 40, .ratingAt = 7}}},
    };
    for (const Case& c : cases) EXPECT_EQ(StatChange::summarize(c.events), c.expected) << c.name;
}

TEST(StatChangeTest, ApplyingUpdatesPlaysLastPlayedAndRatingOfKnownTracksOnly) {
    MusicLibrary library;
    LibraryTrack a;
    a.pid = "00000000000000AA";
    a.meta.playCount = 3;
    a.meta.lastPlayed = 500;
    a.meta.rating = 20;
    a.meta.ratingComputed = true;
    LibraryTrack b;
    b.pid = "00000000000000BB";
    b.meta.lastPlayed = 900;
    library.tracks = {{a.pid, a}, {b.pid, b}};

    // Track a gets every kind of change, b a play older than its stored one, and the third pid is
    // not in the library.
    const MusicLibrary out = applying(library, {
        {.pid = a.pid, .plays = 2, .lastPlayed = 700, .skips = 4, .lastSkipped = 800, .rating = 100, .ratingAt = 1},
        {.pid = b.pid, .plays = 1, .lastPlayed = 100},  // older than the stored play
        {.pid = "00000000000000CC", .plays = 5, .lastPlayed = 5},
    });

    // Plays add up (3 + 2 = 5), while the newer date and the rating replace the old ones. A rating
    // from the phone is no longer a computed one, so that flag drops. The skips alter nothing else
    // in the track.
    LibraryTrack wantA = a;
    wantA.meta.playCount = 5;
    wantA.meta.lastPlayed = 700;
    wantA.meta.rating = 100;
    wantA.meta.ratingComputed = false;
    LibraryTrack wantB = b;
    // Only the count moves: the play at 100 leaves the stored 900 in place.
    wantB.meta.playCount = 1;
    EXPECT_EQ(out.tracks.size(), 2u);
    EXPECT_EQ(out.tracks.at(a.pid), wantA);
    EXPECT_EQ(out.tracks.at(b.pid), wantB);
    EXPECT_EQ(library.tracks.at(a.pid), a);  // the original is a value and stays as it was
}

}  // namespace
}  // namespace zorbits
