// The phone's listening written into Strawberry's and Clementine's own libraries: on the
// stores the real programs wrote, while the program is closed (and read by the program
// again afterwards), refused while a real instance runs, all of a batch or nothing, and
// with the phone's cursor in the same write.
#include "zorbits/stats/player_writer.h"

#include "support/child_process.h"
#include "support/real_player.h"
#include "support/temp_dir.h"
#include "support/player_stores.h"
#include "zorbits/core/error.h"
#include "zorbits/library/music_folders.h"
#include "zorbits/library/sources/source_sync.h"
#include "zorbits/library/sources/strawberry.h"
#include "zorbits/model/library.h"
#include "zorbits/stats/beets_writer.h"
#include "zorbits/stats/strawberry_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <fstream>
#include <thread>

namespace zorbits {
namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;

fs::path stores() { return test::playerStores(); }

struct Flavour {
    SourceKind kind;
    const char* store;
    const char* home;  // where the program keeps it under its private home
    const char* program;
    const char* file;
};

void PrintTo(const Flavour& f, std::ostream* out) { *out << kindName(f.kind); }

const Flavour kFlavours[] = {
    {SourceKind::strawberry, "strawberry.db", "data/strawberry/strawberry/strawberry.db", "strawberry", "url"},
    {SourceKind::clementine, "clementine.db", "config/Clementine/clementine.db", "clementine", "filename"},
};

struct Row {
    std::int64_t plays = 0, skips = 0, lastPlayed = 0;
    double rating = 0;
    bool operator==(const Row&) const = default;
};

class PlayerWriterTest : public ::testing::TestWithParam<Flavour> {
protected:
    void SetUp() override {
        for (const char* dir : {"data", "config", "cache", "runtime", "tmp"}) fs::create_directories(home / dir);
        fs::permissions(home / "runtime", fs::perms::owner_all);
        fs::create_directories(store.parent_path());
        fs::copy_file(stores() / "stores" / GetParam().store, store);
        music = stores() / "music";
        env = {{"HOME", home.path()},
               {"XDG_DATA_HOME", (home / "data").native()},
               {"XDG_CONFIG_HOME", (home / "config").native()},
               {"XDG_CACHE_HOME", (home / "cache").native()},
               {"XDG_RUNTIME_DIR", (home / "runtime").native()},
               {"TMPDIR", (home / "tmp").native()}};
        getenv = [this](const char* name) -> const char* {
            auto it = env.find(name);
            return it == env.end() ? std::getenv(name) : it->second.c_str();
        };
    }

    Row row(const std::string& relative) const {
        sqlite3* h = nullptr;
        sqlite3_open_v2(store.c_str(), &h, SQLITE_OPEN_READONLY, nullptr);
        // A running program may be writing its store (at its start, say).
        sqlite3_busy_timeout(h, 10000);
        sqlite3_stmt* s = nullptr;
        const std::string sql =
            std::string("SELECT ") + GetParam().file + ", playcount, skipcount, lastplayed, rating FROM songs";
        sqlite3_prepare_v2(h, sql.c_str(), -1, &s, nullptr);
        Row out{-9, -9, -9, -9};
        while (sqlite3_step(s) == SQLITE_ROW) {
            const auto* url = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
            if (songPath(url) != music / relative) continue;
            out = Row{sqlite3_column_int64(s, 1), sqlite3_column_int64(s, 2),
                      sqlite3_column_type(s, 3) == SQLITE_NULL ? -1 : sqlite3_column_int64(s, 3),
                      sqlite3_column_type(s, 4) == SQLITE_NULL ? -1 : sqlite3_column_double(s, 4)};
        }
        sqlite3_finalize(s);
        sqlite3_close(h);
        return out;
    }

    std::vector<PlayerChange> batch() const {
        StatChange one{"00000000000000A1"};
        one.plays = 2;
        one.lastPlayed = 1'700'000'500;
        one.rating = 80;
        StatChange two{"00000000000000A2"};
        two.skips = 1;
        two.lastSkipped = 1'700'000'600;
        two.rating = 0;  // cleared on the phone: unrated in the player, never 0 stars
        StatChange gone{"00000000000000A3"};
        gone.plays = 1;
        gone.lastPlayed = 1'700'000'700;
        return {{one, music / "Tone Band/First Album/01 One.flac"},
                {two, music / "Tone Band/First Album/02 Two.flac"},
                {gone, music / "Elsewhere/not there.mp3"}};
    }

    StrawberryWriter writer() const { return StrawberryWriter(GetParam().kind, store, getenv); }

    // The program on its private home and bus, once it has its store open; the writer then
    // looks at that bus too.
    std::unique_ptr<test::RealPlayer> start() {
        auto player = std::make_unique<test::RealPlayer>(
            GetParam().program, StrawberryWriter::busName(GetParam().kind), env, [this] {
                return playerRunning(store, StrawberryWriter::busName(GetParam().kind), getenv);
            });
        env["DBUS_SESSION_BUS_ADDRESS"] = player->busAddress();
        return player;
    }

    test::TempDir home{"zorbits-player-home"};
    fs::path store = home / GetParam().home;
    fs::path music;
    std::map<std::string, std::string> env;
    GetEnv getenv;
};

INSTANTIATE_TEST_SUITE_P(Players, PlayerWriterTest, ::testing::ValuesIn(kFlavours),
                         [](const auto& info) { return std::string(kindName(info.param.kind)); });

TEST_P(PlayerWriterTest, WrittenWhileClosedInOneTransactionWithTheCursorAndKeptByTheProgram) {
    const std::set<fs::path> missing = writer().write(batch(), std::chrono::system_clock::now(), "phone-1", 42);
    EXPECT_EQ(missing, std::set<fs::path>{music / "Elsewhere/not there.mp3"});
    EXPECT_EQ(row("Tone Band/First Album/01 One.flac"), (Row{2, 0, 1'700'000'500, 0.8}));
    EXPECT_EQ(row("Tone Band/First Album/02 Two.flac"), (Row{0, 1, -1, -1}));
    EXPECT_EQ(writer().writtenThrough("phone-1"), 42);
    EXPECT_EQ(writer().writtenThrough("phone-2"), std::nullopt);

    // The same batch again adds again (the cursor, not the writer, keeps a batch from coming twice),
    // and an older play does not move the date back.
    std::vector<PlayerChange> again = batch();
    again[0].change.lastPlayed = 1'600'000'000;
    writer().write(again, std::chrono::system_clock::now(), "phone-1", 43);
    EXPECT_EQ(row("Tone Band/First Album/01 One.flac"), (Row{4, 0, 1'700'000'500, 0.8}));
    EXPECT_EQ(writer().writtenThrough("phone-1"), 43);

    // The program opens the store as written and keeps the counts.
    {
        const auto running = start();
        ASSERT_TRUE(playerRunning(store, StrawberryWriter::busName(GetParam().kind), getenv)) << running->output();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        running->quit();
    }
    EXPECT_EQ(row("Tone Band/First Album/01 One.flac"), (Row{4, 0, 1'700'000'500, 0.8}));
    StrawberrySource source(GetParam().kind, store);
    const SourceContents read = source.read();
    const auto one = std::find_if(read.songs.begin(), read.songs.end(),
                                  [&](const SourceSong& s) { return s.file == music / "Tone Band/First Album/01 One.flac"; });
    ASSERT_NE(one, read.songs.end());
    EXPECT_EQ(one->playCount, 4);
    EXPECT_EQ(one->rating, 80);
}

TEST_P(PlayerWriterTest, RefusedWhileARealInstanceRunsAndWrittenOnceItIsClosed) {
    const Row before = row("Tone Band/First Album/01 One.flac");
    {
        const auto running = start();
        ASSERT_TRUE(playerRunning(store, StrawberryWriter::busName(GetParam().kind), getenv)) << running->output();
        try {
            writer().write(batch(), std::chrono::system_clock::now(), "phone-1", 42);
            ADD_FAILURE() << "written while the program ran";
        } catch (const ZorbitsError& e) {
            EXPECT_THAT(e.what(), HasSubstr(std::string("close ") + std::string(playerName(GetParam().kind)) + " first"));
        }
        EXPECT_EQ(row("Tone Band/First Album/01 One.flac"), before);
        EXPECT_EQ(writer().writtenThrough("phone-1"), std::nullopt);
        running->quit();
    }
    ASSERT_FALSE(playerRunning(store, StrawberryWriter::busName(GetParam().kind), getenv));
    writer().write(batch(), std::chrono::system_clock::now(), "phone-1", 42);
    EXPECT_EQ(row("Tone Band/First Album/01 One.flac").plays, before.plays + 2);
}

TEST_P(PlayerWriterTest, ALockedStoreFailsTheWholeBatch) {
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(store.c_str(), &h), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(h, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_THROW(writer().write(batch(), std::chrono::system_clock::now(), "phone-1", 42), ZorbitsError);
    sqlite3_exec(h, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(h);
    EXPECT_EQ(row("Tone Band/First Album/01 One.flac").plays, 0);
    EXPECT_EQ(writer().writtenThrough("phone-1"), std::nullopt);
}

// A song the library read from the player, gone from the player by the time the phone's
// plays come: missing, in the player as in the library database, not an error; the rest of
// the batch and the cursor are written. A music folder that holds the song keeps it the
// library's, and the library database takes its plays.
TEST_P(PlayerWriterTest, ASongGoneFromThePlayerIsMissingUnlessAMusicFolderHoldsIt) {
    const fs::path one = music / "Tone Band/First Album/01 One.flac", two = music / "Tone Band/First Album/02 Two.flac";
    for (const bool folder : {false, true}) {
        SCOPED_TRACE(folder ? "a music folder holds it too" : "the player's alone");
        fs::remove(store);
        fs::copy_file(stores() / "stores" / GetParam().store, store);
        LibraryDatabase db(home / (folder ? "with-folder.db" : "player-only.db"));
        if (folder) addMusicFolders(db, {music});
        useSource(db, StrawberrySource(GetParam().kind, store));
        std::map<fs::path, std::uint64_t> pids;
        for (const LibraryItem& item : db.items()) pids[*item.location] = item.persistentId;
        ASSERT_TRUE(pids.contains(one) && pids.contains(two));

        // The user removes Two from the player.
        sqlite3* h = nullptr;
        ASSERT_EQ(sqlite3_open(store.c_str(), &h), SQLITE_OK);
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(h, (std::string("SELECT ROWID, ") + GetParam().file + " FROM songs").c_str(), -1, &s, nullptr);
        std::int64_t rowTwo = -1;
        while (sqlite3_step(s) == SQLITE_ROW)
            if (songPath(reinterpret_cast<const char*>(sqlite3_column_text(s, 1))) == two) rowTwo = sqlite3_column_int64(s, 0);
        sqlite3_finalize(s);
        ASSERT_EQ(sqlite3_exec(h, ("DELETE FROM songs WHERE ROWID = " + std::to_string(rowTwo)).c_str(), nullptr, nullptr,
                               nullptr),
                  SQLITE_OK);
        sqlite3_close(h);

        std::vector<StatChange> changes{StatChange{pidString(pids[one])}, StatChange{pidString(pids[two])}};
        for (StatChange& c : changes) {
            c.plays = 1;
            c.lastPlayed = 1'700'000'500;
        }
        std::sort(changes.begin(), changes.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
        const std::set<std::string> missing =
            writeListening(db, getenv, changes, std::chrono::system_clock::now(), "phone-1", 7);
        EXPECT_EQ(missing, folder ? std::set<std::string>{} : std::set<std::string>{pidString(pids[two])});
        EXPECT_EQ(row("Tone Band/First Album/01 One.flac").plays, 1);
        EXPECT_EQ(db.statistics(pids[one])->playCount, 1);
        EXPECT_EQ(db.statistics(pids[two])->playCount, folder ? 1 : 0);
        EXPECT_EQ(writer().writtenThrough("phone-1"), 7);
        EXPECT_EQ(db.statsCursor("phone-1"), 7);
    }
}

// beets: its flexible attributes written in one transaction, read back by beets itself.
TEST(BeetsWriter, PlaysAndRatingsAreWhatBeetsThenLists) {
    test::TempDir tmp;
    const fs::path library = tmp / "beets.db", config = tmp / "config";
    fs::copy_file(stores() / "stores/beets.db", library);
    fs::create_directories(config);
    // No tag is ever written into the shared tones.
    std::ofstream(config / "config.yaml") << "library: " << library.native() << "\nimport:\n  write: no\n";
    const fs::path music = stores() / "music";
    const auto list = [&] {
        test::ChildProcess ls({"beet", "ls", "-f", "$title $play_count $skip_count $last_played $rating"},
                              {{"BEETSDIR", config.native()}, {"HOME", tmp.path().native()}});
        EXPECT_EQ(ls.waitExit(std::chrono::seconds(30)), 0) << ls.output();
        return ls.output();
    };
    {
        test::ChildProcess rate({"beet", "modify", "-y", "-W", "title:Two", "rating=0.4"},
                                {{"BEETSDIR", config.native()}, {"HOME", tmp.path().native()}});
        ASSERT_EQ(rate.waitExit(std::chrono::seconds(30)), 0) << rate.output();
    }
    StatChange one{"00000000000000A1"};
    one.plays = 2;
    one.lastPlayed = 1'700'000'500;
    one.skips = 1;
    one.rating = 90;
    StatChange two{"00000000000000A2"};
    two.rating = 0;  // cleared: the attribute goes, never a rating of 0
    BeetsWriter writer(library);
    const auto missing = writer.write({{one, music / "Tone Band/First Album/01 One.flac"},
                                       {two, music / "Tone Band/First Album/02 Two.flac"},
                                       {one, music / "nowhere.mp3"}},
                                      std::chrono::system_clock::now(), "phone-1", 17);
    EXPECT_EQ(missing, std::set<fs::path>{music / "nowhere.mp3"});
    EXPECT_EQ(writer.writtenThrough("phone-1"), 17);
    const std::string listed = list();
    EXPECT_THAT(listed, HasSubstr("One 2 1 1700000500 0.9\n"));
    EXPECT_THAT(listed, HasSubstr("Two $play_count $skip_count $last_played $rating\n"));
    // Once more: the counts add up, an older play leaves the date.
    one.lastPlayed = 1'600'000'000;
    writer.write({{one, music / "Tone Band/First Album/01 One.flac"}}, std::chrono::system_clock::now(), "phone-1", 18);
    EXPECT_THAT(list(), HasSubstr("One 4 2 1700000500 0.9\n"));
}

}  // namespace
}  // namespace zorbits
