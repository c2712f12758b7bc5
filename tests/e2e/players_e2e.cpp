// A user whose library is their own player's, end to end with the command line and
// zorbits-phone: MPD's songs reach the phone and the phone's plays come back into its
// stickers once, even when the sync is killed between the player's write and the stored
// cursor; Rhythmbox, running headless, takes the plays over D-Bus and keeps them in the
// rhythmdb.xml it saves.
#include "support/e2e_fixture.h"
#include "zorbits/library/database.h"
#include "zorbits/library/sources/rhythmbox_bus.h"
#include "zorbits/library/sources/rhythmbox_db.h"

#include "library/players.h"

#include <gmock/gmock.h>

#include <csignal>

namespace zorbits::e2e {
namespace {

using ::testing::HasSubstr;

// Each test builds its player's store first, points the library at it with `library use`, and only
// then starts the phone, pairs it and syncs. The plays are recorded after that first sync, so the
// sync under test has only them to bring back.
class PlayersE2E : public PairedPhoneTest {
protected:
    // Opens the library anew on each call, so it sees what the last command wrote and needs
    // `library use` to have run. The first match wins, so a test's titles must differ. An unknown
    // title fails the test without stopping it, and the caller carries on with 0.
    std::uint64_t persistentId(const std::string& title) const {
        const LibraryDatabase db(computer.library(), LibraryDatabase::Mode::readOnly);
        for (const auto& item : db.items())
            if (item.title == title) return item.persistentId;
        ADD_FAILURE() << "no item " << title;
        return 0;
    }
    // Adds two plays, a skip and a rating on the phone's scale, where 80 is 8 in MPD and 100 is
    // 5.0 in Rhythmbox. The skip and the rating carry later times than both plays, so a mix-up of
    // event kinds would show in the play count or the last-played time.
    void playTwiceAndRate(const std::string& title, int rating) {
        const std::string pid = pidString(persistentId(title));
        phone->control("POST", "/stats",
                       Json{{"events", Json::array({{{"pid", pid}, {"kind", "play"}, {"at", 1767000000}},
                                                    {{"pid", pid}, {"kind", "play"}, {"at", 1767000100}},
                                                    {{"pid", pid}, {"kind", "skip"}, {"at", 1767000150}},
                                                    {{"pid", pid}, {"kind", "rating"}, {"at", 1767000200},
                                                     {"value", rating}}})}});
    }
    std::vector<std::string> titlesOnPhone() const {
        std::vector<std::string> out;
        const Json state = phone->state();
        for (const Json& t : state["tracks"]) out.push_back(t["title"]);
        // Sorted so the phone's own order doesn't matter; the lists compared with this must be in
        // alphabetical order too.
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(PlayersE2E, MpdSongsReachThePhoneAndItsPlaysComeBackOnceAfterAKill) {
    test::MpdDaemon mpd(computer.dir / "mpd");
    test::makeAudioFile(mpd.music() / "Miles Davis" / "01 So What.mp3", "mp3",
                        {{"TITLE", "So What"}, {"ARTIST", "Miles Davis"}, {"ALBUM", "Kind of Blue"}});
    test::makeAudioFile(mpd.music() / "Nina Simone" / "01 Sinnerman.flac", "flac",
                        {{"TITLE", "Sinnerman"}, {"ARTIST", "Nina Simone"}});
    ASSERT_NO_FATAL_FAILURE(mpd.start());
    // MPD must know the songs before stickers can be set on them, so the update comes first.
    ASSERT_NO_FATAL_FAILURE(mpd.update());
    // Starting from 3 rather than 0 tells adding from overwriting: two plays from the phone must
    // give 5, not 2.
    ASSERT_EQ(mpd.mpc({"sticker", "Miles Davis/01 So What.mp3", "set", "playCount", "3"}).first, 0);
    ASSERT_EQ(mpd.mpc({"sticker", "Miles Davis/01 So What.mp3", "set", "rating", "8"}).first, 0);

    // Its config where MPD's clients look for it (it names the sticker file, whose changes
    // tell a sync to read MPD again).
    std::filesystem::create_directories(computer.dir / ".config" / "mpd");
    std::filesystem::copy_file(mpd.config(), computer.dir / ".config" / "mpd" / "mpd.conf");
    const Result use = computer.run({"library", "use", "mpd", mpd.socket().string()});
    ASSERT_EQ(use.status, 0) << use.out << use.err;
    ASSERT_NO_FATAL_FAILURE(startPhone());
    ASSERT_NO_FATAL_FAILURE(pairAndSelectAll());
    const Result first = computer.run({"sync"});
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    EXPECT_EQ(titlesOnPhone(), (std::vector<std::string>{"Sinnerman", "So What"}));
    const Json state = phone->state();
    for (const Json& t : state["library"])
        if (t["title"] == "So What") {
            // The sticker's 8 times 10.
            EXPECT_EQ(t["rating"], 80);
            EXPECT_EQ(t["playCount"], 3);
        }

    playTwiceAndRate("So What", 60);
    // This point lies after the plays are written to both the player and the library, but before
    // the sync stores its own cursor for the phone.
    computer.env["ZORBITS_FAULT_POINT"] = "statistics-written";
    const Result killed = computer.run({"sync"});
    computer.env.erase("ZORBITS_FAULT_POINT");
    // A status of 137 also proves that the run reached the fault point; a sync that passed it by
    // would have ended with 0.
    ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.out << killed.err;
    // Asks MPD again at each call, so every check below sees the stickers as they are then.
    const auto stickers = [&] { return mpd.mpc({"sticker", "Miles Davis/01 So What.mp3", "list"}).second; };
    EXPECT_THAT(stickers(), HasSubstr("playCount=5"));
    // The phone's 60 divided by 10, replacing the 8 set at the start: ratings are overwritten
    // where plays are added.
    EXPECT_THAT(stickers(), HasSubstr("rating=6"));

    const Result next = computer.run({"sync"});
    ASSERT_EQ(next.status, 0) << next.out << next.err;
    EXPECT_THAT(stickers(), HasSubstr("playCount=5"));  // not 7
    EXPECT_EQ(LibraryDatabase(computer.library(), LibraryDatabase::Mode::readOnly)
                  .statistics(persistentId("So What"))
                  ->playCount,
              5);
    EXPECT_TRUE(phone->state()["events"].empty());

    // Killed after MPD took the plays and before the library database did: the cursor MPD
    // keeps with them makes the next sync take them once, from MPD.
    playTwiceAndRate("So What", 60);
    computer.env["ZORBITS_FAULT_POINT"] = "player-written";
    const Result killedBetween = computer.run({"sync"});
    computer.env.erase("ZORBITS_FAULT_POINT");
    ASSERT_EQ(killedBetween.status, 128 + SIGKILL) << killedBetween.out << killedBetween.err;
    // 5 and two more. This batch repeats the songs and times of the first one, so plays can't be
    // recognised as already counted by their timestamps.
    EXPECT_THAT(stickers(), HasSubstr("playCount=7"));
    const Result after = computer.run({"sync"});
    ASSERT_EQ(after.status, 0) << after.out << after.err;
    EXPECT_THAT(stickers(), HasSubstr("playCount=7"));  // not 9
    EXPECT_EQ(LibraryDatabase(computer.library(), LibraryDatabase::Mode::readOnly)
                  .statistics(persistentId("So What"))
                  ->playCount,
              7);
    EXPECT_TRUE(phone->state()["events"].empty());
}

TEST_F(PlayersE2E, RhythmboxRunningTakesThePlaysAndKeepsThemInTheFileItSaves) {
    const std::filesystem::path music = computer.dir / "rhythmbox-music";
    const std::filesystem::path soWhat = music / "Miles Davis" / "01 So What.mp3";
    test::makeAudioFile(soWhat, "mp3", {{"TITLE", "So What"}, {"ARTIST", "Miles Davis"}, {"ALBUM", "Kind of Blue"}});
    test::makeAudioFile(music / "Nina Simone" / "01 Sinnerman.flac", "flac", {{"TITLE", "Sinnerman"}});
    test::RhythmboxSession rhythmbox(computer.dir / "rhythmbox", music);
    ASSERT_NO_FATAL_FAILURE(rhythmbox.start(rhythmbox::fileUri(soWhat)));
    // Quitting also leaves the store closed while `library use` and the first sync read it.
    ASSERT_NO_FATAL_FAILURE(rhythmbox.quit());  // its first rhythmdb.xml
    const std::filesystem::path store = rhythmbox.dataHome() / "rhythmbox" / "rhythmdb.xml";

    const Result use = computer.run({"library", "use", "rhythmbox", store.string()});
    ASSERT_EQ(use.status, 0) << use.out << use.err;
    ASSERT_NO_FATAL_FAILURE(startPhone());
    ASSERT_NO_FATAL_FAILURE(pairAndSelectAll());
    ASSERT_EQ(computer.run({"sync"}).status, 0);
    EXPECT_EQ(titlesOnPhone(), (std::vector<std::string>{"Sinnerman", "So What"}));

    // Rhythmbox runs in the user's session, which the command line shares.
    ASSERT_NO_FATAL_FAILURE(rhythmbox.start(rhythmbox::fileUri(soWhat)));
    // Taken after the second start, so that the command line gets the bus of the session now
    // running and can hand the plays to Rhythmbox itself.
    computer.env["DBUS_SESSION_BUS_ADDRESS"] = rhythmbox.env().at("DBUS_SESSION_BUS_ADDRESS");
    playTwiceAndRate("So What", 100);
    const Result sync = computer.run({"sync"});
    ASSERT_EQ(sync.status, 0) << sync.out << sync.err;
    // A song Rhythmbox doesn't know becomes an empty text, which fails the checks below with a
    // readable message.
    const std::string entry = rhythmbox.entry(rhythmbox::fileUri(soWhat)).value_or("");
    EXPECT_THAT(entry, HasSubstr("'play-count': <uint32 2>"));
    // 100 on the phone divided by 20 gives 5 stars.
    EXPECT_THAT(entry, HasSubstr("'rating': <5.0>"));
    // The time of the second play, not that of the skip at 1767000150 or the rating at 1767000200.
    EXPECT_THAT(entry, HasSubstr("'last-played': <uint32 1767000100>"));
    // The file is read only after the quit, since the running program holds the new counts and
    // saves them to it.
    ASSERT_NO_FATAL_FAILURE(rhythmbox.quit());
    for (const rhythmbox::Song& s : rhythmbox::readSongs(store))
        if (s.path == soWhat) {
            EXPECT_EQ(s.playCount, 2);
            EXPECT_EQ(s.rating, 5);
        }
    EXPECT_TRUE(phone->state()["events"].empty());
}

TEST_F(PlayersE2E, AClosedRhythmboxsFileTakesThePlaysOnceThoughTheSyncIsKilledInBetween) {
    const std::filesystem::path music = computer.dir / "rhythmbox-music";
    const std::filesystem::path soWhat = music / "01 So What.mp3";
    test::makeAudioFile(soWhat, "mp3", {{"TITLE", "So What"}, {"ARTIST", "Miles Davis"}});
    test::RhythmboxSession rhythmbox(computer.dir / "rhythmbox", music);
    ASSERT_NO_FATAL_FAILURE(rhythmbox.start(rhythmbox::fileUri(soWhat)));
    // Rhythmbox stays closed from here on, so the syncs below have to write the plays into the
    // file themselves.
    ASSERT_NO_FATAL_FAILURE(rhythmbox.quit());
    const std::filesystem::path store = rhythmbox.dataHome() / "rhythmbox" / "rhythmdb.xml";
    // Parses the file afresh at each call. A song that isn't in it gives -1, which can't be taken
    // for a song with 0 plays.
    const auto plays = [&] {
        for (const rhythmbox::Song& s : rhythmbox::readSongs(store))
            if (s.path == soWhat) return s.playCount;
        return std::int64_t{-1};
    };

    ASSERT_EQ(computer.run({"library", "use", "rhythmbox", store.string()}).status, 0);
    ASSERT_NO_FATAL_FAILURE(startPhone());
    ASSERT_NO_FATAL_FAILURE(pairAndSelectAll());
    ASSERT_EQ(computer.run({"sync"}).status, 0);
    playTwiceAndRate("So What", 80);
    // Stops the sync once the file has the plays but the library doesn't, the gap in which a rerun
    // could add them a second time.
    computer.env["ZORBITS_FAULT_POINT"] = "player-written";
    const Result killed = computer.run({"sync"});
    computer.env.erase("ZORBITS_FAULT_POINT");
    ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.out << killed.err;
    EXPECT_EQ(plays(), 2);

    const Result next = computer.run({"sync"});
    ASSERT_EQ(next.status, 0) << next.out << next.err;
    EXPECT_EQ(plays(), 2);  // not 4
    // The library has to catch up with the file as well: skipping the plays as already written
    // must not leave it at 0.
    EXPECT_EQ(LibraryDatabase(computer.library(), LibraryDatabase::Mode::readOnly)
                  .statistics(persistentId("So What"))
                  ->playCount,
              2);
    EXPECT_TRUE(phone->state()["events"].empty());
}

}  // namespace
}  // namespace zorbits::e2e
