// The players' libraries as sources of the library database, read from the stores the real
// Strawberry and Clementine wrote over a small library of tagged tones (the players
// fixture): songs matched to the database's items by file path, ratings on the library's
// scale with "unrated" kept, play counts, playlists, a read again only when the store
// changed, a store that vanished or is damaged.
#include "zorbits/library/sources/source_sync.h"

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/player_stores.h"
#include "zorbits/library/database_impl.h"
#include "zorbits/library/live_library.h"
#include "zorbits/library/music_folders.h"
#include "zorbits/library/reader.h"
#include "zorbits/library/sources/beets.h"
#include "zorbits/library/sources/registry.h"
#include "zorbits/library/sources/strawberry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdlib>
#include <fstream>
#include <map>

namespace zorbits {
namespace {

using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;
namespace fs = std::filesystem;

// The player tests run the same steps once for each entry of kFlavours: SetUp copies a fixture
// store into a temporary directory, the test edits that copy with raw SQL, the source reads it
// into a library database, and the expectations look at the stored items. An edit has to come
// before the read that should see it. The tones themselves are not copied, so the tests share them
// and must leave them as they are. The tests at the end need no player store, or set up an
// environment of their own to find one.
fs::path stores() { return test::playerStores(); }

// SQL of the test's own on a copy of a player's store.
void exec(const fs::path& db, const std::string& sql) {
    sqlite3* h = nullptr;
    // A failed ASSERT leaves only this helper: the test that called it records the failure and
    // runs on.
    ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
    char* error = nullptr;
    const int rc = sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &error);
    // The message belongs to SQLite and is null on success, so it is copied before sqlite3_free
    // releases it.
    const std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(h);
    // Asserted only after the close, since ASSERT returns at once and a failing statement would
    // otherwise leave the handle open on the store.
    ASSERT_EQ(rc, SQLITE_OK) << message;
}

// What differs between the two players' schemas. The strings are pasted into SQL as they stand, so
// each must already be valid there: the type 2 is a bare number, while 'Library' brings its own
// quotes.
struct Flavour {
    SourceKind kind;
    const char* store;
    const char* file;      // the songs' file column
    const char* itemType;  // playlist_items.type of a collection song
    // The playlist_items column that holds the ROWID of the song in the songs table.
    const char* itemId;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a
// failure would show the struct's raw bytes.
void PrintTo(const Flavour& f, std::ostream* out) { *out << kindName(f.kind); }

const Flavour kFlavours[] = {
    {SourceKind::strawberry, "strawberry.db", "url", "2", "collection_id"},
    {SourceKind::clementine, "clementine.db", "filename", "'Library'", "library_id"},
};

// Each test gets a fresh temporary directory, so neither an edited store nor a library database
// carries over to the next one.
class PlayerSourceTest : public ::testing::TestWithParam<Flavour> {
protected:
    void SetUp() override {
        fs::copy_file(stores() / "stores" / GetParam().store, store);
        // Points at the shared tones, because the copied store still names its songs by their
        // paths there.
        music = stores() / "music";
    }

    std::string song(const std::string& relative) const { return (music / relative).native(); }
    // Finds the file value exactly as the player spelled it, escapes included, by decoding each
    // row with songPath and comparing paths. This way the tests never build a URL themselves.
    std::string where(const std::string& relative) const {
        sqlite3* h = nullptr;
        sqlite3_open(store.c_str(), &h);
        sqlite3_stmt* s = nullptr;
        const std::string sql = std::string("SELECT ") + GetParam().file + " FROM songs";
        sqlite3_prepare_v2(h, sql.c_str(), -1, &s, nullptr);
        std::string out;
        while (sqlite3_step(s) == SQLITE_ROW) {
            // sqlite3_column_text also hands out a blob's bytes as text, so one read serves both
            // players.
            const std::string url = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
            // A row that songPath refuses compares unequal and is passed over.
            if (songPath(url) == fs::path(song(relative))) out = url;
        }
        sqlite3_finalize(s);
        sqlite3_close(h);
        // Empty when no row matched; a statement built on it then changes no row, and SQLite still
        // reports success.
        return out;
    }
    // The assignments are SQL text, which lets a test store values of a wrong type or range.
    void setSong(const std::string& relative, const std::string& assignments) {
        exec(store, "UPDATE songs SET " + assignments + " WHERE " + fileIs(where(relative)));
    }
    // Clementine keeps its files' URLs as blobs.
    std::string fileIs(const std::string& url) const {
        // In SQLite a blob never equals a text value, so without the cast no Clementine row would
        // match. The URL is put between the quotes unescaped and so must not contain a single
        // quote.
        return std::string("CAST(") + GetParam().file + " AS TEXT) = '" + url + "'";
    }
    StrawberrySource source() const { return StrawberrySource(GetParam().kind, store); }

    // Keyed by path below the music folder, so checks don't depend on the order of items. Two
    // items of one file would collapse into one entry, which the size checks bring to light.
    std::map<std::string, LibraryItem> itemsByFile(const LibraryDatabase& db) const {
        std::map<std::string, LibraryItem> out;
        for (LibraryItem& item : db.items()) out.emplace(item.location->lexically_relative(music).native(), item);
        return out;
    }

    test::TempDir tmp;
    // Must stay below tmp: members are initialised in the order they are declared, and this path
    // is built from it.
    fs::path store = tmp / "player.db";
    fs::path library = tmp / "library.db";
    fs::path music;
};

// The generator puts the player's name into the test's name; GoogleTest accepts only letters,
// digits and underscores there.
INSTANTIATE_TEST_SUITE_P(Players, PlayerSourceTest, ::testing::ValuesIn(kFlavours),
                         [](const auto& info) { return std::string(kindName(info.param.kind)); });

TEST_P(PlayerSourceTest, SongsRatingsPlaysAndPlaylistsReachTheLibrary) {
    // The store rates from 0 to 1 and the library from 0 to 100, so 0.8 has to arrive as 80.
    setSong("Tone Band/First Album/01 One.flac", "rating = 0.8, playcount = 7, skipcount = 2, lastplayed = 1700000000");
    setSong("Tone Band/First Album/02 Two.flac", "rating = 0.0, playcount = 1");
    const Flavour& f = GetParam();
    // The new playlist gets the highest ROWID, which is how the next statement finds it.
    exec(store, "INSERT INTO playlists(name) VALUES('Road Trip')");
    exec(store, std::string("INSERT INTO playlist_items(playlist, type, ") + f.itemId + ", url) SELECT " +
                    "(SELECT max(ROWID) FROM playlists), " + f.itemType + ", ROWID, '' FROM songs WHERE " +
                    fileIs(where("Other/Café #1 100%.mp3")));

    LibraryDatabase db(library);
    const SourceReadReport report = useSource(db, source());
    EXPECT_EQ(report.added, 4);
    // useSource does more than read: it also records the source as the library's chosen one.
    EXPECT_EQ(chosenSource(db)->kind, f.kind);

    const auto items = itemsByFile(db);
    ASSERT_EQ(items.size(), 4u);
    // The URL's escapes decoded: a file name with a space, an accent, '#' and '%'.
    ASSERT_TRUE(items.contains("Other/Café #1 100%.mp3"));
    EXPECT_TRUE(fs::exists(*items.at("Other/Café #1 100%.mp3").location));
    const LibraryItem& one = items.at("Tone Band/First Album/01 One.flac");
    EXPECT_EQ(one.title, "One");
    EXPECT_EQ(one.artist->name, "Tone Band");
    EXPECT_EQ(one.album.title, "First Album");
    EXPECT_EQ(one.trackNumber, 1);
    EXPECT_EQ(one.rating, 80);
    EXPECT_EQ(one.playCount, 7);
    EXPECT_EQ(one.skipCount, 2);
    EXPECT_EQ(one.lastPlayedDate, 1700000000.0);
    // Unrated and rated 0 are both "no rating"; never played has no date.
    const LibraryItem& three = items.at("Tone Band/First Album/03 Three.mp3");
    EXPECT_EQ(three.rating, 0);
    EXPECT_FALSE(three.ratingComputed);
    EXPECT_FALSE(three.lastPlayedDate);
    EXPECT_EQ(items.at("Tone Band/First Album/02 Two.flac").rating, 0);

    const MusicLibrary snapshot = loadMusicLibrary(db);
    EXPECT_EQ(snapshot.tracks.size(), 4u);
    // Looked up by name because the store may hold playlists of its own beside this one.
    const auto road = std::find_if(snapshot.playlists.begin(), snapshot.playlists.end(),
                                   [](const LibraryPlaylist& p) { return p.name == "Road Trip"; });
    ASSERT_NE(road, snapshot.playlists.end());
    ASSERT_EQ(road->trackPids.size(), 1u);
    // A playlist holds persistent ids that are keys into the snapshot's tracks, so this follows
    // the one entry back to its song.
    EXPECT_EQ(snapshot.tracks.at(road->trackPids[0]).title, "Café");
}

TEST_P(PlayerSourceTest, ASongOfAMusicFolderAndOfThePlayerIsOneSongWithTheFoldersPid) {
    setSong("Tone Band/First Album/03 Three.mp3", "rating = 0.6, playcount = 3");
    LibraryDatabase db(library);
    // The folder is scanned first, so the items and their ids exist before the player's songs are
    // matched to them.
    addMusicFolders(db, {music});
    const auto scanned = itemsByFile(db);
    ASSERT_EQ(scanned.size(), 4u);

    const SourceReadReport report = useSource(db, source());
    // All four songs match a scanned file by path: none is new, and each only gains what the
    // player knows about it.
    EXPECT_EQ(report.added, 0);
    EXPECT_EQ(report.updated, 4);
    const auto both = itemsByFile(db);
    ASSERT_EQ(both.size(), 4u);
    for (const auto& [file, item] : both) EXPECT_EQ(item.persistentId, scanned.at(file).persistentId) << file;
    const LibraryItem& three = both.at("Tone Band/First Album/03 Three.mp3");
    EXPECT_EQ(three.rating, 60);
    EXPECT_EQ(three.playCount, 3);

    // Forgetting the player leaves the folder's songs where they are.
    const std::optional<ForgottenSource> forgotten = forgetSource(db);
    ASSERT_TRUE(forgotten);
    // No song goes with the player, as the music folder still holds all four.
    EXPECT_EQ(forgotten->songs, 0);
    EXPECT_EQ(db.itemCount(), 4);
    EXPECT_FALSE(chosenSource(db));
}

TEST_P(PlayerSourceTest, AReadAgainComesOnlyWithAChangeAndKeepsEveryPid) {
    const Flavour& f = GetParam();
    exec(store, "INSERT INTO playlists(name) VALUES('Mix')");
    exec(store, std::string("INSERT INTO playlist_items(playlist, type, ") + f.itemId + ", url) SELECT " +
                    "(SELECT max(ROWID) FROM playlists), " + f.itemType + ", ROWID, '' FROM songs");
    {
        // The inner scope closes this writing connection before the library is opened again below.
        LibraryDatabase db(library);
        useSource(db, source());
    }
    const auto before = itemsByFile(LibraryDatabase(library, LibraryDatabase::Mode::readOnly));
    const auto playlistsBefore = LibraryDatabase(library, LibraryDatabase::Mode::readOnly).playlists();

    // Only the library's path is passed; which store to look at comes from what useSource recorded
    // in it.
    std::optional<SourceRefresh> refresh = refreshSource(library, environment::process());
    ASSERT_TRUE(refresh);
    EXPECT_FALSE(refresh->read) << "an unchanged store is not read";
    EXPECT_FALSE(refresh->unavailable);

    setSong("Tone Band/First Album/02 Two.flac", "playcount = 9");
    // Only the songs row goes. The playlist entry stays and now points at a song that no longer
    // exists, and the playlist must still keep its id.
    exec(store, "DELETE FROM songs WHERE " + fileIs(where("Tone Band/First Album/01 One.flac")));
    refresh = refreshSource(library, environment::process());
    ASSERT_TRUE(refresh && refresh->read);
    // The four songs split into one with a new play count, two untouched and one deleted.
    EXPECT_EQ(refresh->read->updated, 1);
    EXPECT_EQ(refresh->read->unchanged, 2);
    EXPECT_EQ(refresh->read->removed, 1);

    const LibraryDatabase db(library, LibraryDatabase::Mode::readOnly);
    const auto after = itemsByFile(db);
    EXPECT_EQ(after.size(), 3u);
    for (const auto& [file, item] : after) EXPECT_EQ(item.persistentId, before.at(file).persistentId) << file;
    EXPECT_EQ(after.at("Tone Band/First Album/02 Two.flac").playCount, 9);
    const auto playlists = db.playlists();
    ASSERT_EQ(playlists.size(), playlistsBefore.size());
    // Compared by position, so the order of the playlists has to survive the second read as well.
    for (std::size_t i = 0; i < playlists.size(); ++i)
        EXPECT_EQ(playlists[i].persistentId, playlistsBefore[i].persistentId);
}

TEST_P(PlayerSourceTest, AStoreThatVanishedKeepsItsSongsAndIsNamed) {
    {
        LibraryDatabase db(library);
        useSource(db, source());
    }
    // Removed only after a successful read, so the library already holds the songs it is expected
    // to keep.
    fs::remove(store);
    const LiveLibrary live = scanAndLoadMusicLibrary(library);
    ASSERT_TRUE(live.source);
    // A missing store is reported as a message beside the loaded library, not thrown as an error.
    ASSERT_TRUE(live.source->unavailable);
    EXPECT_THAT(*live.source->unavailable, HasSubstr(std::string(playerName(GetParam().kind)) + "'s library at"));
    EXPECT_EQ(live.library.tracks.size(), 4u);
}

TEST_P(PlayerSourceTest, ADamagedOrLockedStoreFailsNamingItAndChangesNothing) {
    LibraryDatabase db(library);
    useSource(db, source());
    // A full copy of the items, compared at the end after all three failed reads.
    const std::vector<LibraryItem> before = db.items();
    const std::string name = std::string(playerName(GetParam().kind)) + "'s library at " + store.native();

    // Locked: another program holds the write lock longer than the busy timeout.
    {
        sqlite3* h = nullptr;
        ASSERT_EQ(sqlite3_open(store.c_str(), &h), SQLITE_OK);
        // In WAL mode readers carry on beside a writer, so the rollback journal is chosen first;
        // there an exclusive transaction shuts readers out too. The mode cannot change inside a
        // transaction, hence the order.
        ASSERT_EQ(sqlite3_exec(h, "PRAGMA journal_mode = DELETE; BEGIN EXCLUSIVE; UPDATE songs SET playcount = 5",
                               nullptr, nullptr, nullptr), SQLITE_OK);
        try {
            readSource(db, source());
            ADD_FAILURE() << "a locked store was read";
        } catch (const SourceError& e) {
            EXPECT_THAT(e.what(), HasSubstr(name));
            EXPECT_THAT(e.what(), HasSubstr("locked"));
        }
        // Undoes the play counts and gives up the lock before the file is overwritten below.
        sqlite3_exec(h, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(h);
    }
    // Damaged: the file cut short, then overwritten with what is no database.
    const auto size = fs::file_size(store);
    // The first case keeps SQLite's 16-byte signature but has nonsense after it; the second lacks
    // even that. The length is given because the signature ends in a zero byte, which a plain C
    // string would drop.
    for (const std::string& bytes : {std::string("SQLite format 3\0", 16) + std::string(1000, 'x'),
                                     std::string(4096, '\x7f')}) {
        {
            // The scope closes the stream, so the bytes are on file before the store is read.
            std::ofstream out(store, std::ios::binary | std::ios::trunc);
            out << bytes;
        }
        EXPECT_LT(fs::file_size(store), size);
        try {
            readSource(db, source());
            ADD_FAILURE() << "a damaged store was read";
        } catch (const SourceError& e) {
            EXPECT_THAT(e.what(), HasSubstr(name));
        }
    }
    EXPECT_EQ(db.items(), before);
}

TEST_P(PlayerSourceTest, HostileValuesAreLeftOutNotTaken) {
    const Flavour& f = GetParam();
    // Each value has the right type but an impossible size: a rating above 1, a negative count, a
    // date far out of range. They come out as 0, 0 and no date, and are not clamped to the nearest
    // limit.
    setSong("Tone Band/First Album/01 One.flac", "rating = 7.5, playcount = -4, lastplayed = 99999999999999");
    // SQLite column types don't reject text that is no number, so a rating can really hold a word.
    setSong("Tone Band/First Album/02 Two.flac", "rating = 'lots', year = -1");
    exec(store, std::string("UPDATE songs SET ") + f.file + " = 'http://example.com/stream' WHERE " +
                    fileIs(where("Tone Band/First Album/03 Three.mp3")));
    LibraryDatabase db(library);
    const SourceReadReport report = useSource(db, source());
    // The song with a stream address has no file to match and is skipped, with the address named
    // in the problems; bad values in the other three don't cost them their place.
    EXPECT_EQ(report.added, 3);
    EXPECT_THAT(report.problems, ::testing::Contains(HasSubstr("http://example.com/stream")));
    const auto items = itemsByFile(db);
    const LibraryItem& one = items.at("Tone Band/First Album/01 One.flac");
    EXPECT_EQ(one.rating, 0);
    EXPECT_EQ(one.playCount, 0);
    EXPECT_FALSE(one.lastPlayedDate);
    EXPECT_EQ(items.at("Tone Band/First Album/02 Two.flac").rating, 0);
    EXPECT_EQ(items.at("Tone Band/First Album/02 Two.flac").year, 0);
}

// beets: its flexible attributes set by beets itself (`beet modify`), read from its file.
TEST(BeetsLibrary, SongsAndTheAttributesItsPluginsKeepReachTheLibrary) {
    test::TempDir tmp;
    const fs::path library = tmp / "beets.db", config = tmp / "config";
    fs::copy_file(stores() / "stores/beets.db", library);
    fs::create_directories(config);
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // beets starts.
    std::ofstream(config / "config.yaml") << "library: " << library.native() << "\nimport:\n  write: no\n";
    {
        // -W: no tag is written into the shared tones.
        test::ChildProcess modify({"beet", "modify", "-y", "-W", "title:One", "rating=0.8", "play_count=3", "skip_count=1",
                                   "last_played=1700000000"},
                                  {{"BEETSDIR", config.native()}, {"HOME", tmp.path().native()}});
        // The attributes are in the store only once beets has ended; its output is shown if it
        // failed.
        ASSERT_EQ(modify.waitExit(std::chrono::seconds(30)), 0) << modify.output();
    }
    // Kept in locals because the lookup below returns pointers into these strings.
    const std::string home = tmp.path().native(), beetsdir = config.native();
    // Stands in for the process environment. Any other name gives null, so settings of the machine
    // running the test have no influence.
    const GetEnv getenv = [&](const char* name) -> const char* {
        if (std::string_view(name) == "BEETSDIR") return beetsdir.c_str();
        if (std::string_view(name) == "HOME") return home.c_str();
        return nullptr;
    };
    // BEETSDIR leads to the configuration, and its library line to the copied store.
    EXPECT_EQ(BeetsSource::standardLocation(getenv), library.native());

    LibraryDatabase db(tmp / "library.db");
    const SourceReadReport report = useSource(db, *openSource(SourceKind::beets, "", getenv));
    EXPECT_EQ(report.added, 4);
    std::map<std::string, LibraryItem> byTitle;
    for (LibraryItem& item : db.items()) byTitle.emplace(item.title, item);
    // Checked first because operator[] below would quietly create an empty item for a missing
    // title.
    ASSERT_TRUE(byTitle.contains("One"));
    EXPECT_EQ(byTitle["One"].rating, 80);
    EXPECT_EQ(byTitle["One"].playCount, 3);
    EXPECT_EQ(byTitle["One"].skipCount, 1);
    EXPECT_EQ(byTitle["One"].lastPlayedDate, 1700000000.0);
    EXPECT_EQ(byTitle["One"].album.title, "First Album");
    EXPECT_EQ(byTitle["Two"].rating, 0);
    EXPECT_FALSE(byTitle["Two"].lastPlayedDate);
    EXPECT_EQ(*byTitle["Café"].location, stores() / "music/Other/Café #1 100%.mp3");
}

TEST(BeetsLibrary, TheConfigurationsLibraryLine) {
    test::TempDir tmp;
    const std::string home = tmp.path().native(), config = (tmp / "cfg").native();
    // BEETSDIR is left unset here, so the configuration is looked for in beets below
    // XDG_CONFIG_HOME.
    const GetEnv getenv = [&](const char* name) -> const char* {
        if (std::string_view(name) == "XDG_CONFIG_HOME") return config.c_str();
        if (std::string_view(name) == "HOME") return home.c_str();
        return nullptr;
    };
    fs::create_directories(tmp / "cfg/beets");
    // In order: with no library line the default is library.db beside the configuration; ~ becomes
    // HOME and a trailing remark is dropped; quotes are taken off, keeping the space; a relative
    // path starts at the configuration's directory; an indented key is not the top-level one and
    // is ignored.
    const struct {
        const char* line;
        fs::path expected;
    } cases[] = {
        {"", tmp / "cfg/beets/library.db"},
        {"library: ~/music/beets.db   # mine\n", tmp / "music/beets.db"},
        {"library: \"/data/my lib.db\"\n", "/data/my lib.db"},
        {"library: sub/l.db\n", tmp / "cfg/beets/sub/l.db"},
        {"  library: /nested.db\n", tmp / "cfg/beets/library.db"},
    };
    for (const auto& c : cases) {
        // Rewritten for each case, with another key in front so that the library line is never the
        // first.
        std::ofstream(tmp / "cfg/beets/config.yaml", std::ios::trunc) << "directory: ~/Music\n" << c.line;
        EXPECT_EQ(BeetsSource::standardLocation(getenv), c.expected.native()) << c.line;
    }
}

TEST(SourceRegistry, FindsThePlayersAtTheirStandardPlacesWithCounts) {
    test::TempDir home;
    fs::create_directories(home / "data/strawberry/strawberry");
    fs::copy_file(stores() / "stores/strawberry.db", home / "data/strawberry/strawberry/strawberry.db");
    // The config directory is never created, so nothing can be found below it and Strawberry
    // remains the only result.
    const std::string data = (home / "data").native(), config = (home / "config").native();
    const GetEnv getenv = [&](const char* name) -> const char* {
        if (std::string_view(name) == "XDG_DATA_HOME") return data.c_str();
        if (std::string_view(name) == "XDG_CONFIG_HOME") return config.c_str();
        if (std::string_view(name) == "HOME") return home.path().c_str();
        return nullptr;
    };
    const std::vector<FoundSource> found = findSources(getenv);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].kind, SourceKind::strawberry);
    EXPECT_EQ(found[0].counts, (SourceCounts{4, 1}));  // the program saves its empty "Playlist 1"
}

TEST(SongPath, DecodesAndNormalisesOrRefuses) {
    // Escapes are decoded and dot segments resolved: "A B" is cancelled by the ".." after it, and
    // %23 becomes "#".
    EXPECT_EQ(songPath("file:///m/A%20B/../C%23.mp3"), fs::path("/m/C#.mp3"));
    EXPECT_EQ(songPath("file://localhost/m/x.mp3"), fs::path("/m/x.mp3"));
    EXPECT_EQ(songPath("/m/./x.mp3"), fs::path("/m/x.mp3"));
    EXPECT_EQ(songPath("/m//x.mp3"), fs::path("/m/x.mp3"));
    // Going up leaves no trailing slash behind.
    EXPECT_EQ(songPath("/m/a/.."), fs::path("/m"));
    EXPECT_EQ(songPath("file:///m/x/"), fs::path("/m/x"));
    // Names that merely begin with dots are ordinary names and stay.
    EXPECT_EQ(songPath("/m/..x/.y"), fs::path("/m/..x/.y"));
    EXPECT_EQ(songPath("/"), fs::path("/"));
    // Refused are another scheme, another host, a relative path, and an escaped zero byte, which
    // no file name can contain.
    EXPECT_FALSE(songPath("http://host/x.mp3"));
    EXPECT_FALSE(songPath("file://other/x.mp3"));
    EXPECT_FALSE(songPath("x.mp3"));
    EXPECT_FALSE(songPath("file:///m/a%00b.mp3"));
}

TEST(Ratings, UnratedStaysUnratedBothWays) {
    // The player's own mark for a song without a rating.
    EXPECT_EQ(StrawberrySource::rating(-1.0), std::nullopt);
    EXPECT_EQ(StrawberrySource::rating(std::nullopt), std::nullopt);
    EXPECT_EQ(StrawberrySource::rating(0.0), std::nullopt);
    EXPECT_EQ(StrawberrySource::rating(0.2), 20);
    EXPECT_EQ(StrawberrySource::rating(1.0), 100);
    // Above the scale is treated as no rating, not cut down to 100.
    EXPECT_EQ(StrawberrySource::rating(1.5), std::nullopt);
    EXPECT_EQ(StrawberrySource::storedRating(std::nullopt), -1.0);
    // The library's 0 means unrated, so it goes back as -1 and not as 0.0; a real rating is
    // divided by 100, 60 giving 0.6.
    EXPECT_EQ(StrawberrySource::storedRating(0), -1.0);
    EXPECT_EQ(StrawberrySource::storedRating(60), 0.6);
}

}  // namespace
}  // namespace zorbits
