// The live library's read against real database files and music folders: what it scans
// and what it leaves alone (an imported library without music folders, a library that
// does not exist yet), and a scan that cannot write.
#include "zorbits/library/live_library.h"

#include "audio_files.h"
#include "support/temp_dir.h"
#include "zorbits/core/error.h"
#include "zorbits/library/import.h"
#include "zorbits/library/music_folders.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <map>

namespace zorbits {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
namespace fs = std::filesystem;

class LiveLibraryTest : public ::testing::Test {
protected:
    test::TempDir tmp;
    fs::path library = tmp / "library.db";
    fs::path music = tmp / "Music";
    ScanOptions options = [this] {
        ScanOptions o;
        o.defaultFolder = music;
        return o;
    }();
};

TEST_F(LiveLibraryTest, AnImportedLibraryWithoutMusicFoldersIsOnlyRead) {
    {
        LibraryDatabase db(library);
        LibraryXml::import(db, test::libraryFixture("Library.xml"));
    }
    test::makeAudioFile(music / "a.mp3", "mp3");  // the default folder is there, and not taken
    const MusicLibrary before = loadMusicLibrary(LibraryDatabase(library, LibraryDatabase::Mode::readOnly));

    const LiveLibrary live = scanAndLoadMusicLibrary(library, LibraryScan::scan, options);
    EXPECT_FALSE(live.scan);
    EXPECT_FALSE(live.scanError);
    EXPECT_EQ(live.library, before);
    EXPECT_THAT(LibraryDatabase(library, LibraryDatabase::Mode::readOnly).roots(), IsEmpty());
}

TEST_F(LiveLibraryTest, ANewLibraryStartsWithTheDefaultFolderOnlyWhenItExists) {
    EXPECT_FALSE(scanMusicFolders(library, options));
    EXPECT_THROW(scanAndLoadMusicLibrary(library, LibraryScan::scan, options), LibraryDatabaseError);
    EXPECT_FALSE(fs::exists(library));

    test::makeAudioFile(music / "a.mp3", "mp3", {{"TITLE", "A"}});
    const LiveLibrary live = scanAndLoadMusicLibrary(library, LibraryScan::scan, options);
    ASSERT_TRUE(live.scan);
    EXPECT_EQ(live.scan->added, 1);
    EXPECT_EQ(live.library.tracks.size(), 1u);
    EXPECT_THAT(LibraryDatabase(library, LibraryDatabase::Mode::readOnly).roots(), ElementsAre(music));
}

TEST_F(LiveLibraryTest, SkippingTheScanReadsTheLibraryAsLastScanned) {
    test::makeAudioFile(music / "a.mp3", "mp3");
    ASSERT_TRUE(scanMusicFolders(library, options));
    test::makeAudioFile(music / "b.mp3", "mp3");
    fs::remove(music / "a.mp3");

    const LiveLibrary stale = scanAndLoadMusicLibrary(library, LibraryScan::skip, options);
    EXPECT_FALSE(stale.scan);
    ASSERT_EQ(stale.library.tracks.size(), 1u);
    EXPECT_EQ(stale.library.tracks.begin()->second.fileURL, (music / "a.mp3").string());

    const LiveLibrary live = scanAndLoadMusicLibrary(library, LibraryScan::scan, options);
    ASSERT_EQ(live.library.tracks.size(), 1u);
    EXPECT_EQ(live.library.tracks.begin()->second.fileURL, (music / "b.mp3").string());
}

// What a sync's read carries of each file (LibraryTrack::scannedFile), by file name.
std::map<std::string, std::optional<FileInfo>> scannedFiles(const MusicLibrary& library) {
    std::map<std::string, std::optional<FileInfo>> out;
    for (const auto& [pid, track] : library.tracks) out[fs::path(track.fileURL).filename().string()] = track.scannedFile;
    return out;
}

TEST_F(LiveLibraryTest, ASyncsReadCarriesWhatTheScanMeasuredButNothingForFilesItCouldNotCheck) {
    const fs::path away = tmp / "Away";
    test::makeAudioFile(music / "kept.mp3", "mp3");
    test::makeAudioFile(music / "damaged.mp3", "mp3");
    test::makeAudioFile(tmp / "target.mp3", "mp3");
    fs::create_symlink(tmp / "target.mp3", music / "link.mp3");
    test::makeAudioFile(away / "away.mp3", "mp3");
    {
        LibraryDatabase db(library);
        db.addRoot(music);
        db.addRoot(away);
    }
    ASSERT_TRUE(scanMusicFolders(library, options));
    // Each keeps its item with what was stored before: a file that no longer reads, a link
    // whose target went, and the songs of a music folder that is not there.
    std::ofstream(music / "damaged.mp3", std::ios::trunc) << "not audio any more";
    fs::remove(tmp / "target.mp3");
    fs::rename(away, tmp / "Unplugged");

    const LiveLibrary live =
        scanAndLoadMusicLibrary(library, LibraryScan::scan, options, Convertible::skip, ScannedFiles::keep);
    ASSERT_TRUE(live.scan);
    struct stat st{};
    ASSERT_EQ(::stat((music / "kept.mp3").c_str(), &st), 0);
    const std::map<std::string, std::optional<FileInfo>> expected = {
        {"kept.mp3", FileInfo{static_cast<std::int64_t>(st.st_size), st.st_mtim.tv_sec}},
        {"damaged.mp3", std::nullopt},
        {"link.mp3", std::nullopt},
        {"away.mp3", std::nullopt}};
    EXPECT_EQ(scannedFiles(live.library), expected);

    // Not asked for, or without the scan: nothing at all.
    for (const LiveLibrary& other :
         {scanAndLoadMusicLibrary(library, LibraryScan::scan, options),
          scanAndLoadMusicLibrary(library, LibraryScan::skip, options, Convertible::skip, ScannedFiles::keep)})
        for (const auto& [name, file] : scannedFiles(other.library)) EXPECT_FALSE(file) << name;
}

TEST_F(LiveLibraryTest, AScanThatCannotWriteLeavesTheReadAsTheDatabaseHeldIt) {
    test::makeAudioFile(music / "a.mp3", "mp3");
    ASSERT_TRUE(scanMusicFolders(library, options));
    test::makeAudioFile(music / "b.mp3", "mp3");
    // Another writer holds the database longer than a writer waits for it.
    LibraryDatabase other(library);
    other.transaction([&] {
        other.addRoot(tmp / "Elsewhere");
        const LiveLibrary live = scanAndLoadMusicLibrary(library, LibraryScan::scan, options);
        ASSERT_TRUE(live.scanError);
        EXPECT_THAT(*live.scanError, HasSubstr("library.db"));
        EXPECT_EQ(live.library.tracks.size(), 1u);
    });
}

TEST_F(LiveLibraryTest, AStopRequestEndsTheReadWithCancelled) {
    test::makeAudioFile(music / "a.mp3", "mp3");
    ASSERT_TRUE(scanMusicFolders(library, options));
    std::stop_source stop;
    stop.request_stop();
    options.stop = stop.get_token();
    EXPECT_THROW(scanAndLoadMusicLibrary(library, LibraryScan::scan, options), Cancelled);
    EXPECT_THROW(scanAndLoadMusicLibrary(library, LibraryScan::skip, options), Cancelled);
}

// A library still to be started is one with neither music folders nor songs: an imported
// one has begun, as has one with a music folder that is empty for now.
TEST_F(LiveLibraryTest, ALibraryIsUnstartedUntilItHasAMusicFolderOrSongs) {
    EXPECT_TRUE(libraryIsUnstarted(library));
    { LibraryDatabase db(library); }
    EXPECT_TRUE(libraryIsUnstarted(library));
    {
        LibraryDatabase db(library);
        LibraryXml::import(db, test::libraryFixture("Library.xml"));
    }
    EXPECT_FALSE(libraryIsUnstarted(library));
    const fs::path other = tmp / "other.db";
    fs::create_directories(tmp / "Empty");
    {
        LibraryDatabase db(other);
        addMusicFolders(db, {tmp / "Empty"}, options);
    }
    EXPECT_FALSE(libraryIsUnstarted(other));
}

// Folders that can't be music folders are refused before any of those named is stored.
TEST_F(LiveLibraryTest, AddingMusicFoldersStoresNoneWhenOneCannotBeOne) {
    test::makeAudioFile(music / "a.mp3", "mp3");
    test::writeFile(tmp / "notes.txt", "not music");
    for (const fs::path& bad : {tmp / "notes.txt", tmp / "Unplugged"}) {
        LibraryDatabase db(library);
        try {
            addMusicFolders(db, {music, bad}, options);
            ADD_FAILURE() << bad;
        } catch (const MusicFolderError& e) {
            EXPECT_EQ(std::string(e.what()), bad.string() + " is not a folder.");
        }
        EXPECT_THAT(db.roots(), IsEmpty());
        EXPECT_EQ(db.itemCount(), 0);
    }
    LibraryDatabase db(library);
    const ScanReport report = addMusicFolders(db, {music, music / "."}, options);
    EXPECT_EQ(report.added, 1);
    EXPECT_THAT(db.roots(), ElementsAre(music));
}

}  // namespace
}  // namespace zorbits
