// A library that takes Strawberry's own library, synced with the command line against
// zorbits-phone: the songs of the store the real program wrote reach the phone, and the
// phone's plays and ratings go back into Strawberry's store only while the program is closed
// (refused while a real instance runs, written at the next sync after it quits), once, even
// when the sync is killed between Strawberry's write and the library's.
#include "support/e2e_fixture.h"
#include "support/player_stores.h"
#include "support/real_player.h"
#include "zorbits/library/database.h"
#include "zorbits/library/sources/source.h"

#include <gmock/gmock.h>

#include <sqlite3.h>

#include <csignal>
#include <thread>

namespace zorbits::e2e {
namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;

class PlayerSyncE2E : public PairedPhoneTest {
protected:
    void SetUp() override {
        fs::create_directories(store.parent_path());
        fs::copy_file(test::playerStores() / "stores/strawberry.db", store);
        const Result use = computer.run({"library", "use", "strawberry"});
        ASSERT_EQ(use.status, 0) << use.out << use.err;
        ASSERT_NO_FATAL_FAILURE(startPhone());
        ASSERT_NO_FATAL_FAILURE(pairAndSelectAll());
        const Result sync = computer.run({"sync"});
        ASSERT_EQ(sync.status, 0) << sync.out << sync.err;
        ASSERT_EQ(phone->state()["tracks"].size(), 4u) << sync.out;
        one = persistentId("One");
        const std::string pid = pidString(one);
        phone->control("POST", "/stats",
                       Json{{"events", Json::array({{{"pid", pid}, {"kind", "play"}, {"at", 1767000000}},
                                                    {{"pid", pid}, {"kind", "play"}, {"at", 1767000100}},
                                                    {{"pid", pid}, {"kind", "rating"}, {"at", 1767000200}, {"value", 80}}})}});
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
        test::RealPlayer strawberry("strawberry", "org.mpris.MediaPlayer2.strawberry",
                                    {{"HOME", computer.dir.path().native()},
                                     {"XDG_DATA_HOME", (computer.dir / "data").native()},
                                     {"XDG_CONFIG_HOME", (computer.dir / ".config").native()},
                                     {"XDG_CACHE_HOME", (computer.dir / ".cache").native()}});
        computer.env["DBUS_SESSION_BUS_ADDRESS"] = strawberry.busAddress();
        std::this_thread::sleep_for(std::chrono::seconds(1));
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

}  // namespace
}  // namespace zorbits::e2e
