/*
 * Fills a LibraryDatabase in a temporary folder and compares the MusicLibrary that
 * loadMusicLibrary builds from it: which items become tracks, which are skipped and why, and which
 * playlists remain, in what order and under what names. The helpers only build records in memory;
 * a record counts once putItem or addPlaylist has stored it, so further fields have to be set
 * before that call. All tests but the last hand over the fixture's open database; the last one
 * lets the reader find the same file through the ZORBITS_LIBRARY environment variable.
 */
#include "zorbits/library/reader.h"

#include "support/temp_dir.h"
#include "zorbits/core/error.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace zorbits {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A location of nullopt stands for a song that is not on this computer. Kind, protection and the
// other fields keep LibraryItem's defaults until a test changes them.
LibraryItem song(std::uint64_t id, std::string title, std::optional<std::filesystem::path> location) {
    LibraryItem item;
    item.persistentId = id;
    item.title = std::move(title);
    item.location = std::move(location);
    return item;
}

PlaylistRecord list(std::uint64_t id, std::string name, std::vector<std::uint64_t> items = {},
                    std::optional<std::uint64_t> parent = std::nullopt) {
    PlaylistRecord p;
    p.persistentId = id;
    p.name = std::move(name);
    p.items = std::move(items);
    p.parentId = parent;
    return p;
}

// Keeps the order of library.playlists, so a test that compares the whole list checks the sorting
// along with the names.
std::vector<std::string> names(const MusicLibrary& library) {
    std::vector<std::string> out;
    for (const LibraryPlaylist& p : library.playlists) out.push_back(p.displayName());
    return out;
}

class Reader : public ::testing::Test {
protected:
    test::TempDir tmp;
    // Has to come after tmp, because its path is built from it. Members are destroyed in reverse
    // order, so the database goes before its folder does.
    LibraryDatabase db{tmp / "library.db"};
};

TEST_F(Reader, ALibraryOfOnePodcastHasNoTracksNoSkippedAndOnlyTheUsersPlaylists) {
    LibraryItem episode = song(1, "Episode", "/m/episode.mp3");
    // A podcast is neither a track nor a skipped song: the reader passes over it without recording
    // a reason.
    episode.mediaKind = MediaKind::podcast;
    db.putItem(episode);
    PlaylistRecord master = list(10, "Library", {1});
    master.primary = true;
    db.addPlaylist(master);
    db.addPlaylist(list(11, "Mine", {1}));

    const MusicLibrary library = loadMusicLibrary(db);
    EXPECT_TRUE(library.tracks.empty());
    EXPECT_TRUE(library.skipped.empty());
    ASSERT_EQ(library.playlists.size(), 1u);
    EXPECT_EQ(library.playlists[0].name, "Mine");
    // The list itself stays although its one entry, the podcast, is dropped.
    EXPECT_TRUE(library.playlists[0].trackPids.empty());
}

TEST_F(Reader, AStopRequestEndsTheReadWithCancelled) {
    for (std::uint64_t id = 1; id <= 3000; ++id) db.putItem(song(id, "Song", "/m/" + std::to_string(id) + ".mp3"));
    std::stop_source stop;
    // The stop is requested before the read starts, so the result does not depend on timing. The
    // second read, without a token, shows that the songs were all there and that the cancelled
    // read did no harm to the database.
    stop.request_stop();
    EXPECT_THROW(loadMusicLibrary(db, stop.get_token()), Cancelled);
    EXPECT_EQ(loadMusicLibrary(db).tracks.size(), 3000u);
}

TEST_F(Reader, SongsAreSkippedWithTheirReasonsInLibraryOrder) {
    // Two reasons apply to this song, and the missing file wins over the protection.
    LibraryItem protectedCloud = song(1, "Cloud and protected", std::nullopt);
    protectedCloud.drmProtected = true;
    LibraryItem protectedLocal = song(2, "Protected", "/m/p.m4p");
    protectedLocal.drmProtected = true;
    // Stored with ids 5, 1, 2, 3, 4, 6, 7, 8. The expected list below starts with 5, so library
    // order means the order of storing, not of ids.
    for (const LibraryItem& item : {song(5, "Cloud", std::nullopt), protectedCloud, protectedLocal,
                                    song(3, "Ogg", "/m/song.OGG"), song(4, "No extension", "/m/song"),
                                    song(6, "Flac", "/m/song.FLAC"), song(7, "Mp3", "/m/a.mp3"),
                                    song(8, "Latin-1", "/m/song.\xE9t\xE9")})
        db.putItem(item);

    const MusicLibrary library = loadMusicLibrary(db);
    // The extension is shown with its case as found, and a name without one leaves just the dot.
    // The Latin-1 byte E9 is not valid UTF-8 on its own, so the reason carries it as C3 A9.
    EXPECT_THAT(library.skipped,
                ElementsAre(SkippedTrack{"Cloud", "not downloaded to this computer"},
                            SkippedTrack{"Cloud and protected", "not downloaded to this computer"},
                            SkippedTrack{"Protected", "copy-protected"},
                            SkippedTrack{"Ogg", "unsupported format (.OGG)"},
                            SkippedTrack{"No extension", "unsupported format (.)"},
                            SkippedTrack{"Latin-1", "unsupported format (.\xC3\xA9t\xC3\xA9)"}));
    // The upper-case .FLAC is accepted, so extensions are matched without regard to case.
    ASSERT_EQ(library.tracks.size(), 2u);
    EXPECT_EQ(library.tracks.at("0000000000000006").fileURL, "/m/song.FLAC");
    EXPECT_TRUE(library.tracks.contains("0000000000000007"));
}

TEST_F(Reader, ReadForConversionKeepsConvertibleSongsAndWithoutThemIsThePlainRead) {
    // Ogg is a convertible format, but protection is checked first: this song stays skipped even
    // under Convertible::keep.
    LibraryItem protectedOgg = song(2, "Protected ogg", "/m/p.ogg");
    protectedOgg.drmProtected = true;
    for (const LibraryItem& item :
         {song(1, "Cloud", std::nullopt), protectedOgg, song(3, "Ogg", "/m/a.OGG"), song(4, "Spx", "/m/b.spx"),
          song(5, "Mp3", "/m/c.mp3"), song(6, "Wv", "/m/d.wv"), song(7, "Opus", "/m/e.opus")})
        db.putItem(item);
    // Song 3 appears twice and must stay twice, while 4 is an .spx, which is not convertible, and
    // drops out.
    db.addPlaylist(list(20, "Mix", {3, 5, 6, 3, 7, 4}));

    const MusicLibrary plain = loadMusicLibrary(db);
    const MusicLibrary kept = loadMusicLibrary(db, {}, Convertible::keep);
    EXPECT_THAT(kept.skipped, ElementsAre(SkippedTrack{"Cloud", "not downloaded to this computer"},
                                          SkippedTrack{"Protected ogg", "copy-protected"},
                                          SkippedTrack{"Spx", "unsupported format (.spx)"}));
    ASSERT_EQ(kept.convertible.size(), 3u);
    EXPECT_EQ(kept.convertible[0].pid, "0000000000000003");
    EXPECT_EQ(kept.convertible[0].skipped, (SkippedTrack{"Ogg", "unsupported format (.OGG)"}));
    EXPECT_EQ(kept.convertible[1].pid, "0000000000000006");
    EXPECT_EQ(kept.tracks.at("0000000000000003").fileURL, "/m/a.OGG");
    // The index the song has in the plain read's skipped list: Cloud 0, Protected ogg 1, Ogg 2,
    // Spx 3, Wv 4. The Mp3 between them is a track and takes no place.
    EXPECT_EQ(kept.convertible[1].skippedAt, 4u);
    ASSERT_EQ(kept.playlists.size(), 1u);
    EXPECT_THAT(kept.playlists[0].trackPids,
                ElementsAre("0000000000000003", "0000000000000005", "0000000000000006", "0000000000000003",
                            "0000000000000007"));

    EXPECT_TRUE(plain.convertible.empty());
    // Undoing the keep must give exactly the plain read, so each convertible song's skip record
    // returns to its index and its track and playlist entries go.
    EXPECT_EQ(withoutConvertible(kept), plain);
}

TEST_F(Reader, TrackFieldsComeFromTheItemAndAbsentTextsBecomeEmpty) {
    LibraryItem item = song(0xAB, "Title", "/m/a.mp3");
    item.artist = LibraryItem::Artist{"Artist", "Artist Sort"};
    // The values are positional. In the expected track, 2 and 3 land on the track itself, while 14
    // and true go into its metadata.
    item.album = {"Album", "Album Artist", "Album Sort", "Album Artist Sort", 2, 3, 14, true};
    item.trackNumber = 9;
    item.totalTime = 123'456;
    item.artwork = ArtworkLocation{ArtworkKind::embedded, "/m/a.mp3"};
    item.genre = "Rock";
    item.composer = "Composer";
    item.year = 2001;
    item.rating = 60;
    item.ratingComputed = true;
    item.playCount = 4;
    item.lastPlayedDate = 1'700'000'000.9;
    // Fractions of a second are cut off toward zero, so this becomes -10; rounding down would give
    // -11.
    item.addedDate = -10.5;
    item.sortTitle = "Title Sort";
    item.volumeNormalizationEnergy = 777;
    db.putItem(item);
    // The largest id there is: its pid must come out as sixteen F digits, not as a negative
    // number.
    LibraryItem bare = song(0xFFFFFFFFFFFFFFFFull, "Bare", "/m/b.m4a");
    // A sort name without a name is still kept: the artist becomes empty and sortArtist holds the
    // text.
    bare.artist = LibraryItem::Artist{std::nullopt, "Sort only"};
    db.putItem(bare);

    const MusicLibrary library = loadMusicLibrary(db);
    const LibraryTrack expected{"00000000000000AB", "/m/a.mp3", "Title", "Artist", "Album Artist", "Album", 9, 2, 3,
                                123'456, true,
                                TrackMetadata{"Rock", "Composer", 2001, 14, true, 60, true, 4, 1'700'000'000, -10,
                                              "Title Sort", "Artist Sort", "Album Artist Sort", "Album Sort", 777},
                                std::nullopt};
    EXPECT_EQ(library.tracks.at("00000000000000AB"), expected);
    const LibraryTrack& b = library.tracks.at("FFFFFFFFFFFFFFFF");
    TrackMetadata onlySort;
    onlySort.sortArtist = "Sort only";
    EXPECT_EQ(b.artist, "");
    EXPECT_EQ(b.meta, onlySort);
    EXPECT_FALSE(b.hasLibraryArtwork);
}

TEST_F(Reader, FolderChainsHoldAtMostTheTenInnermostFolders) {
    // Three folders deep: 2020 › Party › Mix.
    PlaylistRecord f2020 = list(100, "2020"), party = list(101, "Party", {}, 100);
    f2020.kind = party.kind = PlaylistKind::folder;
    db.addPlaylist(f2020);
    db.addPlaylist(party);
    db.addPlaylist(list(102, "Mix", {}, 101));
    // Twelve deep: F1 › ... › F12 › Deep.
    for (std::uint64_t level = 1; level <= 12; ++level) {
        // Folder ids run from 201 to 212 and each parent is the id before it: level 2 is 202 with
        // parent 201. Only F1 has no parent.
        PlaylistRecord folder = list(200 + level, "F" + std::to_string(level), {},
                                     level == 1 ? std::nullopt : std::optional<std::uint64_t>(199 + level));
        folder.kind = PlaylistKind::folder;
        db.addPlaylist(folder);
    }
    db.addPlaylist(list(300, "Deep", {}, 212));
    db.addPlaylist(list(301, "Orphan", {}, 999));  // a parent the library does not have

    const MusicLibrary library = loadMusicLibrary(db);
    // Folders give no rows of their own. Of Deep's twelve folders the outermost two, F1 and F2,
    // fall away, and the list with an unknown parent is shown as if it were at the top level.
    EXPECT_THAT(names(library), ElementsAre("2020 › Party › Mix",
                                            "F3 › F4 › F5 › F6 › F7 › F8 › F9 › F10 › F11 › F12 › Deep", "Orphan"));
    EXPECT_THAT(library.playlists[0].folderPath, ElementsAre("2020", "Party"));
    EXPECT_EQ(library.playlists[1].folderPath.size(), 10u);
}

TEST_F(Reader, OnlyVisibleUserListsArePlaylistsAndSmartOnesAreFlagged) {
    for (std::uint64_t id : {1, 2, 3}) db.putItem(song(id, "Song", "/m/" + std::to_string(id) + ".mp3"));
    LibraryItem podcast = song(4, "Episode", "/m/4.mp3");
    podcast.mediaKind = MediaKind::podcast;
    LibraryItem drm = song(5, "Protected", "/m/5.m4p");
    drm.drmProtected = true;
    db.putItem(podcast);
    db.putItem(drm);

    PlaylistRecord master = list(10, "Library", {1, 2, 3}), music = list(11, "Music", {1}),
                   purchased = list(12, "Purchased", {2}), folder = list(13, "Folder"), hidden = list(14, "Hidden", {1}),
                   smart = list(15, "Smart", {3, 1}), mixed = list(16, "Mixed", {4, 1, 5, 1});
    master.primary = true;
    music.distinguishedKind = 4;
    purchased.distinguishedKind = 7;
    folder.kind = PlaylistKind::folder;
    hidden.visible = false;
    smart.kind = PlaylistKind::smart;
    for (const auto& p : {master, music, purchased, folder, hidden, smart, mixed}) db.addPlaylist(p);

    const MusicLibrary library = loadMusicLibrary(db);
    // Mixed was stored last but comes first by name. Its items 4, 1, 5, 1 shrink to 1, 1: the
    // podcast and the protected song go, the repeat stays. Pids are hexadecimal, so ids 16 and 15
    // end in 10 and 0F.
    EXPECT_THAT(library.playlists,
                ElementsAre(LibraryPlaylist{"0000000000000010", "Mixed", {}, {"0000000000000001", "0000000000000001"},
                                            false},
                            LibraryPlaylist{"000000000000000F", "Smart", {}, {"0000000000000003", "0000000000000001"},
                                            true}));
}

TEST_F(Reader, PlaylistsSortByDisplayNameTheWayAFileManagerDoes) {
    setenv("LC_ALL", "C", 1);  // CI's locale: must still sort alpha before Beta
    for (const char* name : {"Track 10", "Beta", "Track 2", "alpha", "Same", "Same"})
        db.addPlaylist(list(db.newPersistentId(), name));
    const MusicLibrary library = loadMusicLibrary(db);
    // Runs of digits compare as numbers, which puts Track 2 before Track 10.
    EXPECT_THAT(names(library), ElementsAre("alpha", "Beta", "Same", "Same", "Track 2", "Track 10"));
    // Equal names keep library order.
    const auto all = db.playlists();
    // Index 4 is the first "Same" that was stored, and it must come before the second.
    EXPECT_EQ(library.playlists[2].pid, pidString(all[4].persistentId));
}

TEST_F(Reader, MissingOrForeignDatabaseIsTheDatabasesOwnError) {
    setenv("ZORBITS_LIBRARY", (tmp / "absent.db").c_str(), 1);
    try {
        loadMusicLibrary();
        FAIL() << "loaded a missing library";
    } catch (const LibraryDatabaseError& e) {
        EXPECT_THAT(e.what(), HasSubstr("There is no music library database at " + (tmp / "absent.db").string()));
    }
    // The fixture's database is still open here, so the item has to be visible to a second opening
    // of the same file.
    db.putItem(song(1, "Song", "/m/1.mp3"));
    setenv("ZORBITS_LIBRARY", (tmp / "library.db").c_str(), 1);
    EXPECT_EQ(loadMusicLibrary().tracks.size(), 1u);
    // The variable belongs to the whole process; left set, it would point later tests at a folder
    // that is gone.
    unsetenv("ZORBITS_LIBRARY");
}

}  // namespace
}  // namespace zorbits
