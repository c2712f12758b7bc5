// The live library's read against real database files and music folders: what it scans
// and what it leaves alone (an imported library without music folders, a library that
// does not exist yet), and a scan that cannot write.
#include "zorbits/library/live_library.h"

#include "audio_files.h"
#include "support/temp_dir.h"
#include "zorbits/core/error.h"
#include "zorbits/library/import.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
    EXPECT_EQ(stale.library.tracks.begin()->second.fileURL, music / "a.mp3");

    const LiveLibrary live = scanAndLoadMusicLibrary(library, LibraryScan::scan, options);
    ASSERT_EQ(live.library.tracks.size(), 1u);
    EXPECT_EQ(live.library.tracks.begin()->second.fileURL, music / "b.mp3");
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

}  // namespace
}  // namespace zorbits
