// The phone's plays and ratings written into the user's own player, on the real programs:
// Rhythmbox headless while it runs (read back over its D-Bus interface, then from the
// rhythmdb.xml it saves when it quits) and while it is closed (the file it wrote rewritten,
// then read again by Rhythmbox itself); MPD's stickers, read back with mpc. Songs the
// player does not have come back as missing; the phone's cursor kept with a write stands
// for as long as the store is as that write left it.
#include "zorbits/core/error.h"
#include "zorbits/library/sources/mpd_store.h"
#include "zorbits/library/sources/rhythmbox_bus.h"
#include "zorbits/stats/mpd_writer.h"
#include "zorbits/stats/rhythmbox_writer.h"

#include "library/players.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace zorbits {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

constexpr std::int64_t kNow = 1'800'000'000;
const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(kNow));

PlayerChange change(const std::filesystem::path& file, std::int64_t plays, std::int64_t lastPlayed,
                    std::optional<std::int64_t> rating) {
    StatChange c{"00000000000000A1"};
    c.plays = plays;
    c.lastPlayed = lastPlayed;
    c.skips = 3;  // neither player keeps skips
    c.lastSkipped = lastPlayed;
    c.rating = rating;
    return PlayerChange{c, file};
}

struct RhythmboxLibrary {
    TempDir dir;
    std::filesystem::path music = dir / "music";
    std::filesystem::path a = music / "a tone.mp3";
    std::filesystem::path b = music / "b \xC3\xA9%.flac";
    std::filesystem::path elsewhere = dir / "elsewhere.mp3";  // a song Rhythmbox never saw
    test::RhythmboxSession rhythmbox{dir / "session", music};

    RhythmboxLibrary() {
        test::copyTone("mp3", a);
        test::copyTone("flac", b);
    }
    std::filesystem::path database() const { return rhythmbox.dataHome() / "rhythmbox" / "rhythmdb.xml"; }
    RhythmboxWriter writer() const {
        // Zorbits' own data folder is the session's too (the cursors are kept there).
        return RhythmboxWriter(database(), rhythmbox.getenv());
    }
    std::vector<PlayerChange> changes() const {
        return {change(a, 2, kNow - 60, 80), change(b, 0, 0, 40), change(elsewhere, 1, kNow, 20)};
    }
};

TEST(RhythmboxWriter, WritesThroughDBusWhileItRunsAndItKeepsTheCounts) {
    RhythmboxLibrary lib;
    lib.rhythmbox.start(rhythmbox::fileUri(lib.b));
    RhythmboxWriter writer = lib.writer();
    EXPECT_EQ(writer.write(lib.changes(), now, "phone-1", 40), std::set<std::filesystem::path>{lib.elsewhere});
    EXPECT_EQ(writer.writtenThrough("phone-1"), std::nullopt);  // none can be kept in a running Rhythmbox

    const std::string a = lib.rhythmbox.entry(rhythmbox::fileUri(lib.a)).value_or("");
    EXPECT_NE(a.find("'play-count': <uint32 2>"), std::string::npos) << a;
    EXPECT_NE(a.find(fmt::format("'last-played': <uint32 {}>", kNow - 60)), std::string::npos) << a;
    EXPECT_NE(a.find("'rating': <4.0>"), std::string::npos) << a;
    const std::string b = lib.rhythmbox.entry(rhythmbox::fileUri(lib.b)).value_or("");
    EXPECT_NE(b.find("'play-count': <uint32 0>"), std::string::npos) << b;
    EXPECT_NE(b.find("'rating': <2.0>"), std::string::npos) << b;

    // Once more: the counts add up, the last play moves only forward.
    writer.write({change(lib.a, 1, kNow - 600, std::nullopt)}, now, "phone-1", 41);
    lib.rhythmbox.quit();
    const std::vector<rhythmbox::Song> saved =
        rhythmbox::readSongs(lib.rhythmbox.dataHome() / "rhythmbox" / "rhythmdb.xml");
    ASSERT_EQ(saved.size(), 2u);
    for (const auto& s : saved) {
        if (s.path == lib.a) {
            EXPECT_EQ(s.playCount, 3);
            EXPECT_EQ(s.lastPlayed, kNow - 60);
            EXPECT_EQ(s.rating, 4);
        } else {
            EXPECT_EQ(s.path, lib.b);
            EXPECT_EQ(s.playCount, 0);
            EXPECT_EQ(s.rating, 2);
        }
    }
}

TEST(RhythmboxWriter, RewritesItsFileWhileClosedAndRhythmboxReadsIt) {
    RhythmboxLibrary lib;
    lib.rhythmbox.start(rhythmbox::fileUri(lib.b));
    // Quit, its process not yet reaped: one that has exited is closed (a zombie shows no
    // environment, which for a live one would mean "any store").
    lib.rhythmbox.quit(/*reaped=*/false);

    RhythmboxWriter writer = lib.writer();
    EXPECT_EQ(writer.write(lib.changes(), now, "phone-1", 40), std::set<std::filesystem::path>{lib.elsewhere});
    for (const auto& s : rhythmbox::readSongs(lib.database())) {
        EXPECT_EQ(s.playCount, s.path == lib.a ? 2 : 0);
        EXPECT_EQ(s.rating, s.path == lib.a ? 4 : 2);
    }
    // The cursor stands while the file is the one this write made.
    EXPECT_EQ(writer.writtenThrough("phone-1"), 40);
    EXPECT_EQ(writer.writtenThrough("phone-2"), std::nullopt);

    // Rhythmbox itself takes the file as it now is.
    lib.rhythmbox.start(rhythmbox::fileUri(lib.b));
    const std::string a = lib.rhythmbox.entry(rhythmbox::fileUri(lib.a)).value_or("");
    EXPECT_NE(a.find("'play-count': <uint32 2>"), std::string::npos) << a;
    EXPECT_NE(a.find("'rating': <4.0>"), std::string::npos) << a;
    lib.rhythmbox.quit();
    // Rhythmbox saved the file anew: the cursor no longer stands (the library's does).
    EXPECT_EQ(writer.writtenThrough("phone-1"), std::nullopt);
}

TEST(MpdWriter, WritesPlayCountAndRatingStickersWithThePhonesCursor) {
    TempDir dir;
    test::MpdDaemon mpd(dir / "mpd");
    const auto one = mpd.music() / "one.mp3";
    const auto two = mpd.music() / "sub" / "two \"2\".flac";
    test::copyTone("mp3", one);
    test::copyTone("flac", two);
    mpd.start();
    mpd.update();
    ASSERT_EQ(mpd.mpc({"sticker", "one.mp3", "set", "playCount", "4"}).first, 0);
    ASSERT_EQ(mpd.mpc({"sticker", "one.mp3", "set", "rating", "6"}).first, 0);
    const auto unscanned = mpd.music() / "not yet scanned.mp3";
    test::copyTone("mp3", unscanned);
    const auto outside = dir / "outside.mp3";

    mpd::Address address;
    address.socket = mpd.socket();
    MpdWriter writer(address);
    EXPECT_EQ(writer.writtenThrough("phone-1"), std::nullopt);
    const std::set<std::filesystem::path> missing = writer.write(
        {change(one, 2, kNow, 0), change(two, 1, kNow, 90), change(unscanned, 1, kNow, 50), change(outside, 1, kNow, 50)},
        now, "phone-1", 17);
    EXPECT_EQ(missing, (std::set<std::filesystem::path>{unscanned, outside}));
    const auto list = mpd.mpc({"sticker", "one.mp3", "list"}).second;
    EXPECT_NE(list.find("playCount=6\n"), std::string::npos) << list;  // and a rating of 0 unrates
    EXPECT_EQ(list.find("rating="), std::string::npos) << list;
    const auto twoList = mpd.mpc({"sticker", "sub/two \"2\".flac", "list"}).second;
    EXPECT_NE(twoList.find("playCount=1"), std::string::npos) << twoList;
    EXPECT_NE(twoList.find("rating=9"), std::string::npos) << twoList;
    EXPECT_EQ(writer.writtenThrough("phone-1"), 17);

    // The next batch moves the one cursor; another phone has its own.
    writer.write({change(two, 1, kNow, std::nullopt)}, now, "phone-1", 23);
    writer.write({change(two, 1, kNow, std::nullopt)}, now, "phone-2", 5);
    EXPECT_EQ(writer.writtenThrough("phone-1"), 23);
    EXPECT_EQ(writer.writtenThrough("phone-2"), 5);
    EXPECT_NE(mpd.mpc({"sticker", "sub/two \"2\".flac", "list"}).second.find("playCount=3"), std::string::npos);

    // An MPD that is not there fails the batch with its address.
    mpd.stop();
    try {
        writer.write({change(one, 1, kNow, std::nullopt)}, now, "phone-1", 30);
        ADD_FAILURE();
    } catch (const ZorbitsError& e) {
        EXPECT_NE(std::string(e.what()).find("MPD at " + mpd.socket().string()), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace zorbits
