#include "zorbits/library/scanner.h"

#include "audio_files.h"
#include "support/temp_dir.h"
#include "zorbits/core/error.h"
#include "zorbits/library/playlist_file.h"
#include "zorbits/library/reader.h"

#include <sqlite3.h>

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zorbits {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using test::makeAudioFile;
using test::Tags;
namespace fs = std::filesystem;

class Scanner : public ::testing::Test {
protected:
    test::TempDir tmp;
    fs::path music = tmp / "Music";
    LibraryDatabase db{tmp / "library.db"};
    ScanOptions options;

    void SetUp() override {
        fs::create_directories(music);
        db.addRoot(music);
        options.now = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
    }

    ScanReport scan() { return LibraryScanner::scan(db, options); }

    std::optional<LibraryItem> itemAt(const fs::path& file) {
        for (LibraryItem& item : db.items())
            if (item.location == file) return item;
        return std::nullopt;
    }

    // Copies of one song, enough for the scanner to write them in several batches.
    void makeManySongs(int count) {
        for (int i = 0; i < count; ++i)
            fs::copy_file(test::libraryFixture("tone.mp3"), music / ("song " + std::to_string(i) + ".mp3"));
    }

    std::int64_t pageCount() {
        sqlite3_stmt* s = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db.handle(), "PRAGMA page_count", -1, &s, nullptr), SQLITE_OK);
        EXPECT_EQ(sqlite3_step(s), SQLITE_ROW);
        const std::int64_t pages = sqlite3_column_int64(s, 0);
        sqlite3_finalize(s);
        return pages;
    }

    void limitPages(std::int64_t pages) {
        const std::string sql = "PRAGMA max_page_count = " + std::to_string(pages);
        ASSERT_EQ(sqlite3_exec(db.handle(), sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    }

    // What a whole scan after an interrupted one finds: every song once, the ones kept as
    // they were.
    void expectTheNextScanEndsTheJob(std::int64_t songs) {
        const std::int64_t kept = db.itemCount();
        EXPECT_LT(kept, songs);
        const ScanReport again = scan();
        EXPECT_EQ(again.unchanged, kept);
        EXPECT_EQ(again.added, songs - kept);
        EXPECT_EQ(db.itemCount(), songs);
    }

    std::map<fs::path, std::uint64_t> idsByFile() {
        std::map<fs::path, std::uint64_t> out;
        for (const LibraryItem& item : db.items()) out[*item.location] = item.persistentId;
        return out;
    }
};

TEST_F(Scanner, MapsTagsOfEachFormatToItemFields) {
    const Tags full = {{"TITLE", "Blue in Green"},
                       {"ARTIST", "Miles Davis"},
                       {"ALBUMARTIST", "Miles Davis Sextet"},
                       {"ALBUM", "Kind of Blue"},
                       {"TRACKNUMBER", "3/5"},
                       {"DISCNUMBER", "1/2"},
                       {"DATE", "1959-08-17"},
                       {"GENRE", "Jazz"},
                       {"COMPOSER", "Bill Evans"},
                       {"COMPILATION", "1"},
                       {"TITLESORT", "Blue"},
                       {"ARTISTSORT", "Davis, Miles"},
                       {"ALBUMARTISTSORT", "Davis Sextet"},
                       {"ALBUMSORT", "Kind"}};
    for (const char* format : {"mp3", "m4a", "flac", "ogg", "wav", "aiff"})
        makeAudioFile(music / (std::string("full.") + format), format, full);
    makeAudioFile(music / "Vorbis totals.flac", "flac", {{"TRACKNUMBER", "4"}, {"TRACKTOTAL", "9"}, {"DISCTOTAL", "3"}});
    makeAudioFile(music / "untitled.mp3", "mp3");

    const ScanReport report = scan();
    EXPECT_EQ(report.added, 8);
    EXPECT_THAT(report.problems, IsEmpty());

    for (const char* format : {"mp3", "m4a", "flac", "ogg", "wav", "aiff"}) {
        SCOPED_TRACE(format);
        const fs::path file = music / (std::string("full.") + format);
        auto item = itemAt(file);
        ASSERT_TRUE(item);
        EXPECT_NE(item->persistentId, 0u);
        EXPECT_EQ(item->mediaKind, MediaKind::song);
        EXPECT_EQ(item->title, "Blue in Green");
        EXPECT_EQ(item->artist, (LibraryItem::Artist{"Miles Davis", "Davis, Miles"}));
        EXPECT_EQ(item->album, (LibraryItem::Album{"Kind of Blue", "Miles Davis Sextet", "Kind", "Davis Sextet", 1, 2,
                                                   5, true}));
        EXPECT_EQ(item->trackNumber, 3);
        EXPECT_EQ(item->year, 1959);
        EXPECT_EQ(item->genre, "Jazz");
        EXPECT_EQ(item->composer, "Bill Evans");
        EXPECT_EQ(item->sortTitle, "Blue");
        EXPECT_GT(item->totalTime, 100);
        EXPECT_LT(item->totalTime, 1000);
        EXPECT_EQ(item->addedDate, 1'700'000'000.0);
        EXPECT_FALSE(item->drmProtected);
        EXPECT_EQ(item->playCount, 0);
    }
    auto totals = itemAt(music / "Vorbis totals.flac");
    EXPECT_EQ(totals->trackNumber, 4);
    EXPECT_EQ(totals->album.trackCount, 9);
    EXPECT_EQ(totals->album.discCount, 3);
    auto untitled = itemAt(music / "untitled.mp3");
    EXPECT_EQ(untitled->title, "untitled");
    EXPECT_EQ(untitled->artist, std::nullopt);
    EXPECT_EQ(untitled->album, LibraryItem::Album{});
}

TEST_F(Scanner, HugeTagTextsAreCutAndTheSongKept) {
    // 10 MB of three-byte characters in the title, written by TagLib at test time.
    std::string huge;
    while (huge.size() < 10'000'000) huge += "\xE2\x99\xAA";
    makeAudioFile(music / "huge.flac", "flac", {{"TITLE", huge}, {"ARTIST", "Ann"}, {"ALBUM", std::string(5000, 'a')}});
    const ScanReport report = scan();
    EXPECT_THAT(report.problems, IsEmpty());
    const auto item = itemAt(music / "huge.flac");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->title, huge.substr(0, 4095));  // 1365 whole characters
    EXPECT_EQ(item->album.title, std::string(4096, 'a'));
    EXPECT_EQ(item->artist->name, "Ann");
}

TEST_F(Scanner, EveryAudioFileIsAnItemAndTheReaderSortsThemOut) {
    makeAudioFile(music / "song.FLAC", "flac", {{"TITLE", "Upper flac"}});
    makeAudioFile(music / "song.OGG", "ogg", {{"TITLE", "Upper ogg"}});
    makeAudioFile(music / "bought.m4p", "m4a", {{"TITLE", "Bought"}});
    makeAudioFile(music / "episode.mp3", "mp3", {{"TITLE", "Episode"}, {"PODCAST", "1"}});
    makeAudioFile(music / "episode.m4a", "m4a", {{"TITLE", "Episode 2"}, {"PODCAST", "1"}});
    makeAudioFile(music / "book.m4b", "m4a", {{"TITLE", "Book"}});
    test::writeFile(music / "notes.txt", "not music");
    test::writeFile(music / ".hidden.mp3", "not looked at");

    EXPECT_THAT(scan().problems, IsEmpty());
    EXPECT_EQ(db.itemCount(), 6);
    EXPECT_TRUE(itemAt(music / "bought.m4p")->drmProtected);
    EXPECT_EQ(itemAt(music / "episode.mp3")->mediaKind, MediaKind::podcast);
    EXPECT_EQ(itemAt(music / "book.m4b")->mediaKind, MediaKind::audiobook);

    const MusicLibrary library = loadMusicLibrary(db);
    ASSERT_EQ(library.tracks.size(), 1u);
    EXPECT_EQ(library.tracks.begin()->second.title, "Upper flac");
    EXPECT_THAT(library.skipped, ElementsAre(SkippedTrack{"Bought", "copy-protected"},
                                             SkippedTrack{"Upper ogg", "unsupported format (.OGG)"}));
}

TEST_F(Scanner, ArtworkIsTheEmbeddedPictureElseACoverBesideTheFile) {
    makeAudioFile(music / "A" / "embedded.mp3", "mp3", {}, /*picture=*/true);
    makeAudioFile(music / "A" / "plain.flac", "flac");
    makeAudioFile(music / "A" / "pictured.m4a", "m4a", {}, true);
    makeAudioFile(music / "A" / "pictured.flac", "flac", {}, true);
    fs::copy_file(test::libraryFixture("cover.jpg"), music / "A" / "Folder.PNG");
    fs::copy_file(test::libraryFixture("cover.jpg"), music / "A" / "COVER.jpg");
    makeAudioFile(music / "B" / "bare.mp3", "mp3");
    scan();

    EXPECT_EQ(itemAt(music / "A" / "embedded.mp3")->artwork,
              (ArtworkLocation{ArtworkKind::embedded, music / "A" / "embedded.mp3"}));
    EXPECT_EQ(itemAt(music / "A" / "pictured.m4a")->artwork->kind, ArtworkKind::embedded);
    EXPECT_EQ(itemAt(music / "A" / "pictured.flac")->artwork->kind, ArtworkKind::embedded);
    EXPECT_EQ(itemAt(music / "A" / "plain.flac")->artwork, (ArtworkLocation{ArtworkKind::file, music / "A" / "COVER.jpg"}));
    const auto bare = itemAt(music / "B" / "bare.mp3");
    EXPECT_EQ(bare->artwork, std::nullopt);
    EXPECT_EQ(db.artworkLocation(bare->persistentId), std::nullopt);

    // A cover that comes or goes beside unchanged files is seen by the next scan.
    fs::copy_file(test::libraryFixture("cover.jpg"), music / "B" / "front.jpeg");
    fs::remove(music / "A" / "COVER.jpg");
    EXPECT_EQ(scan().unchanged, 5);
    EXPECT_EQ(db.artworkLocation(bare->persistentId), (ArtworkLocation{ArtworkKind::file, music / "B" / "front.jpeg"}));
    EXPECT_EQ(itemAt(music / "A" / "plain.flac")->artwork, (ArtworkLocation{ArtworkKind::file, music / "A" / "Folder.PNG"}));
}

TEST_F(Scanner, RescansOpenOnlyChangedFilesAndKeepPersistentIdsAndHistory) {
    makeAudioFile(music / "a.mp3", "mp3", {{"TITLE", "A"}});
    makeAudioFile(music / "b.flac", "flac", {{"TITLE", "B"}});
    makeAudioFile(music / "c.m4a", "m4a", {{"TITLE", "C"}});
    scan();
    const auto ids = idsByFile();
    const std::uint64_t a = ids.at(music / "a.mp3"), b = ids.at(music / "b.flac");
    db.setStatistics(b, ItemStatistics{5, 1'700'000'100.0, 1, 1'700'000'200.0, 80, false});

    // Same size and time: never opened, so even garbage inside goes unnoticed.
    const auto stamp = fs::last_write_time(music / "a.mp3");
    const auto size = fs::file_size(music / "a.mp3");
    test::writeFile(music / "a.mp3", std::string(size, 'x'));
    fs::last_write_time(music / "a.mp3", stamp);
    // Retagged: read again under its old persistent ID, plays and rating kept.
    makeAudioFile(music / "b.flac", "flac", {{"TITLE", "B2"}});
    fs::last_write_time(music / "b.flac", stamp + std::chrono::seconds(5));
    fs::remove(music / "c.m4a");
    makeAudioFile(music / "d.mp3", "mp3", {{"TITLE", "D"}});

    options.now += std::chrono::hours(24);
    const ScanReport report = scan();
    EXPECT_EQ(report.unchanged, 1);
    EXPECT_EQ(report.updated, 1);
    EXPECT_EQ(report.added, 1);
    EXPECT_EQ(report.removed, 1);
    EXPECT_THAT(report.problems, IsEmpty());

    const auto after = idsByFile();
    EXPECT_EQ(after.at(music / "a.mp3"), a);
    EXPECT_EQ(after.at(music / "b.flac"), b);
    EXPECT_FALSE(after.contains(music / "c.m4a"));
    EXPECT_EQ(db.item(a)->title, "A");
    const LibraryItem retagged = *db.item(b);
    EXPECT_EQ(retagged.title, "B2");
    EXPECT_EQ(db.statistics(b), (ItemStatistics{5, 1'700'000'100.0, 1, 1'700'000'200.0, 80, false}));
    EXPECT_EQ(retagged.addedDate, 1'700'000'000.0);
    EXPECT_EQ(itemAt(music / "d.mp3")->addedDate, 1'700'000'000.0 + 86'400);
    // New items go to the end of the library order.
    EXPECT_EQ(db.items().back().title, "D");
}

TEST_F(Scanner, CorruptFilesAreReportedAndSkippedAndAGoodItemSurvivesItsFileGoingBad) {
    makeAudioFile(music / "good.mp3", "mp3", {{"TITLE", "Good"}});
    makeAudioFile(music / "later bad.flac", "flac", {{"TITLE", "Was fine"}});
    scan();
    const std::string tone = test::fileBytes(test::libraryFixture("tone.flac"));
    test::writeFile(music / "noise.mp3", std::string(4000, '\x5a'));
    test::writeFile(music / "truncated.flac", tone.substr(0, 200));
    test::writeFile(music / "empty.m4a", "");
    test::writeFile(music / "later bad.flac", "fLaC broken now");

    const ScanReport report = scan();
    EXPECT_THAT(report.problems,
                UnorderedElementsAre(ScanProblem{music / "noise.mp3", "not a readable audio file"},
                                     ScanProblem{music / "truncated.flac", "not a readable audio file"},
                                     ScanProblem{music / "empty.m4a", "not a readable audio file"},
                                     ScanProblem{music / "later bad.flac", "not a readable audio file"}));
    EXPECT_EQ(report.added, 0);
    EXPECT_EQ(report.removed, 0);
    EXPECT_EQ(itemAt(music / "later bad.flac")->title, "Was fine");
    EXPECT_EQ(db.itemCount(), 2);
    // Mended, it is read again.
    makeAudioFile(music / "later bad.flac", "flac", {{"TITLE", "Fine again"}});
    EXPECT_THAT(scan().problems.size(), 3u);
    EXPECT_EQ(itemAt(music / "later bad.flac")->title, "Fine again");
}

// An unmounted drive or a share that is down must not read as every song deleted: the
// items stay (their files are then missing), and the report says so.
TEST_F(Scanner, AMissingOrEmptiedRootKeepsItsItemsAndSaysSo) {
    const fs::path drive = tmp / "Drive";
    db.addRoot(drive);
    makeAudioFile(drive / "x.mp3", "mp3", {{"TITLE", "On the drive"}});
    test::writeFile(drive / "list.m3u", "x.mp3\n");
    makeAudioFile(music / "y.mp3", "mp3", {{"TITLE", "Local"}});
    scan();
    const auto before = idsByFile();
    ASSERT_EQ(before.size(), 2u);
    const MusicLibrary first = loadMusicLibrary(db);

    fs::remove_all(drive);
    ScanReport report = scan();
    EXPECT_THAT(report.unavailable, ElementsAre(drive));
    EXPECT_EQ(report.removed, 0);
    ASSERT_EQ(report.problems.size(), 1u);
    EXPECT_EQ(report.problems[0].file, drive);
    EXPECT_THAT(report.problems[0].message, ::testing::HasSubstr("couldn't read this music folder"));
    EXPECT_EQ(idsByFile(), before);
    EXPECT_EQ(loadMusicLibrary(db), first);  // tracks and the drive's playlist as they were

    fs::create_directories(drive);  // a mount point left empty
    report = scan();
    EXPECT_THAT(report.unavailable, ElementsAre(drive));
    EXPECT_EQ(idsByFile(), before);

    makeAudioFile(drive / "x.mp3", "mp3", {{"TITLE", "On the drive"}});  // back again
    report = scan();
    EXPECT_THAT(report.unavailable, IsEmpty());
    EXPECT_EQ(idsByFile(), before);
}

TEST_F(Scanner, AnUnmountedDriveInsideAnotherMusicFolderKeepsItsItems) {
    const fs::path drive = music / "Drive";
    makeAudioFile(drive / "x.mp3", "mp3");
    db.addRoot(drive);
    scan();
    const auto before = idsByFile();
    fs::remove(drive / "x.mp3");  // an empty mount point
    const ScanReport report = scan();
    EXPECT_THAT(report.unavailable, ElementsAre(drive));
    EXPECT_EQ(idsByFile(), before);
}

TEST_F(Scanner, ALinkIntoAMissingDriveKeepsItsItem) {
    const fs::path drive = tmp / "Drive";
    makeAudioFile(drive / "far.mp3", "mp3", {{"TITLE", "Far away"}});
    fs::create_symlink(drive / "far.mp3", music / "far.mp3");
    scan();
    const auto before = idsByFile();
    ASSERT_EQ(before.size(), 1u);

    fs::remove_all(drive);
    const ScanReport report = scan();
    EXPECT_EQ(report.removed, 0);
    EXPECT_THAT(report.problems,
                ElementsAre(ScanProblem{music / "far.mp3", "couldn't read this file: No such file or directory"}));
    EXPECT_EQ(idsByFile(), before);
}

TEST_F(Scanner, PlaylistFilesBecomePlaylistsWithTheirFoldersAndKeepTheirIds) {
    makeAudioFile(music / "Artist" / "one.mp3", "mp3", {{"TITLE", "One"}});
    makeAudioFile(music / "Artist" / "two words.flac", "flac", {{"TITLE", "Two"}});
    makeAudioFile(music / "Artist" / "episode.mp3", "mp3", {{"TITLE", "Episode"}, {"PODCAST", "1"}});
    test::writeFile(music / "Lists" / "Road Trip.m3u8",
                    "\xEF\xBB\xBF#EXTM3U\r\n#EXTINF:1,One\r\n../Artist/one.mp3\r\n" +
                        ("file://" + (music / "Artist" / "two%20words.flac").string()) + "\r\n" +
                        (music / "Artist" / "one.mp3").string() + "\r\nmissing.mp3\r\nhttp://radio/stream\r\n" +
                        "../Artist/episode.mp3\r\n");
    // Three folders deep, and twelve.
    test::writeFile(music / "2020" / "Party" / "Late" / "Mix.m3u", "../../../Artist/two words.flac\n");
    fs::path deep = music;
    for (int level = 1; level <= 12; ++level) deep /= "F" + std::to_string(level);
    test::writeFile(deep / "Deep.m3u", "");
    for (const char* name : {"Track 10", "Track 2", "alpha", "Beta"}) test::writeFile(music / (std::string(name) + ".m3u"), "");

    const ScanReport report = scan();
    EXPECT_EQ(report.playlists, 7);
    EXPECT_THAT(report.problems, IsEmpty());
    const auto ids = idsByFile();
    const std::string one = pidString(ids.at(music / "Artist" / "one.mp3"));
    const std::string two = pidString(ids.at(music / "Artist" / "two words.flac"));

    MusicLibrary library = loadMusicLibrary(db);
    std::vector<std::string> names;
    for (const LibraryPlaylist& p : library.playlists) names.push_back(p.displayName());
    EXPECT_THAT(names, ElementsAre("2020 › Party › Late › Mix", "alpha", "Beta",
                                   "F3 › F4 › F5 › F6 › F7 › F8 › F9 › F10 › F11 › F12 › Deep", "Lists › Road Trip",
                                   "Track 2", "Track 10"));
    EXPECT_THAT(library.playlists[4].trackPids, ElementsAre(one, two, one));
    EXPECT_THAT(library.playlists[0].trackPids, ElementsAre(two));
    EXPECT_FALSE(library.playlists[4].isSmart);

    // Rescanned: the same persistent IDs; a removed file takes its playlist and folder along.
    const auto firstPlaylists = db.playlists();
    fs::remove(music / "2020" / "Party" / "Late" / "Mix.m3u");
    scan();
    const MusicLibrary again = loadMusicLibrary(db);
    ASSERT_EQ(again.playlists.size(), 6u);
    EXPECT_EQ(again.playlists[3], library.playlists[4]);
    for (const PlaylistRecord& p : db.playlists()) EXPECT_NE(p.name, "Party");
    EXPECT_EQ(db.playlists().front(), firstPlaylists.front());
}

// On Linux a file's name is bytes. One that is not UTF-8 gives its texts (an untitled
// song's title, a playlist's and a folder's name) as Latin-1, while the file itself is
// still found, read again only when it changes, and named by playlists in either form.
TEST_F(Scanner, NamesThatAreNotUtf8BecomeLatin1TextsAndTheirFilesAreStillFound) {
    const fs::path song = music / "Caf\xE9.mp3";
    makeAudioFile(song, "mp3");
    makeAudioFile(music / "Sp\xC3\xA4t.mp3", "mp3");  // UTF-8 already
    // A playlist of Latin-1 text in a folder of a Latin-1 name: its line is the name's bytes.
    test::writeFile(music / "F\xFCr" / "Mix \xE9t\xE9.m3u", "../Caf\xE9.mp3\n../Sp\xE4t.mp3\n");
    // A UTF-8 playlist naming it by URL, with the name's byte escaped.
    test::writeFile(music / "url.m3u8", "file://" + (music / "Caf%E9.mp3").string() + "\n");

    ScanReport report = scan();
    EXPECT_EQ(report.added, 2);
    EXPECT_THAT(report.problems, IsEmpty());
    EXPECT_THAT(report.missingEntries, IsEmpty());
    const auto item = itemAt(song);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->title, "Caf\xC3\xA9");
    EXPECT_EQ(item->location->native(), song.native());
    EXPECT_EQ(itemAt(music / "Sp\xC3\xA4t.mp3")->title, "Sp\xC3\xA4t");

    const MusicLibrary library = loadMusicLibrary(db);
    const std::string pid = pidString(item->persistentId);
    ASSERT_TRUE(library.tracks.contains(pid));
    EXPECT_EQ(library.tracks.at(pid).fileURL, song.native());
    std::vector<std::string> names;
    for (const LibraryPlaylist& p : library.playlists) names.push_back(p.displayName());
    EXPECT_THAT(names, ElementsAre("F\xC3\xBCr \xE2\x80\xBA Mix \xC3\xA9t\xC3\xA9", "url"));
    const std::string spaet = pidString(itemAt(music / "Sp\xC3\xA4t.mp3")->persistentId);
    EXPECT_THAT(library.playlists[0].trackPids, ElementsAre(pid, spaet));
    EXPECT_THAT(library.playlists[1].trackPids, ElementsAre(pid));

    // The stored path is the same bytes: nothing is read again.
    report = scan();
    EXPECT_EQ(report.unchanged, 2);
    EXPECT_EQ(report.added + report.updated + report.removed, 0);
    EXPECT_EQ(idsByFile().at(song), item->persistentId);
}

// A tag's bytes that are no UTF-8 never reach the library as such: TagLib drops such a
// value (then an untitled song is named for its file) or gives it mended.
TEST_F(Scanner, BrokenTagTextsNeverReachTheLibrary) {
    // One ID3v2 title frame, written by hand: version, then the frame's encoding and bytes.
    const auto tagged = [&](const fs::path& file, char version, const std::string& frame) {
        const auto size = [&](std::size_t n, bool syncsafe) {
            std::string out(4, '\0');
            for (int i = 3; i >= 0; --i, n >>= syncsafe ? 7 : 8) out[i] = static_cast<char>(n & (syncsafe ? 0x7F : 0xFF));
            return out;
        };
        const std::string body = "TIT2" + size(frame.size(), version == 4) + std::string(2, '\0') + frame;
        std::string tone = test::fileBytes(test::libraryFixture("tone.mp3"));
        if (tone.rfind("ID3", 0) == 0) {
            std::size_t old = 0;
            for (int i = 6; i < 10; ++i) old = (old << 7) | (static_cast<unsigned char>(tone[i]) & 0x7F);
            tone.erase(0, 10 + old);
        }
        test::writeFile(file, "ID3" + std::string(1, version) + std::string(2, '\0') + size(body.size(), true) + body +
                                  tone);
    };
    const struct {
        const char* file;
        char version;
        std::string frame;
        std::string title;
    } cases[] = {
        {"latin1.mp3", 3, std::string("\0Caf\xE9", 5), "Caf\xC3\xA9"},
        {"utf8 of latin1.mp3", 4, "\x03" "Caf\xE9 au lait", "utf8 of latin1"},
        {"utf8 cut short.mp3", 4, "\x03" "ab\xE2\x82", "utf8 cut short"},
        {"lone surrogate.mp3", 3, std::string("\x01\xFF\xFE" "a\0\x00\xD8" "b\0", 9), "lone surrogate"},
        {"utf8 ok.mp3", 4, "\x03" "Caf\xC3\xA9 \xF0\x9F\x8E\xB5", "Caf\xC3\xA9 \xF0\x9F\x8E\xB5"},
    };
    for (const auto& c : cases) tagged(music / c.file, c.version, c.frame);
    const ScanReport report = scan();
    EXPECT_EQ(report.added, 5);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto item = itemAt(music / c.file);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->title, c.title);
    }
}

// Files that can't be read stay listed, with why, until they are read or gone, not only
// in the scan's report; a music folder that is not there keeps its list as it keeps its songs.
TEST_F(Scanner, UnreadableFilesAreKeptWithTheirReasonUntilReadOrGone) {
    makeAudioFile(music / "good.mp3", "mp3");
    test::writeFile(music / "noise.mp3", std::string(4000, '\x5a'));
    test::writeFile(music / "Sub" / "empty.m4a", "");
    test::writeFile(music / "huge.m3u", "");
    fs::resize_file(music / "huge.m3u", 17u << 20);  // sparse
    fs::create_symlink(tmp / "gone.flac", music / "dangling.flac");
    const fs::path drive = tmp / "Drive";
    makeAudioFile(drive / "ok.mp3", "mp3");
    test::writeFile(drive / "bad.flac", "fLaC no more");
    db.addRoot(drive);

    const std::vector<UnreadableFile> expected = {
        {drive / "bad.flac", "not a readable audio file"},
        {music / "Sub" / "empty.m4a", "not a readable audio file"},
        {music / "dangling.flac", "couldn't read this file: No such file or directory"},
        {music / "huge.m3u", "playlist file too large (17.8 MB; at most 16.8 MB is read): left out"},
        {music / "noise.mp3", "not a readable audio file"},
    };
    ScanReport report = scan();
    EXPECT_EQ(report.problems.size(), 5u);
    EXPECT_EQ(db.unreadableFiles(), expected);
    EXPECT_EQ(db.itemCount(), 2);
    scan();  // tried again, and listed the same
    EXPECT_EQ(db.unreadableFiles(), expected);
    EXPECT_EQ(LibraryDatabase(db.path(), LibraryDatabase::Mode::readOnly).unreadableFiles(), expected);

    // The drive is unplugged: its list stays. The noise is mended, the empty file removed.
    fs::remove_all(drive);
    makeAudioFile(music / "noise.mp3", "mp3");
    fs::remove(music / "Sub" / "empty.m4a");
    fs::remove(music / "huge.m3u");
    report = scan();
    EXPECT_THAT(report.unavailable, ElementsAre(drive));
    EXPECT_EQ(db.unreadableFiles(), (std::vector<UnreadableFile>{expected[0], expected[2]}));
    EXPECT_EQ(db.itemCount(), 3);

    // A folder that is no longer a music folder takes its list along.
    db.removeRoot(drive);
    EXPECT_EQ(db.unreadableFiles(), (std::vector<UnreadableFile>{expected[2]}));
    fs::remove(music / "dangling.flac");
    scan();
    EXPECT_THAT(db.unreadableFiles(), IsEmpty());
}

// Bytes this process has read so far (by any thread, from files and the database alike).
std::int64_t bytesRead() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::int64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    ADD_FAILURE() << "no rchar in /proc/self/io";
    return 0;
}

// A large file that holds no audio (1 GB of zeros, sparse, taken for MPEG by its name) is
// read no further than tags can take, and not read at all again while its size and time
// stay; changed, it is read again.
TEST_F(Scanner, AFileThatHoldsNoAudioIsReadBoundedAndNotAgainWhileUnchanged) {
    makeAudioFile(music / "good.mp3", "mp3");
    test::writeFile(music / "zeros.mp3", "");
    fs::resize_file(music / "zeros.mp3", std::uintmax_t{1} << 30);
    const std::vector<ScanProblem> problem = {{music / "zeros.mp3", "not a readable audio file"}};

    std::int64_t before = bytesRead();
    ScanReport report = scan();
    EXPECT_LT(bytesRead() - before, 64 << 20);
    EXPECT_EQ(report.problems, problem);
    EXPECT_EQ(report.added, 1);

    before = bytesRead();
    report = scan();
    EXPECT_LT(bytesRead() - before, 1 << 20);  // the database's pages, no more
    EXPECT_EQ(report.problems, problem);
    EXPECT_EQ(db.unreadableFiles(), (std::vector<UnreadableFile>{{music / "zeros.mp3", "not a readable audio file"}}));

    fs::remove(music / "zeros.mp3");
    fs::copy_file(test::libraryFixture("tone.mp3"), music / "zeros.mp3");
    report = scan();
    EXPECT_THAT(report.problems, IsEmpty());
    EXPECT_EQ(report.added, 1);
    EXPECT_THAT(db.unreadableFiles(), IsEmpty());
}

// A playlist line that names no song is said at the scan, with its playlist and line.
TEST_F(Scanner, PlaylistLinesThatNameNoSongAreReported) {
    makeAudioFile(music / "one.mp3", "mp3");
    test::writeFile(music / "notes.txt", "not a song");
    makeAudioFile(tmp / "Elsewhere" / "far.mp3", "mp3");
    test::writeFile(music / "Lists" / "Mix.m3u8",
                    "#EXTM3U\n../one.mp3\n\n../gone.mp3\nhttp://radio/stream\n../notes.txt\r\n" +
                        (tmp / "Elsewhere" / "far.mp3").string() + "\n");
    test::writeFile(music / "Old.m3u", "Caf\xE9.mp3\n");

    const ScanReport report = scan();
    EXPECT_THAT(report.problems, IsEmpty());
    EXPECT_THAT(report.missingEntries,
                ElementsAre(MissingPlaylistEntry{music / "Old.m3u", 1, "Caf\xC3\xA9.mp3", "no such file"},
                            MissingPlaylistEntry{music / "Lists" / "Mix.m3u8", 4, "../gone.mp3", "no such file"},
                            MissingPlaylistEntry{music / "Lists" / "Mix.m3u8", 6, "../notes.txt", "not in the library"},
                            MissingPlaylistEntry{music / "Lists" / "Mix.m3u8", 7, (tmp / "Elsewhere" / "far.mp3").string(),
                                                 "not in the library"}));
    const MusicLibrary library = loadMusicLibrary(db);
    ASSERT_EQ(library.playlists.size(), 2u);
    EXPECT_EQ(library.playlists[0].trackPids.size(), 1u);  // the song that is there
}

// However many lines of a playlist name no song, the report holds a count and the first
// few; a playlist too large to read is left out of the library (not kept as an empty one),
// and says so, read before or not.
TEST_F(Scanner, MissingLinesAreCountedAndAPlaylistTooLargeToReadIsLeftOut) {
    makeAudioFile(music / "one.mp3", "mp3");
    std::string lines = "one.mp3\n";
    for (int i = 0; i < 3000; ++i) lines += "gone " + std::to_string(i) + ".mp3\n";
    test::writeFile(music / "Gone.m3u8", lines);
    test::writeFile(music / "Short.m3u8", "gone.mp3\n");
    test::writeFile(music / "Grows.m3u8", "one.mp3\n");

    ScanReport report = scan();
    ASSERT_EQ(report.missingEntries.size(), ScanReport::kMissingEntriesKept + 1);
    EXPECT_EQ(report.missingEntries[0], (MissingPlaylistEntry{music / "Gone.m3u8", 2, "gone 0.mp3", "no such file"}));
    EXPECT_EQ(report.missingEntries[ScanReport::kMissingEntriesKept - 1].line, ScanReport::kMissingEntriesKept + 1);
    EXPECT_EQ(report.missingEntries.back(), (MissingPlaylistEntry{music / "Short.m3u8", 1, "gone.mp3", "no such file"}));
    EXPECT_THAT(report.missingCounts, ElementsAre(MissingPlaylistLines{music / "Gone.m3u8", 3000},
                                                  MissingPlaylistLines{music / "Short.m3u8", 1}));
    EXPECT_EQ(loadMusicLibrary(db).playlists.size(), 3u);

    // Past the cap: one that was read before and one never seen, 1 GB (sparse) and read not at all.
    fs::resize_file(music / "Grows.m3u8", kMaxPlaylistFileBytes + 1);
    test::writeFile(music / "Huge.m3u", "");
    fs::resize_file(music / "Huge.m3u", std::uintmax_t{1} << 30);
    report = scan();
    const std::string why = "playlist file too large (16.8 MB; at most 16.8 MB is read): left out";
    EXPECT_THAT(report.problems, UnorderedElementsAre(ScanProblem{music / "Grows.m3u8", why},
                                                      ScanProblem{music / "Huge.m3u",
                                                                  "playlist file too large (1.07 GB; at most 16.8 MB is read): left out"}));
    EXPECT_EQ(report.playlists, 2);
    std::vector<std::string> names;
    for (const LibraryPlaylist& p : loadMusicLibrary(db).playlists) names.push_back(p.name);
    EXPECT_THAT(names, UnorderedElementsAre("Gone", "Short"));
}

TEST_F(Scanner, ADatabaseWithoutRootsStoresTheDefaultFolderWhenItExists) {
    LibraryDatabase fresh(tmp / "fresh.db");
    options.defaultFolder = tmp / "Not Mounted";
    EXPECT_EQ(LibraryScanner::scan(fresh, options), ScanReport{});
    EXPECT_THAT(fresh.roots(), IsEmpty());  // not kept for good

    makeAudioFile(music / "a.mp3", "mp3");
    options.defaultFolder = music;
    EXPECT_EQ(LibraryScanner::scan(fresh, options).added, 1);
    EXPECT_THAT(fresh.roots(), ElementsAre(music));

    auto env = [](std::map<std::string, std::string> vars) {
        return [vars](const char* name) -> const char* {
            auto it = vars.find(name);
            return it == vars.end() ? nullptr : it->second.c_str();
        };
    };
    EXPECT_EQ(LibraryScanner::defaultMusicFolder(env({{"XDG_MUSIC_DIR", "/srv/music"}, {"HOME", "/home/u"}})),
              "/srv/music");
    EXPECT_EQ(LibraryScanner::defaultMusicFolder(env({{"HOME", "/home/u"}})), "/home/u/Music");
}

TEST_F(Scanner, ProgressCountsTheSongsFoundAndReadAndEndsWithTheTotals) {
    makeAudioFile(music / "A" / "a1.mp3", "mp3");
    makeAudioFile(music / "A" / "a2.flac", "flac");
    makeAudioFile(music / "B" / "b1.m4a", "m4a");
    test::writeFile(music / "B" / "notes.txt", "not a song");
    std::vector<ScanProgress> seen;
    options.progress = [&](const ScanProgress& p) { seen.push_back(p); };
    const auto countsNeverGoBack = [&] {
        for (std::size_t i = 1; i < seen.size(); ++i)
            if (seen[i].files < seen[i - 1].files || seen[i].read < seen[i - 1].read) return false;
        return true;
    };

    scan();
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(countsNeverGoBack());
    EXPECT_EQ(seen.back(), (ScanProgress{3, 3}));

    // A rescan finds every song again but reads only the changed one.
    seen.clear();
    makeAudioFile(music / "B" / "b1.m4a", "m4a", {{"TITLE", "Retagged"}});
    fs::last_write_time(music / "B" / "b1.m4a", fs::last_write_time(music / "B" / "b1.m4a") + std::chrono::seconds(5));
    scan();
    EXPECT_TRUE(countsNeverGoBack());
    EXPECT_EQ(seen.back(), (ScanProgress{3, 1}));
}

// Songs read on several threads at once are stored in the order of the walk (the library's
// order), whichever thread read which.
TEST_F(Scanner, SongsReadOnManyThreadsAreStoredInTheOrderOfTheWalk) {
    makeManySongs(2500);
    options.threads = 8;
    EXPECT_EQ(scan().added, 2500);
    std::vector<std::string> names;
    for (const LibraryItem& item : db.items()) names.push_back(item.location->filename().string());
    std::vector<std::string> walked = names;
    std::sort(walked.begin(), walked.end());
    EXPECT_EQ(names, walked);
}

TEST_F(Scanner, AStopRequestEndsTheScanWithCancelled) {
    makeAudioFile(music / "a.mp3", "mp3");
    std::stop_source stop;
    stop.request_stop();
    options.stop = stop.get_token();
    EXPECT_THROW(scan(), Cancelled);
    EXPECT_EQ(db.itemCount(), 0);
}

TEST_F(Scanner, AStopRequestPartWayKeepsWhatWasWrittenAndTheNextScanReadsTheRest) {
    // More songs than the batches that may be out at once (four of a thousand) and the stop
    // together can hold: with a slow writer, four thousand were all read before the first
    // thousand was written, and the stop found nothing left to leave out.
    constexpr int songs = 7000;
    makeManySongs(songs);
    std::stop_source stop;
    options.stop = stop.get_token();
    // Counts are told a tenth of a second apart: the stop comes well after the first batch
    // (on one reading thread, which takes that long; on many, all could be read in between).
    options.threads = 1;
    options.progress = [&](const ScanProgress& p) {
        if (p.read >= 1500) stop.request_stop();
    };
    EXPECT_THROW(scan(), Cancelled);
    EXPECT_GT(db.itemCount(), 0);
    options = ScanOptions{};
    expectTheNextScanEndsTheJob(songs);
}

TEST_F(Scanner, ADatabaseThatFillsUpPartWayFailsTheScanAndKeepsWhatWasWritten) {
    constexpr int songs = 2500;
    makeManySongs(songs);
    limitPages(pageCount() + 100);  // room for some of them
    EXPECT_THROW(scan(), LibraryDatabaseError);
    limitPages(1'000'000);
    expectTheNextScanEndsTheJob(songs);
}

}  // namespace
}  // namespace zorbits
