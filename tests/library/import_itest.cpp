/*
 * Checks that an XML library export read into a LibraryDatabase arrives with its own persistent
 * ids and fields, and that a file which can't be imported leaves the database as it was. The input
 * is either one shared fixture file or a small export put together as a string, so that a test
 * holds just the tracks and folders it is about. Results are looked at both raw in the database
 * and through loadMusicLibrary, which hands on fewer tracks and playlists than were stored. One
 * test goes on to scan a real audio file, where import and scan must agree on the item it belongs
 * to.
 */
#include "zorbits/library/import.h"

#include "audio_files.h"
#include "support/temp_dir.h"
#include "zorbits/library/reader.h"
#include "zorbits/library/scanner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zorbits {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

const fs::path kFixture = test::libraryFixture("Library.xml");

// The id goes in twice: as the key within Tracks, and as the Track ID that playlist items refer
// to. Nothing is escaped here, so name must already be valid XML text and location a
// percent-encoded file URL.
std::string track(int id, const std::string& pid, const std::string& name, const std::string& location) {
    return "<key>" + std::to_string(id) + "</key><dict><key>Track ID</key><integer>" + std::to_string(id) +
           "</integer><key>Name</key><string>" + name + "</string><key>Persistent ID</key><string>" + pid +
           "</string><key>Track Type</key><string>File</string><key>Location</key><string>" + location +
           "</string></dict>";
}

// The Tracks key is written even when tracks is empty: an empty dict imports, while a property
// list without the key is refused with "no Tracks".
std::string exportText(const std::string& tracks, const std::string& playlists) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>Tracks</key><dict>" +
           tracks + "</dict><key>Playlists</key><array>" + playlists + "</array></dict></plist>\n";
}

class Import : public ::testing::Test {
protected:
    // Declared ahead of db, whose path is built from it. Members are destroyed in reverse, so the
    // database goes first.
    test::TempDir tmp;
    LibraryDatabase db{tmp / "library.db"};
};

TEST_F(Import, TracksKeepTheExportsPersistentIdsAndFields) {
    const ImportReport report = LibraryXml::import(db, kFixture);
    EXPECT_EQ(report.tracks, 7);
    EXPECT_EQ(report.playlists, 12);
    // A track without a usable id is reported by name and doesn't stop the rest of the import.
    EXPECT_THAT(report.problems, ElementsAre("track 1008 (No Identity) has no valid Persistent ID"));

    LibraryItem expected;
    expected.persistentId = 0x4F3A2B1C0D9E8F70;
    expected.title = "Blue in Green";
    expected.location = "/Users/me/Music/Miles Davis/Kind of Blue/03 Blue in Green.mp3";
    expected.artist = LibraryItem::Artist{"Miles Davis", "Davis, Miles"};
    expected.album = {"Kind of Blue", "Miles Davis Sextet", "Kind", "Davis Sextet", 1, 2, 5, true};
    expected.trackNumber = 3;
    expected.totalTime = 337'000;
    expected.artwork = ArtworkLocation{ArtworkKind::embedded, *expected.location};
    expected.genre = "Jazz";
    expected.composer = "Bill Evans";
    expected.year = 1959;
    expected.rating = 80;
    expected.ratingComputed = true;
    expected.playCount = 12;
    expected.lastPlayedDate = 1'700'000'000.0;
    expected.addedDate = 1'600'000'000.0;
    expected.sortTitle = "Blue";
    expected.volumeNormalizationEnergy = 1234;
    expected.skipCount = 2;
    expected.skipDate = 1'700'006'400.0;
    // Compares the whole item, so a field left at its default above must come out of the import at
    // its default too.
    EXPECT_EQ(db.item(0x4F3A2B1C0D9E8F70), expected);

    EXPECT_EQ(db.item(0xAB)->mediaKind, MediaKind::podcast);
    EXPECT_EQ(db.item(0x1111111111111111)->location, std::nullopt);
    EXPECT_TRUE(db.item(0x2222222222222222)->drmProtected);
    EXPECT_EQ(db.item(0x4444444444444444)->mediaKind, MediaKind::movie);
    // This id is larger than 2^63 - 1, so it also shows that the top bit survives storage.
    EXPECT_EQ(db.item(0xFEDCBA9876543210)->location, "/Users/me/Music/Other/song.FLAC");
}

TEST_F(Import, TheReaderSeesSongsSkipsAndUserPlaylistsOfTheExport) {
    LibraryXml::import(db, kFixture);
    const MusicLibrary library = loadMusicLibrary(db);

    std::vector<std::string> pids;
    for (const auto& [pid, t] : library.tracks) pids.push_back(pid);
    std::sort(pids.begin(), pids.end());
    // Of the seven tracks imported, two come out as songs and three as skipped with a reason; the
    // other two are in neither list.
    EXPECT_THAT(pids, ElementsAre("4F3A2B1C0D9E8F70", "FEDCBA9876543210"));
    EXPECT_THAT(library.skipped, ElementsAre(SkippedTrack{"In the Cloud", "not downloaded to this computer"},
                                             SkippedTrack{"Bought Long Ago", "copy-protected"},
                                             SkippedTrack{"Ogg Song", "unsupported format (.OGG)"}));
    std::vector<std::string> names;
    for (const LibraryPlaylist& p : library.playlists) names.push_back(p.displayName());
    // The order ignores case and reads digits as numbers: "alpha" precedes "Beta" although 'B' is
    // the smaller byte, and 2 precedes 10. Mix is placed by its folder path, not by its own name.
    EXPECT_THAT(names, ElementsAre("2020 › Party › Mix", "alpha", "Beta", "Top Rated", "Track 2", "Track 10"));
    // One song is in this list twice, and both entries must keep their places.
    EXPECT_EQ(library.playlists[0],
              (LibraryPlaylist{"A000000000000006", "Mix", {"2020", "Party"},
                               {"FEDCBA9876543210", "4F3A2B1C0D9E8F70", "FEDCBA9876543210"}, false}));
    EXPECT_TRUE(library.playlists[3].isSmart);
}

TEST_F(Import, FoldersTwelveDeepKeepTheTenInnermost) {
    std::string lists;
    // Folder n has the id 100 + n and names 99 + n, the folder before it, as its parent; folder 1
    // has no parent. The playlist added after the loop hangs from 112, the twelfth.
    for (int level = 1; level <= 12; ++level) {
        lists += "<dict><key>Name</key><string>F" + std::to_string(level) +
                 "</string><key>Playlist Persistent ID</key><string>" + pidString(100 + level) + "</string>";
        if (level > 1) lists += "<key>Parent Persistent ID</key><string>" + pidString(99 + level) + "</string>";
        lists += "<key>Folder</key><true/></dict>";
    }
    lists += "<dict><key>Name</key><string>Deep</string><key>Playlist Persistent ID</key><string>" + pidString(500) +
             "</string><key>Parent Persistent ID</key><string>" + pidString(112) + "</string></dict>";
    LibraryXml::importText(db, exportText("", lists), "deep.xml");
    const MusicLibrary library = loadMusicLibrary(db);
    // Thirteen entries go in and only Deep comes out, since folders are not playlists to the
    // reader. Its path runs from the outside in, so F1 and F2 are the two that drop out.
    ASSERT_EQ(library.playlists.size(), 1u);
    EXPECT_THAT(library.playlists[0].folderPath, ElementsAre("F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12"));
}

TEST_F(Import, ImportingAgainReplacesWhatTheLastImportBrought) {
    const std::string a = track(1, "00000000000000A1", "A", "file:///m/a.mp3");
    const std::string b = track(2, "00000000000000B2", "B", "file:///m/b.mp3");
    // Items name tracks by Track ID, here 2 and then 1, which the import has to turn into 0xB2 and
    // 0xA1.
    const std::string mix =
        "<dict><key>Name</key><string>Mix</string><key>Playlist Persistent ID</key><string>00000000000000C3</string>"
        "<key>Playlist Items</key><array><dict><key>Track ID</key><integer>2</integer></dict>"
        "<dict><key>Track ID</key><integer>1</integer></dict></array></dict>";
    LibraryXml::importText(db, exportText(a + b, mix), "first.xml");
    db.setStatistics(0xA1, ItemStatistics{3, std::nullopt, 0, std::nullopt, 0, false});

    // This export lacks B, yet its playlist still names Track ID 2. B is removed, and the entry
    // that now points nowhere falls out of the list.
    const ImportReport again = LibraryXml::importText(db, exportText(a, mix), "second.xml");
    EXPECT_EQ(again.removed, 1);
    EXPECT_EQ(db.itemCount(), 1);
    const auto lists = db.playlists();
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].items, (std::vector<std::uint64_t>{0xA1}));
    // The export is the library's own record: its counts replace ours.
    EXPECT_EQ(db.statistics(0xA1)->playCount, 0);
}

TEST_F(Import, AScanTakesOverImportedFilesWithTheirPersistentIds) {
    const fs::path music = tmp / "Music";
    test::makeAudioFile(music / "My Song.mp3", "mp3", {{"TITLE", "Tagged title"}});
    // The import must decode %20 back to a space, or the scan would meet the file under a path it
    // doesn't know and add a second item.
    const std::string url = "file://" + (music / "My%20Song.mp3").string();
    LibraryXml::importText(db, exportText(track(7, "0123456789ABCDEF", "Exported title", url), ""), "lib.xml");
    // The values are positional: 9 is the play count and 40 the rating. The file's tags hold
    // neither, so the scan has to leave them alone.
    db.setStatistics(0x0123456789ABCDEF, ItemStatistics{9, 1'000.0, 0, std::nullopt, 40, false});

    db.addRoot(music);
    const ScanReport report = LibraryScanner::scan(db);
    EXPECT_EQ(report.added, 0);
    EXPECT_EQ(report.updated, 1);
    ASSERT_EQ(db.itemCount(), 1);
    const LibraryItem item = *db.item(0x0123456789ABCDEF);
    EXPECT_EQ(item.title, "Tagged title");
    EXPECT_EQ(item.playCount, 9);
    EXPECT_EQ(item.rating, 40);
    // The first scan stored what it needs to recognise the file, so a second one finds nothing to
    // update.
    EXPECT_EQ(LibraryScanner::scan(db).unchanged, 1);
}

// An export's bytes that are no UTF-8 are mended in its texts; a location keeps the bytes
// its URL escapes, since they name the file.
TEST_F(Import, TextsThatAreNotUtf8AreMendedAndLocationsKeepTheirBytes) {
    const std::string list = "<dict><key>Name</key><string>Mix \xE9</string><key>Playlist Persistent ID</key>"
                             "<string>00000000000000C3</string></dict>";
    // E9 alone is an incomplete UTF-8 sequence and becomes the replacement character EF BF BD,
    // while the valid pair C3 A9 in the same title stays.
    LibraryXml::importText(db, exportText(track(1, "00000000000000A1", "Caf\xE9 \xC3\xA9", "file:///m/Caf%E9.mp3"), list),
                           "latin.xml");
    const std::optional<LibraryItem> item = db.item(0xA1);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->title, "Caf\xEF\xBF\xBD \xC3\xA9");
    EXPECT_EQ(item->location->native(), "/m/Caf\xE9.mp3");
    EXPECT_EQ(db.playlists().at(0).name, "Mix \xEF\xBF\xBD");
}

TEST_F(Import, BrokenOrForeignFilesAreClearErrorsThatChangeNothing) {
    // A good import comes first, so that a failing one has something it could damage.
    LibraryXml::import(db, kFixture);
    const auto itemsBefore = db.items();
    const auto playlistsBefore = db.playlists();

    const std::string full = test::fileBytes(kFixture);
    const fs::path truncated = tmp / "truncated.xml";
    // Half an export begins correctly and breaks later, so the error arises after parsing has
    // started.
    test::writeFile(truncated, full.substr(0, full.size() / 2));
    struct Case {
        fs::path file;
        std::string message;
    };
    const fs::path html = tmp / "page.xml", noTracks = tmp / "empty.xml";
    test::writeFile(html, "<html><body>not a library</body></html>");
    test::writeFile(noTracks, "<plist><dict><key>Playlists</key><array/></dict></plist>");
    for (const Case& c : std::vector<Case>{{truncated, "isn't a well-formed Library.xml: "},
                                           {html, "isn't a Library.xml export (no property list)."},
                                           {noTracks, "isn't a Library.xml export (no Tracks)."},
                                           {tmp / "missing.xml", "Couldn't read "}}) {
        SCOPED_TRACE(c.file.string());
        try {
            LibraryXml::import(db, c.file);
            FAIL() << "imported a broken file";
        } catch (const LibraryImportError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.message));
            EXPECT_THAT(e.what(), HasSubstr(c.file.string()));
        }
    }
    // The loop has shown that this file throws; here the message must also end with the line
    // number.
    try {
        LibraryXml::import(db, truncated);
    } catch (const LibraryImportError& e) {
        EXPECT_THAT(e.what(), ::testing::MatchesRegex(".* at line [0-9]+\\."));
    }
    EXPECT_EQ(db.items(), itemsBefore);
    EXPECT_EQ(db.playlists(), playlistsBefore);
}

}  // namespace
}  // namespace zorbits
