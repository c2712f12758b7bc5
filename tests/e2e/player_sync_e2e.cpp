// A library that takes Strawberry's own library, synced with the command line against
// zorbits-phone: the songs of the store the real program wrote reach the phone, and the
// phone's plays and ratings go back into Strawberry's store only while the program is closed
// (refused while a real instance runs, written at the next sync after it quits), once, even
// when the sync is killed between Strawberry's write and the library's. Clementine's and
// beets' libraries the same way: their ratings and play counts reach the phone, and the
// phone's come back into their stores (beets' read back by beet itself).
#include "support/child_process.h"
#include "support/e2e_fixture.h"
#include "support/player_stores.h"
#include "support/real_player.h"
#include "zorbits/library/database.h"
#include "zorbits/library/sources/source.h"
#include "zorbits/stats/player_writer.h"

#include <gmock/gmock.h>

#include <sqlite3.h>

#include <csignal>
#include <fstream>

namespace zorbits::e2e {
namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;

// A library that takes a player's store (`use`, the command's arguments), synced to the
// phone paired with everything selected; then the phone's listening to "One".
class PlayerLibraryTest : public PairedPhoneTest {
protected:
    void useAndSync(const std::vector<std::string>& use) {
        const Result used = computer.run(use);
        ASSERT_EQ(used.status, 0) << used.out << used.err;
        ASSERT_NO_FATAL_FAILURE(startPhone());
        ASSERT_NO_FATAL_FAILURE(pairAndSelectAll());
        const Result sync = computer.run({"sync"});
        ASSERT_EQ(sync.status, 0) << sync.out << sync.err;
        ASSERT_EQ(phone->state()["tracks"].size(), 4u) << sync.out;
    }
    // Two plays and a rating of 80 for "One", as the phone's app records them.
    void listenToOne() {
        const std::string pid = pidString(computer.persistentId("One"));
        phone->control("POST", "/stats",
                       Json{{"events", Json::array({{{"pid", pid}, {"kind", "play"}, {"at", 1767000000}},
                                                    {{"pid", pid}, {"kind", "play"}, {"at", 1767000100}},
                                                    {{"pid", pid}, {"kind", "rating"}, {"at", 1767000200}, {"value", 80}}})}});
    }
};

class PlayerSyncE2E : public PlayerLibraryTest {
protected:
    void SetUp() override {
        fs::create_directories(store.parent_path());
        fs::copy_file(test::playerStores() / "stores/strawberry.db", store);
        ASSERT_NO_FATAL_FAILURE(useAndSync({"library", "use", "strawberry"}));
        one = persistentId("One");
        listenToOne();
    }

    std::uint64_t persistentId(const std::string& title) const { return computer.persistentId(title); }
    // Strawberry's play count and rating of "One", as its file holds them.
    std::pair<std::int64_t, double> inStrawberry() const {
        sqlite3* h = nullptr;
        sqlite3_open_v2(store.c_str(), &h, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(h, "SELECT playcount, rating FROM songs WHERE title = 'One'", -1, &s, nullptr);
        std::pair<std::int64_t, double> out{-9, -9};
        if (sqlite3_step(s) == SQLITE_ROW) out = {sqlite3_column_int64(s, 0), sqlite3_column_double(s, 1)};
        sqlite3_finalize(s);
        sqlite3_close(h);
        return out;
    }
    std::int64_t inLibrary() const {
        return LibraryDatabase(computer.library(), LibraryDatabase::Mode::readOnly).statistics(one)->playCount;
    }

    fs::path store = computer.dir / "data/strawberry/strawberry/strawberry.db";
    std::uint64_t one = 0;
};

TEST_F(PlayerSyncE2E, PlaysReachStrawberryOnlyWhileItIsClosed) {
    {
        // Up once it holds its store open, which a loaded machine may take a while to see.
        const GetEnv noBus = [](const char*) -> const char* { return nullptr; };
        test::RealPlayer strawberry("strawberry", "org.mpris.MediaPlayer2.strawberry",
                                    {{"HOME", computer.dir.path().native()},
                                     {"XDG_DATA_HOME", (computer.dir / "data").native()},
                                     {"XDG_CONFIG_HOME", (computer.dir / ".config").native()},
                                     {"XDG_CACHE_HOME", (computer.dir / ".cache").native()}},
                                    [&] { return playerRunning(store, "", noBus); });
        ASSERT_TRUE(playerRunning(store, "", noBus)) << strawberry.output();
        computer.env["DBUS_SESSION_BUS_ADDRESS"] = strawberry.busAddress();
        const Result refused = computer.run({"sync"});
        ASSERT_EQ(refused.status, 0) << refused.out << refused.err;
        EXPECT_THAT(refused.out, HasSubstr("weren\u2019t written to the library (they\u2019ll be tried again next sync)"));
        EXPECT_THAT(refused.out, HasSubstr("close Strawberry first")) << strawberry.output();
        EXPECT_EQ(inStrawberry(), (std::pair<std::int64_t, double>{0, -1}));
        EXPECT_EQ(inLibrary(), 0);
        EXPECT_FALSE(phone->state()["events"].empty());
        strawberry.quit();
    }
    const Result written = computer.run({"sync"});
    ASSERT_EQ(written.status, 0) << written.out << written.err;
    EXPECT_THAT(written.out, HasSubstr("2 plays from the phone added to the library"));
    EXPECT_EQ(inStrawberry(), (std::pair<std::int64_t, double>{2, 0.8}));
    EXPECT_EQ(inLibrary(), 2);
    EXPECT_TRUE(phone->state()["events"].empty());

    ASSERT_EQ(computer.run({"sync"}).status, 0);
    EXPECT_EQ(inStrawberry().first, 2);
    EXPECT_EQ(inLibrary(), 2);
}

TEST_F(PlayerSyncE2E, ASyncKilledBetweenStrawberrysWriteAndTheLibrarysCountsThePlaysOnce) {
    computer.env["ZORBITS_FAULT_POINT"] = "player-written";
    const Result killed = computer.run({"sync"});
    computer.env.erase("ZORBITS_FAULT_POINT");
    ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.out << killed.err;
    EXPECT_EQ(inStrawberry().first, 2);
    EXPECT_EQ(inLibrary(), 0);

    const Result next = computer.run({"sync"});
    ASSERT_EQ(next.status, 0) << next.out << next.err;
    EXPECT_EQ(inStrawberry().first, 2);
    EXPECT_EQ(inLibrary(), 2);  // read again from Strawberry, whose store changed
    EXPECT_TRUE(phone->state()["events"].empty());
}

// Strawberry's store keeps the phone's cursor without the key of the app's install: after
// a reinstall that numbered more events than the old cursor, it must not hold back the new
// app's first ones.
TEST_F(PlayerSyncE2E, AReinstalledPhoneAppHasAllItsPlaysCountedThoughStrawberryKeepsTheOldCursor) {
    ASSERT_EQ(computer.run({"sync"}).status, 0);
    ASSERT_EQ(inStrawberry().first, 2);  // the cursor is 3 now

    const std::string id = phone->state()["phoneId"];
    phone.reset();
    phoneDir = phoneRoot / "reinstalled";  // a new data folder: a new key, no events
    ASSERT_NO_FATAL_FAILURE(startPhone({"--id", id}));
    ASSERT_NO_FATAL_FAILURE(pairAndSelectAll());
    Json events = Json::array();
    for (int i = 0; i < 4; ++i) events.push_back({{"pid", pidString(one)}, {"kind", "play"}, {"at", 1767001000 + i}});
    phone->control("POST", "/stats", Json{{"events", events}});

    const Result sync = computer.run({"sync"});
    ASSERT_EQ(sync.status, 0) << sync.out << sync.err;
    EXPECT_THAT(sync.out, HasSubstr("4 plays from the phone added to the library"));
    EXPECT_EQ(inStrawberry().first, 6);
    ASSERT_EQ(computer.run({"sync"}).status, 0);
    EXPECT_EQ(inLibrary(), 6);
    EXPECT_TRUE(phone->state()["events"].empty());
}

// The other two players whose stores Zorbits writes while they are closed.
struct OtherPlayer {
    const char* kind;
    const char* store;  // in the players fixture's stores
    const char* place;  // under the computer's folder
};

void PrintTo(const OtherPlayer& p, std::ostream* out) { *out << p.kind; }

class OtherPlayerE2E : public PlayerLibraryTest, public ::testing::WithParamInterface<OtherPlayer> {
protected:
    bool isBeets() const { return std::string(GetParam().kind) == "beets"; }
    fs::path store() const { return computer.dir / GetParam().place; }
    fs::path beetsDir() const { return computer.dir / "beets"; }

    // beet itself, on the copy of the store, writing no tag into the shared tones.
    std::string beet(std::vector<std::string> args) const {
        args.insert(args.begin(), "beet");
        test::ChildProcess run(args, {{"BEETSDIR", beetsDir().native()}, {"HOME", computer.dir.path().native()}});
        EXPECT_EQ(run.waitExit(std::chrono::seconds(30)), 0) << run.output();
        return run.output();
    }

    // "One"'s play count and rating as the player's store holds them, in the player's terms.
    std::string inPlayer() const {
        if (isBeets()) return beet({"ls", "-f", "$play_count $rating", "title:One"});
        sqlite3* h = nullptr;
        sqlite3_open_v2(store().c_str(), &h, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(h, "SELECT playcount, rating FROM songs WHERE title = 'One'", -1, &s, nullptr);
        std::string out = "none";
        if (sqlite3_step(s) == SQLITE_ROW)
            out = std::to_string(sqlite3_column_int64(s, 0)) + " " + std::to_string(sqlite3_column_double(s, 1)).substr(0, 3);
        sqlite3_finalize(s);
        sqlite3_close(h);
        return out;
    }

    // "One" as the phone's library lists it.
    Json onPhone() const {
        const Json library = phone->state()["library"];
        for (const Json& t : library.is_object() ? Json::array({library}) : library) {
            if (t.is_object() && t.contains("title") && t["title"] == "One") return t;
            if (t.is_object())
                for (const auto& [key, v] : t.items())
                    if (v.is_object() && v.contains("title") && v["title"] == "One") return v;
        }
        return Json(nullptr);
    }
};

INSTANTIATE_TEST_SUITE_P(Players, OtherPlayerE2E,
                         ::testing::Values(OtherPlayer{"clementine", "clementine.db", ".config/Clementine/clementine.db"},
                                           OtherPlayer{"beets", "beets.db", "beets/library.db"}),
                         [](const auto& info) { return std::string(info.param.kind); });

TEST_P(OtherPlayerE2E, RatingsAndPlaysReachThePhoneAndComeBackIntoThePlayer) {
    fs::create_directories(store().parent_path());
    fs::copy_file(test::playerStores() / "stores" / GetParam().store, store());
    // The user's rating and plays, as the player keeps them.
    if (isBeets()) {
        std::ofstream(beetsDir() / "config.yaml") << "library: " << store().native() << "\nimport:\n  write: no\n";
        beet({"modify", "-y", "-W", "title:One", "rating=0.6", "play_count=3"});
    } else {
        sqlite3* h = nullptr;
        ASSERT_EQ(sqlite3_open(store().c_str(), &h), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(h, "UPDATE songs SET rating = 0.6, playcount = 3 WHERE title = 'One'", nullptr, nullptr,
                               nullptr),
                  SQLITE_OK);
        sqlite3_close(h);
    }
    std::vector<std::string> use{"library", "use", GetParam().kind};
    if (isBeets()) use.push_back(store().native());  // beets' is named; Clementine's is found
    ASSERT_NO_FATAL_FAILURE(useAndSync(use));
    const Json one = onPhone();
    ASSERT_FALSE(one.is_null()) << phone->state()["library"].dump();
    EXPECT_EQ(one["rating"], 60) << one.dump();
    EXPECT_EQ(one["playCount"], 3) << one.dump();

    listenToOne();
    const Result written = computer.run({"sync"});
    ASSERT_EQ(written.status, 0) << written.out << written.err;
    EXPECT_THAT(written.out, HasSubstr("2 plays from the phone added to the library"));
    EXPECT_THAT(inPlayer(), HasSubstr("5 0.8"));
    EXPECT_TRUE(phone->state()["events"].empty());
    // Once: the next sync reads the player's new counts and writes nothing more.
    ASSERT_EQ(computer.run({"sync"}).status, 0);
    EXPECT_THAT(inPlayer(), HasSubstr("5 0.8"));
    EXPECT_EQ(onPhone()["playCount"], 5) << onPhone().dump();
}

}  // namespace
}  // namespace zorbits::e2e
