// Filling the phone past its selection, sync after sync against a phone in memory: the
// target and the reserve, stable membership (a second sync changes nothing, one new play
// a song or two), rotation, whole albums, the filters, the shuffle's seed, and the plan
// the fill's songs join (paths, deletes, bytes).
#include "zorbits/sync/fill.h"

#include "zorbits/core/text.h"
#include "zorbits/planner/sync_planner.h"
#include "zorbits/sync/sync_runner.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

namespace zorbits {
namespace {

using ::testing::HasSubstr;
using Action = Fill::Song::Action;

constexpr std::int64_t kReserve = SyncRunner::reserveBytes;
constexpr std::int64_t kMB = 1'000'000;

// 240 songs on 24 albums of 10; album 0 is the selection's artist. Sizes 1-3 MB,
// ratings, plays, dates all spread.
MusicLibrary makeLibrary() {
    MusicLibrary library;
    for (int i = 0; i < 240; ++i) {
        LibraryTrack t;
        // Stepping by 7 keeps the pids in song order. Fixed formulas instead of random numbers
        // make each run see the same library.
        t.pid = pidString(0xA000000000000000ULL + static_cast<std::uint64_t>(i) * 7);
        const int album = i / 10;
        t.artist = album == 0 ? "Chosen" : fmt::format("Artist {}", album % 8);
        t.album = fmt::format("Album {}", album);
        t.title = fmt::format("Song {}", i);
        t.trackNumber = i % 10 + 1;
        t.fileURL = fmt::format("/music/{}/{}.mp3", album, i);
        t.meta.rating = (i * 37) % 101;
        t.meta.playCount = (i * 13) % 17;
        // Songs 0, 17, 34 and so on come out with no plays, and their last-played time is 0 to
        // match.
        t.meta.lastPlayed = t.meta.playCount ? 1'700'000'000 + (i * 7919) % 100000 : 0;
        t.meta.dateAdded = 1'600'000'000 + (i * 104729) % 1000000;
        t.meta.genre = album % 5 == 4 ? "Podcast" : "Rock";
        // 239 * 7717 = 1,844,363 stays below the modulus, so sizes rise steadily with i, from
        // 1,000,000 to 2,844,363 bytes.
        t.scannedFile = FileInfo{kMB + (i * 7717) % (2 * kMB), 1'690'000'000};
        library.tracks.emplace(t.pid, std::move(t));
    }
    return library;
}

// Reports that there is no file on disk, so the sizes in these tests can come only from the
// library's scannedFile and no music files are needed.
std::optional<FileInfo> noFile(const std::filesystem::path&) { return std::nullopt; }

// A phone in memory that runs plans as the runner would.
struct Phone {
    Manifest manifest;
    std::int64_t free = 0;

    void run(const SyncPlan& plan) {
        // The plan must fit before anything is changed. A failed ASSERT returns from run() alone,
        // so the test goes on with the phone as it was.
        ASSERT_TRUE(SyncRunner::fitsWithReserve(free, plan.bytesNeeded)) << plan.bytesNeeded << " of " << free;
        std::set<std::string> gone(plan.deletes.begin(), plan.deletes.end());
        // An upload also replaces an older copy with the same pid. Without this the manifest would
        // list that song twice and the old copy's bytes would never come back.
        for (const auto& u : plan.uploads) gone.insert(u.track.pid);
        std::int64_t freed = 0;
        std::erase_if(manifest.tracks, [&](const Manifest::Track& t) {
            if (!gone.contains(t.pid)) return false;
            freed += t.size;
            return true;
        });
        manifest.partial.clear();
        for (const auto& u : plan.uploads) {
            manifest.tracks.push_back({u.track.pid, u.path, u.size, u.sourceModified});
            free -= u.size;
        }
        free += freed;
        ASSERT_GE(free, kReserve);
    }
};

struct Step {
    Fill::Choice choice;
    SyncPlan plan;
    // Swapping one song for another counts as two, a delete and an upload.
    std::int64_t churn() const { return static_cast<std::int64_t>(plan.uploads.size() + plan.deletes.size()); }
};

const SyncSettings kSelection{false, {}, {"Chosen"}};

// One whole sync: the selection is planned against the manifest, the fill is chosen from the space
// around it, both are merged into one plan, and the phone carries it out. The phone is changed in
// place, so a second call starts from the result of the first, which is how the tests check that a
// fill has settled.
Step sync(const MusicLibrary& library, const FillSettings& fill, Phone& phone) {
    const SyncPlan selection = SyncPlanner::plan(library, kSelection, phone.manifest, noFile, nullptr);
    Step s;
    s.choice = Fill::choose({library, selection, phone.manifest, phone.free, kReserve, "phone-1"}, fill,
                            Fill::fileSize(noFile));
    s.plan = Fill::apply(selection, s.choice, library, phone.manifest, noFile, nullptr);
    phone.run(s.plan);
    return s;
}

// As a set, two choices compare equal whatever order their songs are listed in.
std::set<std::string> taken(const Fill::Choice& c) {
    const auto pids = c.takenPids();
    return {pids.begin(), pids.end()};
}

std::int64_t largestSong(const MusicLibrary& library) {
    std::int64_t m = 0;
    for (const auto& [pid, t] : library.tracks) m = std::max(m, t.scannedFile->size);
    return m;
}

FillSettings ordered(FillOrder order, bool wholeAlbums = false) {
    FillSettings f;
    f.order = order;
    f.wholeAlbums = wholeAlbums;
    // This comes on top of the reserve: with room for 150 MB above it, the selection and the fill
    // together may use 140 MB.
    f.leaveFree = 10 * kMB;
    return f;
}

TEST(Fill, FillsToWithinOneSongOfTheTargetAndASecondSyncChangesNothing) {
    const MusicLibrary library = makeLibrary();
    for (const FillOrder order : {FillOrder::highestRated, FillOrder::mostPlayed, FillOrder::recentlyAdded,
                                  FillOrder::longestUnplayed, FillOrder::shuffle}) {
        for (const bool albums : {false, true}) {
            SCOPED_TRACE(fmt::format("{} {}", Fill::orderName(order), albums ? "albums" : "songs"));
            Phone phone{{}, kReserve + 150 * kMB};
            const FillSettings fill = ordered(order, albums);
            const Step first = sync(library, fill, phone);
            // The selection's ten songs take about 20 MB; the target leaves 10 MB more free.
            const std::int64_t selectionBytes = kReserve + 150 * kMB - phone.free - first.choice.bytes;
            // The space the first sync used, less the fill's own bytes, is what the selection
            // took. The target is then the room above the reserve, less the selection, less the 10
            // MB of leaveFree.
            EXPECT_EQ(first.choice.target, 150 * kMB - selectionBytes - 10 * kMB);
            EXPECT_LE(first.choice.bytes, first.choice.target);
            // Within one unit: a song, or an album of ten songs.
            EXPECT_LT(first.choice.target - first.choice.bytes, largestSong(library) * (albums ? 10 : 1));
            EXPECT_GE(phone.free, kReserve + 10 * kMB);
            EXPECT_THAT(first.choice.summary(), HasSubstr(fmt::format("with {} songs (", first.choice.taken())));
            for (const Fill::Song& s : first.choice.songs) {
                EXPECT_EQ(s.action, Action::add);
                EXPECT_EQ(library.tracks.at(s.pid).artist == "Chosen", false);  // the selection's are not the fill's
            }

            const Step second = sync(library, fill, phone);
            EXPECT_TRUE(second.plan.isEmpty()) << second.plan.uploads.size() << " up, " << second.plan.deletes.size();
            EXPECT_EQ(taken(second.choice), taken(first.choice));
            // The songs must be kept, not chosen anew as additions, although the phone now has far
            // less free space than at the first sync. The fill's own songs must therefore not
            // count against its room.
            for (const Fill::Song& s : second.choice.songs) EXPECT_EQ(s.action, Action::keep) << second.choice.reason(s);
            EXPECT_EQ(second.plan.unchanged, 10 + second.choice.taken());
        }
    }
}

TEST(Fill, OneNewPlayOrRatingMovesAFewSongs) {
    struct Case {
        FillOrder order;
        std::function<void(LibraryTrack&)> change;
        bool onPhone;  // the song changed is one the fill took
        bool leaves;   // and the change takes it off the phone
    };
    // Each change is large enough to be decisive. The new play is later than any date in the
    // library, which stays below 1,700,100,000; 20 more plays beat the highest count of 16; and
    // 100 is the top rating. The shuffle doesn't depend on plays, so its song must stay.
    const Case cases[] = {
        {FillOrder::longestUnplayed, [](LibraryTrack& t) { ++t.meta.playCount, t.meta.lastPlayed = 1'800'000'000; }, true,
         true},
        {FillOrder::mostPlayed, [](LibraryTrack& t) { t.meta.playCount += 20; }, false, false},
        {FillOrder::highestRated, [](LibraryTrack& t) { t.meta.rating = 100; }, false, false},
        {FillOrder::shuffle, [](LibraryTrack& t) { ++t.meta.playCount; }, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Fill::orderName(c.order));
        MusicLibrary library = makeLibrary();
        Phone phone{{}, kReserve + 150 * kMB};
        const FillSettings fill = ordered(c.order);
        const Step first = sync(library, fill, phone);
        // The song: the best the fill took, or the first it left out.
        const std::set<std::string> before = taken(first.choice);
        // Taking the smallest matching pid makes the pick the same whatever order the tracks are
        // walked in.
        std::string pid;
        for (const auto& [p, t] : library.tracks)
            if (t.artist != "Chosen" && before.contains(p) == c.onPhone && (pid.empty() || p < pid)) pid = p;
        c.change(library.tracks.at(pid));

        const Step second = sync(library, fill, phone);
        // Songs differ in size, so one song moving may need more than one other to make up the
        // difference: the changed song and two more are allowed.
        EXPECT_LE(second.churn(), 3);
        EXPECT_EQ(taken(second.choice).contains(pid), !c.leaves);
        EXPECT_LE(second.choice.bytes, second.choice.target);
        EXPECT_LT(second.choice.target - second.choice.bytes, largestSong(library));
        if (c.leaves) {
            EXPECT_THAT(second.plan.deletes, ::testing::Contains(pid));
            const auto dropped = std::find_if(second.choice.songs.begin(), second.choice.songs.end(),
                                              [&](const Fill::Song& s) { return s.pid == pid; });
            ASSERT_NE(dropped, second.choice.songs.end());
            EXPECT_EQ(dropped->action, Action::drop);
            EXPECT_THAT(second.choice.reason(*dropped), HasSubstr("past the fill and its margin"));
        }
        // Settled again.
        EXPECT_TRUE(sync(library, fill, phone).plan.isEmpty());
    }
}

TEST(Fill, SongsOnThePhoneStayWithinTheMarginAndGoPastIt) {
    const MusicLibrary library = makeLibrary();
    Phone phone{{}, kReserve + 150 * kMB};
    FillSettings fill = ordered(FillOrder::highestRated);
    const Step first = sync(library, fill, phone);
    // Three songs' worth less room: the phone's last songs are within the margin and stay
    // as long as they fit, the rest go; nothing new comes.
    fill.leaveFree += 5 * kMB;
    const Step smaller = sync(library, fill, phone);
    EXPECT_LE(smaller.choice.bytes, smaller.choice.target);
    EXPECT_TRUE(smaller.plan.uploads.empty());
    EXPECT_FALSE(smaller.plan.deletes.empty());
    // A song is at least 1,000,000 bytes, so dropping five is enough to give back the 5 MB.
    EXPECT_LE(smaller.plan.deletes.size(), 5u);
    for (const Fill::Song& s : smaller.choice.songs)
        if (s.action == Action::drop) {
            EXPECT_THAT(smaller.choice.reason(s), HasSubstr("(highest rated): "));
        }
    // A fixed size below the room wins; one above it is held to the room.
    FillSettings fixed = fill;
    // These syncs carry on with the same phone: the first shrinks the fill to 30 MB, and the next
    // lets it grow again until the room stops it.
    fixed.upTo = 30 * kMB;
    EXPECT_EQ(sync(library, fixed, phone).choice.target, 30 * kMB);
    fixed.upTo = 10'000 * kMB;
    const Step capped = sync(library, fixed, phone);
    EXPECT_EQ(capped.choice.target, capped.choice.room);
    EXPECT_GE(phone.free, kReserve);
}

TEST(Fill, WholeAlbumsGoInWholeOrNotAtAll) {
    const MusicLibrary library = makeLibrary();
    Phone phone{{}, kReserve + 150 * kMB};
    const Step s = sync(library, ordered(FillOrder::highestRated, true), phone);
    std::map<std::string, int> perAlbum;
    // Only the fill's songs are counted, so the selection's album doesn't appear here. An album
    // with fewer than its ten songs would show as a smaller number.
    for (const std::string& pid : taken(s.choice)) ++perAlbum[library.tracks.at(pid).album];
    ASSERT_FALSE(perAlbum.empty());
    for (const auto& [album, n] : perAlbum) EXPECT_EQ(n, 10) << album;
    // Albums in the order of their best song: the first album holds the best song of all.
    const auto best = std::max_element(library.tracks.begin(), library.tracks.end(), [](const auto& a, const auto& b) {
        // The selection's songs rank lowest, since the fill can't take them. Among the rest the
        // rating decides, then the play count. The pids are crossed between the two tuples so that
        // the smaller one wins a full tie. Songs 30, 131 and 232 share the rating 100 with 16, 3
        // and 7 plays, so song 30 on album 3 is the best.
        if (a.second.artist == "Chosen") return true;
        if (b.second.artist == "Chosen") return false;
        return std::tie(a.second.meta.rating, a.second.meta.playCount, b.second.pid) <
               std::tie(b.second.meta.rating, b.second.meta.playCount, a.second.pid);
    });
    EXPECT_EQ(s.choice.songs.front().rank, 1);
    EXPECT_EQ(library.tracks.at(s.choice.songs.front().pid).album, best->second.album);
    EXPECT_THAT(s.choice.reason(s.choice.songs.front()), HasSubstr("album rank 1 (highest rated): within the fill"));
}

TEST(Fill, FiltersLeaveSongsOutAndDropThemFromThePhone) {
    const MusicLibrary library = makeLibrary();
    Phone phone{{}, kReserve + 700 * kMB};  // room for every song: only the filters choose
    // The 240 songs come to about 461 MB, so 700 MB holds them with the 10 MB left free. The
    // selection has 10 of them, which leaves 230 for the fill.
    const Step all = sync(library, ordered(FillOrder::recentlyAdded), phone);
    EXPECT_EQ(all.choice.taken(), 230);

    FillSettings f = ordered(FillOrder::recentlyAdded);
    f.minRating = 40;
    f.playedOnly = true;
    // Both filters are spelled in another letter case than the library's "Podcast" and "Artist 3",
    // so the test also shows that case doesn't matter.
    f.leaveOutGenres = {"podcast"};
    f.leaveOutArtists = {"ARTIST 3"};
    const Step filtered = sync(library, f, phone);
    std::map<std::string, int> reasons;
    for (const Fill::Song& s : filtered.choice.songs) {
        const LibraryTrack& t = library.tracks.at(s.pid);
        if (s.action == Action::drop) {
            // Counts dropped songs by the start of their reason. Each of the four filters must
            // show up at least once below, or the test would pass with a filter that did nothing.
            for (const char* prefix : {"left out: genre", "left out: artist", "left out: rated", "left out: never played"})
                if (filtered.choice.reason(s).starts_with(prefix)) ++reasons[prefix];
            continue;
        }
        EXPECT_GE(t.meta.rating, 40);
        EXPECT_GT(t.meta.playCount, 0);
        EXPECT_NE(t.meta.genre, "Podcast");
        EXPECT_NE(t.artist, "Artist 3");
    }
    EXPECT_GT(reasons["left out: genre"], 0);
    EXPECT_GT(reasons["left out: artist"], 0);
    EXPECT_GT(reasons["left out: rated"], 0);
    EXPECT_GT(reasons["left out: never played"], 0);
    // The phone held all 230 songs after the first sync, so a song the filters leave out must turn
    // into a delete.
    EXPECT_EQ(filtered.plan.deletes.size(), static_cast<std::size_t>(230 - filtered.choice.taken()));
}

TEST(Fill, TheShuffleStaysUntilReshuffled) {
    const MusicLibrary library = makeLibrary();
    const SyncPlan selection = SyncPlanner::plan(library, kSelection, {}, noFile, nullptr);
    // Each call starts from an empty manifest, so no song is favoured for being on the phone
    // already, and the outcome depends on the seed and the phone's name. The 40 MB limit takes a
    // small part of the library, so that different orders give different sets.
    const auto choose = [&](std::uint64_t seed, const std::string& phone) {
        FillSettings f = ordered(FillOrder::shuffle);
        f.upTo = 40 * kMB;
        f.seed = seed;
        return taken(Fill::choose({library, selection, {}, kReserve + 150 * kMB, kReserve, phone}, f,
                                  Fill::fileSize(noFile)));
    };
    EXPECT_EQ(choose(1, "phone-1"), choose(1, "phone-1"));
    EXPECT_NE(choose(1, "phone-1"), choose(2, "phone-1"));
    EXPECT_NE(choose(1, "phone-1"), choose(1, "phone-2"));
}

TEST(Fill, AFillSongWhosePathMeetsTheSelectionsIsTaggedAndThePlanStaysInOrder) {
    // A song of another artist's album whose path differs from a selected song's only in
    // letter case: alone, and where the selection also holds the path its four-digit tag
    // would give (a title that ends in that tag), so it takes a fifth digit.
    struct Case {
        const char* name;
        std::string selectedTitle;
        std::string fillPid;
        std::string tag;
    };
    // The tag is cut from the start of the song's own pid. B000000000000001 gives [B000]. In the
    // second case the selection already has a title ending in [C111], which is just what
    // C111000000000009 would get, so the tag grows to [C1110].
    const Case cases[] = {
        {"alone", "", "B000000000000001", " [B000].mp3"},
        {"where its tagged path is taken", " [C111]", "C111000000000009", " [C1110].mp3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MusicLibrary library = makeLibrary();
        // The first track is only a starting value; the loop replaces it with one of the
        // selection's songs.
        LibraryTrack chosen = library.tracks.begin()->second;
        for (const auto& [pid, t] : library.tracks)
            if (t.artist == "Chosen") chosen = t;
        if (!c.selectedTitle.empty()) {
            LibraryTrack tagLike = chosen;
            tagLike.pid = "D222000000000001";
            // The artist stays "Chosen", so this song joins the selection and its plain path
            // equals the one the twin would get with a four-digit tag.
            tagLike.title += c.selectedTitle;
            library.tracks.emplace(tagLike.pid, tagLike);
        }
        LibraryTrack twin = chosen;
        twin.pid = c.fillPid;
        twin.artist = lowercased(twin.artist);
        twin.album = lowercased(twin.album);
        // The top rating makes sure that the fill takes the twin; otherwise the path clash would
        // not arise.
        twin.meta.rating = 100;
        library.tracks.emplace(twin.pid, twin);

        Phone phone{{}, kReserve + 150 * kMB};
        const Step s = sync(library, ordered(FillOrder::highestRated), phone);
        ASSERT_TRUE(taken(s.choice).contains(twin.pid));
        std::set<std::string> lower;
        for (const auto& u : s.plan.uploads) {
            // Comparing in lower case catches two paths that would be the same file on storage
            // that ignores letter case.
            EXPECT_TRUE(lower.insert(lowercased(u.path)).second) << u.path;
            if (u.track.pid == twin.pid) {
                EXPECT_THAT(u.path, HasSubstr(c.tag));
            }
        }
        // The fill's songs must be merged into the order, not added at the end: uploads go by path
        // and the library list by pid.
        EXPECT_TRUE(std::is_sorted(s.plan.uploads.begin(), s.plan.uploads.end(),
                                   [](const auto& a, const auto& b) { return a.path < b.path; }));
        EXPECT_TRUE(std::is_sorted(s.plan.library.begin(), s.plan.library.end(),
                                   [](const auto& a, const auto& b) { return a.pid < b.pid; }));
        // The negated test adds 1 when the selection has the extra tagged title, giving 11
        // selected songs in place of 10.
        EXPECT_EQ(s.plan.library.size(), 10 + !c.selectedTitle.empty() + static_cast<std::size_t>(s.choice.taken()));
        // The paths stay from sync to sync.
        EXPECT_TRUE(sync(library, ordered(FillOrder::highestRated), phone).plan.isEmpty());
    }
}

TEST(Fill, NoRoomAfterTheSelectionFillsNothingAndDropsTheFillsSongs) {
    const MusicLibrary library = makeLibrary();
    Phone phone{{}, kReserve + 150 * kMB};
    const Step first = sync(library, ordered(FillOrder::mostPlayed), phone);
    ASSERT_GT(first.choice.taken(), 0);
    // Dropping the whole fill gives back first.choice.bytes, which brings the phone to exactly
    // kReserve free, just enough for the last check in Phone::run. The 10 MB of leaveFree can't be
    // met even then, and the target must come out as 0, not negative.
    phone.free = kReserve - first.choice.bytes;  // another app took the space
    const Step none = sync(library, ordered(FillOrder::mostPlayed), phone);
    EXPECT_EQ(none.choice.target, 0);
    EXPECT_EQ(none.choice.taken(), 0);
    // The selection's songs stay on the phone although space is short; the deletes are the fill's
    // songs alone.
    EXPECT_EQ(none.plan.deletes.size(), static_cast<std::size_t>(first.choice.taken()));
    EXPECT_EQ(none.choice.summary(), "Filled Zero KB with 0 songs (most played)");
}

}  // namespace
}  // namespace zorbits
