/*
 * Exercises LibraryDatabase on real SQLite files in a temporary folder that each test makes for
 * itself: round trips of items, playlists and cursors, transactions, file modes, upgrades of older
 * files and refusal of unusable ones. An older file is made by letting LibraryDatabase write a
 * current one, closing it, then dropping tables and columns and lowering user_version through a
 * raw sqlite3 connection. Such a file has to be read in read-only mode before it is opened for
 * writing, because the writing open upgrades it for good. Where a test must know what the file
 * itself holds, it asks SQLite directly, since LibraryDatabase may mend values as it reads.
 */
#include "zorbits/library/database.h"

#include "audio_files.h"
#include "support/temp_dir.h"
#include "zorbits/library/sources/source_sync.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <sys/stat.h>

namespace zorbits {
namespace {

using ::testing::HasSubstr;
using TempFolder = test::TempDir;

// SQL run on the file by another program, outside LibraryDatabase.
void rawExec(const std::filesystem::path& file, const std::string& sql) {
    sqlite3* raw = nullptr;
    // A failed ASSERT returns from this helper alone, so the calling test carries on. A missing
    // file is created here, which is how the foreign database comes about.
    ASSERT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
    // One call runs all the statements in the string and stops at the first that fails. EXPECT
    // rather than ASSERT lets the close below run even then.
    EXPECT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);
}

// Builds an item with a value in every optional part. The result depends on the id alone, so tests
// call this again to get the expected value instead of keeping a copy. The location carries the id
// because two items with one location cannot coexist.
LibraryItem fullItem(std::uint64_t id) {
    LibraryItem item;
    item.persistentId = id;
    item.mediaKind = MediaKind::song;
    item.title = "Song " + std::to_string(id);
    item.location = "/music/" + std::to_string(id) + ".mp3";
    item.drmProtected = true;
    item.artist = LibraryItem::Artist{"Artist", "Artist, The"};
    item.album = {"Album", "Album Artist", "Album, The", "Album Artist, The", 1, 2, 12, true};
    item.trackNumber = 3;
    item.totalTime = 215'000;
    item.artwork = ArtworkLocation{ArtworkKind::file, "/music/cover.jpg"};
    item.genre = "Jazz";
    item.composer = "Composer";
    item.year = 1999;
    item.rating = 80;
    item.ratingComputed = true;
    item.playCount = 7;
    // The fraction is deliberate: a store that kept whole seconds would give back 1700000000 and
    // fail the comparison of whole items.
    item.lastPlayedDate = 1'700'000'000.9;
    item.addedDate = 1'600'000'000.0;
    item.sortTitle = "Song, The";
    item.volumeNormalizationEnergy = 1234;
    item.skipCount = 2;
    item.skipDate = 1'650'000'000.0;
    return item;
}

TEST(LibraryDatabase, KeepsEveryFieldOfAnItemAndTellsAbsentFromEmpty) {
    TempFolder tmp;
    LibraryDatabase db(tmp / "library.db");
    // SQLite integers are signed 64-bit, so the same bits read as a signed number are
    // -81985529216486896. The id has to survive that change of sign on the way in, on the way out
    // and when it is looked up.
    const LibraryItem full = fullItem(0xFEDCBA9876543210ull);  // above the signed range
    // Everything not set here must come back unset. Comparing the whole item catches a column that
    // turns a missing value into zero or an empty string.
    LibraryItem bare;
    bare.persistentId = 171;
    bare.mediaKind = MediaKind::podcast;
    bare.album.title = "";  // present but empty stays present
    db.putItem(full);
    db.putItem(bare);

    EXPECT_EQ(db.item(full.persistentId), full);
    EXPECT_EQ(db.item(171), bare);
    // An unknown id is an ordinary answer, not an error.
    EXPECT_EQ(db.item(42), std::nullopt);
    EXPECT_EQ(db.itemCount(), 2);
    EXPECT_EQ(db.artworkLocation(full.persistentId), (ArtworkLocation{ArtworkKind::file, "/music/cover.jpg"}));
    EXPECT_EQ(db.artworkLocation(171), std::nullopt);
}

TEST(LibraryDatabase, KeepsLibraryOrderWhenAnItemIsReplaced) {
    TempFolder tmp;
    LibraryDatabase db(tmp / "library.db");
    // Inserted out of numerical order, so that sorting by id (10, 20, 30) cannot pass for library
    // order. The item replaced below is the middle one: deleting it and adding it at the end would
    // give 30, 20, 10.
    for (std::uint64_t id : {30, 10, 20}) db.putItem(fullItem(id));
    LibraryItem changed = fullItem(10);
    changed.title = "Renamed";
    db.putItem(changed);

    std::vector<std::uint64_t> order;
    for (const LibraryItem& item : db.items()) order.push_back(item.persistentId);
    EXPECT_EQ(order, (std::vector<std::uint64_t>{30, 10, 20}));
    EXPECT_EQ(db.item(10)->title, "Renamed");
}

TEST(LibraryDatabase, OneFileIsOneItem) {
    TempFolder tmp;
    LibraryDatabase db(tmp / "library.db");
    db.putItem(fullItem(1));
    LibraryItem same = fullItem(2);
    // Both items now claim /music/1.mp3. The later put wins: id 1 disappears, and the count stays
    // at one although the ids differ.
    same.location = fullItem(1).location;
    db.putItem(same);
    EXPECT_EQ(db.item(1), std::nullopt);
    EXPECT_EQ(db.itemCount(), 1);
}

TEST(LibraryDatabase, PlaylistsKeepOrderRepeatsAndKindsAndLoseRemovedItems) {
    TempFolder tmp;
    LibraryDatabase db(tmp / "library.db");
    for (std::uint64_t id : {1, 2, 3}) db.putItem(fullItem(id));
    PlaylistRecord folder{100, "Folder", PlaylistKind::folder, false, 0, true, std::nullopt, {}};
    // The smart list repeats 3 and names 99, which was never stored; its 100 is the id of the
    // folder added just before it.
    PlaylistRecord mix{101, "Mix", PlaylistKind::smart, false, 0, false, 100, {3, 1, 3, 99, 2}};
    PlaylistRecord master{102, "Library", PlaylistKind::regular, true, 0, false, std::nullopt, {1, 2, 3}};
    PlaylistRecord music{103, "Music", PlaylistKind::regular, false, 4, true, std::nullopt, {2}};
    for (const auto& p : {folder, mix, master, music}) db.addPlaylist(p);

    auto lists = db.playlists();
    mix.items = {3, 1, 3, 2};  // an entry for an item the database lacks is left out
    EXPECT_EQ(lists, (std::vector<PlaylistRecord>{folder, mix, master, music}));

    // Every entry for the item goes, not just the first: 3, 1, 3, 2 becomes 1, 2, and the
    // remaining entries keep their order.
    db.removeItem(3);
    lists = db.playlists();
    EXPECT_EQ(lists[1].items, (std::vector<std::uint64_t>{1, 2}));
}

TEST(LibraryDatabase, StatisticsAreReadAndWrittenByPersistentId) {
    TempFolder tmp;
    LibraryDatabase db(tmp / "library.db");
    db.putItem(fullItem(5));
    // The nullopt has to replace the date that fullItem stored, so writing statistics must also be
    // able to clear a value.
    ItemStatistics stats{9, 1'800'000'000.0, 3, std::nullopt, 100, false};
    EXPECT_TRUE(db.setStatistics(5, stats));
    EXPECT_EQ(db.statistics(5), stats);
    // An unknown id is reported by the return value and creates no row, as the next line confirms.
    EXPECT_FALSE(db.setStatistics(6, stats));
    EXPECT_EQ(db.statistics(6), std::nullopt);
    EXPECT_EQ(db.item(5)->title, fullItem(5).title);  // nothing else moved
}

// What version 5 added, taken away again to make a file of an earlier version.
constexpr const char* kWithoutVersion5 =
    "DROP TABLE library_source; ALTER TABLE items DROP COLUMN from_source; "
    "ALTER TABLE items DROP COLUMN source_digest; ALTER TABLE playlists DROP COLUMN from_source; ";

TEST(LibraryDatabase, StatisticsCursorsArePerPhoneAndItsKeyAndOlderFilesGainThem) {
    TempFolder tmp;
    const auto file = tmp / "library.db";
    {
        LibraryDatabase db(file);
        EXPECT_FALSE(db.statsCursor("phone-1"));
        db.setStatsCursor("phone-1", 7);
        db.setStatsCursor("phone-2", 3);
        // A second store for one phone replaces its value, 7 by 12, and leaves the other phone's 3
        // alone.
        db.setStatsCursor("phone-1", 12);
        EXPECT_EQ(db.statsCursor("phone-1"), 12);
        EXPECT_EQ(db.statsCursor("phone-2"), 3);
    }
    // A file of the first version: no cursors' table.
    rawExec(file, std::string(kWithoutVersion5) +
                      "DROP TABLE stats_cursors; DROP TABLE unreadable_files; PRAGMA user_version = 1;");
    {
        // A read-only connection cannot add the missing table, so its absence has to read as no
        // cursor rather than as an SQL error.
        const LibraryDatabase reading(file, LibraryDatabase::Mode::readOnly);
        EXPECT_FALSE(reading.statsCursor("phone-1"));
    }
    {
        LibraryDatabase db(file);
        EXPECT_FALSE(db.statsCursor("phone-1"));
        db.setStatsCursor("phone-1", 5);
        // Read through a second connection while the writer is still open, so the value must
        // already be committed.
        EXPECT_EQ(LibraryDatabase(file, LibraryDatabase::Mode::readOnly).statsCursor("phone-1"), 5);
    }
    // Files of versions 4 (before the player source) and 5 (with it) keep no keys: read as
    // they are, and opened for writing, their cursor counts for any key until one is stored
    // with it; a version 5 file keeps its player.
    constexpr const char* kKeylessCursors =
        "DROP TABLE stats_cursors; "
        "CREATE TABLE stats_cursors(phone_id TEXT PRIMARY KEY, written_through INTEGER NOT NULL) WITHOUT ROWID; "
        "INSERT INTO stats_cursors VALUES('phone-1', 6); ";
    for (const int version : {4, 5}) {
        SCOPED_TRACE(version);
        const auto file = tmp / ("library-" + std::to_string(version) + ".db");
        // The temporary closes its connection at the end of this statement, before rawExec
        // rewrites the schema.
        LibraryDatabase(file).putItem(fullItem(1));
        if (version == 4)
            rawExec(file, std::string(kWithoutVersion5) + kKeylessCursors + "PRAGMA user_version = 4;");
        else
            rawExec(file, std::string(kKeylessCursors) +
                              "INSERT INTO library_source VALUES(1, 'mpd', 'localhost:6600', 'token-1'); "
                              "PRAGMA user_version = 5;");
        // This has to come before the writing open below, which upgrades the file and would hide
        // how the old layout reads.
        EXPECT_EQ(LibraryDatabase(file, LibraryDatabase::Mode::readOnly).statsCursor("phone-1", "key-a"), 6);
        LibraryDatabase db(file);
        EXPECT_EQ(db.statsCursor("phone-1", "key-a"), 6);
        db.setStatsCursor("phone-1", 9, "key-a");
        EXPECT_EQ(db.statsCursor("phone-1", "key-a"), 9);
        // Asking without a key matches whatever key the cursor was stored with.
        EXPECT_EQ(db.statsCursor("phone-1"), 9);
        EXPECT_FALSE(db.statsCursor("phone-1", "key-b"));  // a reinstalled app's new key
        db.setStatsCursor("phone-1", 2, "key-b");
        // A phone has one cursor, not one for each key: storing 2 under key-b displaces the 9
        // under key-a, even though 2 is lower.
        EXPECT_FALSE(db.statsCursor("phone-1", "key-a"));
        EXPECT_EQ(db.statsCursor("phone-1", "key-b"), 2);
        EXPECT_EQ(db.item(1), fullItem(1));
        if (version == 5)
            EXPECT_EQ(chosenSource(db), (ChosenSource{SourceKind::mpd, "localhost:6600", "token-1"}));
        else
            EXPECT_FALSE(chosenSource(db));
        // The version is read through plain SQLite to show that the upgrade was recorded in the
        // file.
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
        sqlite3_stmt* s = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(raw, "PRAGMA user_version", -1, &s, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_int(s, 0), LibraryDatabase::kSchemaVersion);
        // The statement must be finalized first: sqlite3_close refuses with SQLITE_BUSY while one
        // is outstanding, and the connection would stay open.
        sqlite3_finalize(s);
        sqlite3_close(raw);
    }
}

// The library holds the user's listening history: the file, its -wal and -shm and the
// folders made for it are owner-only, from the start and after an earlier version left
// them readable; the standard folder too, but never a folder of the user's own choosing.
TEST(LibraryDatabase, TheFileItsJournalsAndItsFoldersArePrivate) {
    // With this umask new files would ordinarily be 0644 and new folders 0755, so the private
    // modes expected below cannot come from the environment. The old mask is put back at the end
    // because it belongs to the whole process.
    const mode_t umaskWas = ::umask(022);
    TempFolder tmp;
    const auto mode = [](const std::filesystem::path& p) {
        struct stat st{};
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        return st.st_mode & 0777;
    };
    // Call this only while a connection is open: SQLite normally removes the -wal and -shm when
    // the last one closes, and the stat would then fail.
    const auto expectPrivate = [&](const std::filesystem::path& file) {
        for (const char* suffix : {"", "-wal", "-shm"}) {
            std::filesystem::path f = file;
            f += suffix;
            EXPECT_EQ(mode(f), 0600u) << f;
        }
    };
    // Neither folder exists yet, so the intermediate one is checked as well as the one that holds
    // the file.
    const auto fresh = tmp / "made" / "deeper" / "library.db";
    {
        LibraryDatabase db(fresh);
        db.putItem(fullItem(1));
        const LibraryDatabase reader(fresh, LibraryDatabase::Mode::readOnly);
        EXPECT_EQ(reader.itemCount(), 1);
        expectPrivate(fresh);
        EXPECT_EQ(mode(tmp / "made"), 0700u);
        EXPECT_EQ(mode(tmp / "made" / "deeper"), 0700u);
    }

    // As an earlier version left them, in the standard folder and in one of the user's.
    ::setenv("XDG_DATA_HOME", (tmp / "data").c_str(), 1);
    const auto standard = tmp / "data" / "Zorbits" / "library.db";
    const auto chosen = tmp / "mine" / "library.db";
    for (const auto& file : {standard, chosen}) {
        std::filesystem::create_directories(file.parent_path());
        ::chmod(file.parent_path().c_str(), 0755);
        ::umask(022);
        {
            // Another program's connection keeps the -wal and -shm.
            sqlite3* raw = nullptr;
            ASSERT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
            {
                LibraryDatabase db(file);  // made as before: opened, then loosened
            }
            for (const char* suffix : {"", "-wal", "-shm"}) {
                std::filesystem::path f = file;
                f += suffix;
                ::chmod(f.c_str(), 0644);
            }
            // sqlite3_open by itself reads nothing. This query makes the raw connection open the
            // -wal and -shm, which SQLite creates with the main file's mode, here 0644. The open
            // that follows therefore has to tighten files that already exist and are in use.
            ASSERT_EQ(sqlite3_exec(raw, "SELECT count(*) FROM items", nullptr, nullptr, nullptr), SQLITE_OK);
            LibraryDatabase db(file);
            db.putItem(fullItem(2));
            expectPrivate(file);
            sqlite3_close(raw);
        }
    }
    EXPECT_EQ(mode(standard.parent_path()), 0700u);
    // The mode set above is untouched, although the files inside this folder were made private.
    EXPECT_EQ(mode(chosen.parent_path()), 0755u);
    ::unsetenv("XDG_DATA_HOME");
    ::umask(umaskWas);
}

// Before version 3 a file's name became a title as its bytes. Such a file is mended when
// it is opened for writing, read mended when it is only read, and its paths stay the bytes
// that open the files.
TEST(LibraryDatabase, AVersion2FileIsMendedAndGainsTheUnreadableFiles) {
    TempFolder tmp;
    const auto file = tmp / "library.db";
    // 0xE9 is é in Latin-1 but not valid UTF-8 on its own. In a title it has to be mended; in a
    // path it must stay, or the path would no longer name the file.
    const std::filesystem::path location = "/music/Caf\xE9.mp3";
    {
        LibraryDatabase db(file);
        LibraryItem item = fullItem(1);
        item.title = "Caf\xE9";
        item.album.title = "Alb\xFF";
        item.location = location;
        item.artwork = ArtworkLocation{ArtworkKind::embedded, location};
        db.putItem(item);
        db.putItem(fullItem(2));
        db.addPlaylist(PlaylistRecord{10, "Mix \xE9t\xE9", PlaylistKind::regular, false, 0, true, std::nullopt, {1}});
    }
    rawExec(file, std::string(kWithoutVersion5) + "DROP TABLE unreadable_files; PRAGMA user_version = 2;");
    // Both modes must give the same answers, so one check serves both. Each invalid byte is taken
    // as Latin-1 and written as UTF-8: E9 becomes C3 A9, and FF becomes C3 BF.
    const auto check = [&](const LibraryDatabase& db) {
        const std::optional<LibraryItem> item = db.item(1);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->title, "Caf\xC3\xA9");
        EXPECT_EQ(item->album.title, "Alb\xC3\xBF");
        EXPECT_EQ(item->location->native(), location.native());
        EXPECT_EQ(item->artwork->path.native(), location.native());
        EXPECT_EQ(db.items().front(), *item);
        EXPECT_EQ(db.item(2), fullItem(2));
        EXPECT_EQ(db.playlists().at(0).name, "Mix \xC3\xA9t\xC3\xA9");
        EXPECT_THAT(db.unreadableFiles(), ::testing::IsEmpty());
        EXPECT_FALSE(chosenSource(db));
    };
    // Read-only goes first, while the file still holds the old bytes. After the writing open there
    // would be nothing left to mend.
    check(LibraryDatabase(file, LibraryDatabase::Mode::readOnly));
    check(LibraryDatabase(file));
    // Written back into the file, once.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    // Only a raw query can tell a mended file from one that is mended anew at each read. The title
    // must have changed on disk, and the location must not have.
    ASSERT_EQ(sqlite3_prepare_v2(raw, "SELECT title, location FROM items WHERE persistent_id = 1", -1, &s, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, 0))), "Caf\xC3\xA9");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, 1))), location.native());
    sqlite3_finalize(s);
    ASSERT_EQ(sqlite3_prepare_v2(raw, "PRAGMA user_version", -1, &s, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(s, 0), LibraryDatabase::kSchemaVersion);
    sqlite3_finalize(s);
    sqlite3_close(raw);
}

TEST(LibraryDatabase, TransactionLandsTogetherOrNotAtAll) {
    TempFolder tmp;
    LibraryDatabase db(tmp / "library.db");
    db.putItem(fullItem(1));
    // The exception must undo both changes and still reach the caller. The play count therefore
    // reads 7 again, not 50.
    EXPECT_THROW(db.transaction([&] {
        db.setStatistics(1, ItemStatistics{50, std::nullopt, 0, std::nullopt, 0, false});
        db.putItem(fullItem(2));
        throw std::runtime_error("batch failed");
    }),
                 std::runtime_error);
    EXPECT_EQ(db.statistics(1)->playCount, fullItem(1).playCount);
    EXPECT_EQ(db.item(2), std::nullopt);

    db.transaction([&] {
        db.putItem(fullItem(2));
        try {
            // A nested transaction that fails undoes only its own work. Since the exception is
            // caught inside the outer one, that still commits: item 2 stays and item 3 is gone.
            db.transaction([&] {
                db.putItem(fullItem(3));
                throw std::runtime_error("inner");
            });
        } catch (const std::runtime_error&) {
        }
    });
    EXPECT_TRUE(db.item(2).has_value());
    EXPECT_FALSE(db.item(3).has_value());
}

TEST(LibraryDatabase, AnotherConnectionSeesCommittedChanges) {
    TempFolder tmp;
    LibraryDatabase writer(tmp / "library.db");
    // Opened after the writer, which creates the file; a read-only open would throw if it were
    // missing. It is also opened before the item is stored, so the reader must see later commits
    // without reopening.
    LibraryDatabase reader(tmp / "library.db", LibraryDatabase::Mode::readOnly);
    writer.putItem(fullItem(1));
    EXPECT_EQ(reader.item(1), fullItem(1));
    EXPECT_THROW(reader.putItem(fullItem(2)), LibraryDatabaseError);
}

TEST(LibraryDatabase, RootsAreKeptInOrderAndRemovingOneTakesItsItems) {
    TempFolder tmp;
    LibraryDatabase db(tmp / "library.db");
    db.addRoot("/b/music/");
    db.addRoot("/a");
    // The same folder as the first root once the path is normalized, so it adds nothing and the
    // first keeps its place. The trailing slash of the first is dropped in the same way.
    db.addRoot("/b/./music");
    EXPECT_EQ(db.roots(), (std::vector<std::filesystem::path>{"/b/music", "/a"}));
    EXPECT_THROW(db.addRoot("relative"), std::invalid_argument);
    db.removeRoot("/b/music");
    EXPECT_EQ(db.roots(), (std::vector<std::filesystem::path>{"/a"}));
}

TEST(LibraryDatabase, StandardPathFollowsTheEnvironment) {
    struct Case {
        std::map<std::string, std::string> env;
        std::filesystem::path expected;
    };
    // The order of preference is ZORBITS_LIBRARY, XDG_DATA_HOME, then HOME. An empty
    // ZORBITS_LIBRARY counts as unset, and a relative XDG_DATA_HOME is passed over in favour of
    // HOME.
    const std::vector<Case> cases = {
        {{{"ZORBITS_LIBRARY", "/x/lib.db"}, {"XDG_DATA_HOME", "/data"}, {"HOME", "/home/u"}}, "/x/lib.db"},
        {{{"ZORBITS_LIBRARY", ""}, {"XDG_DATA_HOME", "/data"}, {"HOME", "/home/u"}}, "/data/Zorbits/library.db"},
        {{{"HOME", "/home/u"}}, "/home/u/.local/share/Zorbits/library.db"},
        {{{"XDG_DATA_HOME", "relative"}, {"HOME", "/home/u"}}, "/home/u/.local/share/Zorbits/library.db"},
    };
    for (const Case& c : cases) {
        // Stands in for getenv, with nullptr for an unset name. The pointers refer to strings in
        // the case's own map, which outlives the call.
        auto lookup = [&](const char* name) -> const char* {
            auto it = c.env.find(name);
            return it == c.env.end() ? nullptr : it->second.c_str();
        };
        EXPECT_EQ(LibraryDatabase::standardPath(lookup), c.expected);
    }
}

TEST(LibraryDatabase, MissingFileIsAnErrorWhenOnlyReading) {
    TempFolder tmp;
    try {
        LibraryDatabase db(tmp / "none.db", LibraryDatabase::Mode::readOnly);
        FAIL() << "opened a missing database";
    } catch (const LibraryDatabaseError& e) {
        EXPECT_THAT(e.what(), HasSubstr("There is no music library database at"));
    }
    // The failed open must not leave an empty file behind, which a later open would find in place
    // of a missing one.
    EXPECT_FALSE(std::filesystem::exists(tmp / "none.db"));
    LibraryDatabase created(tmp / "deeper" / "new.db");  // made with its folder
    EXPECT_TRUE(std::filesystem::exists(tmp / "deeper" / "new.db"));
}

// Files that must be refused, each left byte for byte as it was.
TEST(LibraryDatabase, RefusesForeignNewerAndDamagedFilesWithoutTouchingThem) {
    TempFolder tmp;
    const auto textFile = tmp / "notes.db";
    test::writeFile(textFile, "these are my notes, not a database\n");

    const auto foreignDb = tmp / "foreign.db";
    rawExec(foreignDb, "CREATE TABLE t(x); INSERT INTO t VALUES(1);");
    const auto newerDb = tmp / "newer.db";
    {
        LibraryDatabase db(newerDb);
    }
    // The journal mode is part of the file's header. With the file taken out of WAL, an open that
    // switched it back before checking the version would change bytes and fail the comparison
    // below.
    rawExec(newerDb, "PRAGMA journal_mode = DELETE; PRAGMA user_version = 99;");
    const auto damagedDb = tmp / "damaged.db";
    {
        LibraryDatabase db(damagedDb);
        // Enough rows to fill pages beyond the first, which the overwriting below leaves alone.
        for (std::uint64_t id = 1; id <= 200; ++id) db.putItem(fullItem(id));
    }  // the last connection to close folds the WAL into the file
    {
        // Scribble over every page after the first: the schema survives, the rows do not.
        std::string bytes = test::fileBytes(damagedDb);
        // 4096 is SQLite's default page size, so this starts at the second page. The pattern
        // varies with the offset: A5 at 4096, A4 at 4097.
        for (std::size_t i = 4096; i < bytes.size(); ++i) bytes[i] = static_cast<char>(0xA5 ^ (i & 0xff));
        test::writeFile(damagedDb, bytes);
    }

    struct Case {
        std::filesystem::path file;
        std::string message;
    };
    for (const Case& c : std::vector<Case>{{textFile, "is damaged or is not a database"},
                                           {foreignDb, "is not a Zorbits music library database"},
                                           {newerDb, "was written by a newer version of Zorbits (schema 99)"},
                                           {damagedDb, "is damaged or is not a database"}}) {
        SCOPED_TRACE(c.file.string());
        const std::string before = test::fileBytes(c.file);
        try {
            LibraryDatabase db(c.file);
            // Damage in the rows may show only when they are read, so a refusal here counts as
            // much as one from the constructor.
            db.items();
            FAIL() << "used a file that must be refused";
        } catch (const LibraryDatabaseError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.message));
            EXPECT_THAT(e.what(), HasSubstr(c.file.string()));
        }
        // Compared inside EXPECT_TRUE so that a failure does not print two whole binary files.
        EXPECT_TRUE(test::fileBytes(c.file) == before) << "the file was changed";
    }
}

}  // namespace
}  // namespace zorbits
