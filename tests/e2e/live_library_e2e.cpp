// The live library as a user meets it with the command line against zorbits-phone: a
// song dropped into a music folder and one deleted there are seen by the next sync (and
// its dry run) without `library scan`, not with --no-scan; a music folder that is not
// there (an unmounted drive: gone, or an empty mount point) keeps its songs on the phone
// and is named; forgetting a music folder takes its songs off the phone at the next sync.
#include "support/e2e_fixture.h"

#include <gmock/gmock.h>

namespace zorbits::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

class LiveLibraryE2E : public PairedPhoneTest {
protected:
    void SetUp() override { startPaired(); }

    // A second music folder (a drive), scanned in, with one song; synced with the rest.
    fs::path syncedWithADrive() {
        const fs::path drive = computer.dir / "drive";
        test::makeAudioFile(drive / "Bill Evans/Waltz for Debby.mp3", "mp3",
                            {{"TITLE", "Waltz for Debby"}, {"ARTIST", "Bill Evans"}, {"ALBUM", "Waltz for Debby"}});
        files["Waltz for Debby"] = drive / "Bill Evans/Waltz for Debby.mp3";
        EXPECT_EQ(computer.run({"library", "scan", drive.string()}).status, 0);
        const Result first = computer.run({"sync"});
        EXPECT_EQ(first.status, 0) << first.out << first.err;
        EXPECT_THAT(first.out, HasSubstr("4 songs added ("));
        return drive;
    }
};

TEST_F(LiveLibraryE2E, ASongAddedAndOneDeletedOnDiskAreSeenByTheNextSyncButNotWithNoScan) {
    const Result first = computer.run({"sync"});
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    expectPhoneHolds(*phone, files, {"So What", "Blue in Green", "Sinnerman"});

    test::makeAudioFile(computer.music() / "Miles Davis/Kind of Blue/03 Freddie Freeloader.mp3", "mp3",
                        {{"TITLE", "Freddie Freeloader"}, {"ARTIST", "Miles Davis"}, {"ALBUM", "Kind of Blue"}});
    files["Freddie Freeloader"] = computer.music() / "Miles Davis/Kind of Blue/03 Freddie Freeloader.mp3";
    fs::remove(files.at("Sinnerman"));

    // As last scanned: nothing new to send, and the deleted song's file is only missing.
    const Result stale = computer.run({"sync", "--no-scan"});
    ASSERT_EQ(stale.status, 0) << stale.out << stale.err;
    EXPECT_THAT(stale.out, HasSubstr("Everything was already up to date."));
    EXPECT_THAT(stale.out, HasSubstr("Sinnerman: file missing on this computer"));
    EXPECT_EQ(phone->state()["tracks"].size(), 3u);

    // The dry run sees the live library too (and brings it up to date).
    const Result dry = computer.run({"sync", "--dry-run", "--json"});
    ASSERT_EQ(dry.status, 0) << dry.out << dry.err;
    const Json plan = Json::parse(dry.out);
    ASSERT_EQ(plan["uploads"].size(), 1u);
    EXPECT_EQ(plan["uploads"][0]["title"], "Freddie Freeloader");
    EXPECT_EQ(plan["deletes"].size(), 1u);
    EXPECT_EQ(plan["scan"]["added"], 1);
    EXPECT_EQ(plan["scan"]["removed"], 1);

    const Result live = computer.run({"sync"});
    ASSERT_EQ(live.status, 0) << live.out << live.err;
    EXPECT_THAT(live.out, HasSubstr("1 song added ("));
    EXPECT_THAT(live.out, HasSubstr(", 1 removed"));
    files.erase("Sinnerman");
    expectPhoneHolds(*phone, files, {"So What", "Blue in Green", "Freddie Freeloader"});
    ASSERT_EQ(phone->state()["playlists"].size(), 1u);
    EXPECT_EQ(phone->state()["playlists"][0]["tracks"].size(), 1u);  // the playlist lost the deleted song

    const Result again = computer.run({"sync"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_THAT(again.out, HasSubstr("Everything was already up to date."));
}

TEST_F(LiveLibraryE2E, AMusicFolderThatIsNotThereKeepsItsSongsOnThePhone) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> unmount;
        const char* state;
    };
    const Case cases[] = {
        {"gone", [](const fs::path& drive) { fs::rename(drive, drive.string() + "-away"); }, "missing"},
        {"empty mount point",
         [](const fs::path& drive) {
             fs::rename(drive, drive.string() + "-away");
             fs::create_directory(drive);
         },
         "empty"},
    };
    const fs::path drive = syncedWithADrive();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.unmount(drive);
        const Result sync = computer.run({"sync"});
        ASSERT_EQ(sync.status, 0) << sync.out << sync.err;
        EXPECT_THAT(sync.out, HasSubstr("Everything was already up to date."));
        EXPECT_THAT(sync.out, HasSubstr(drive.string() + ": not available, so its songs were kept"));
        EXPECT_THAT(sync.out, Not(HasSubstr("removed")));
        EXPECT_EQ(phone->state()["tracks"].size(), 4u);

        const Json folders = Json::parse(computer.run({"library", "folders", "--json"}).out);
        ASSERT_EQ(folders.size(), 2u);
        EXPECT_EQ(folders[1]["folder"], drive.string());
        EXPECT_EQ(folders[1]["state"], c.state);
        EXPECT_EQ(folders[1]["songs"], 1);

        // Mounted again: nothing to do.
        fs::remove_all(drive);
        fs::rename(drive.string() + "-away", drive);
        const Result back = computer.run({"sync"});
        ASSERT_EQ(back.status, 0) << back.out << back.err;
        EXPECT_THAT(back.out, HasSubstr("Everything was already up to date."));
        EXPECT_THAT(back.out, Not(HasSubstr("not available")));
        expectPhoneHolds(*phone, files, {"So What", "Blue in Green", "Sinnerman", "Waltz for Debby"});
    }
}

TEST_F(LiveLibraryE2E, AForgottenMusicFolderLeavesThePhoneAtTheNextSync) {
    const fs::path drive = syncedWithADrive();
    const Result forget = computer.run({"library", "forget", drive.string()});
    ASSERT_EQ(forget.status, 0) << forget.out << forget.err;
    EXPECT_THAT(forget.out, HasSubstr("1 song and 0 playlists left the library"));
    EXPECT_TRUE(fs::exists(files.at("Waltz for Debby")));

    const Result sync = computer.run({"sync"});
    ASSERT_EQ(sync.status, 0) << sync.out << sync.err;
    EXPECT_THAT(sync.out, HasSubstr("1 removed."));
    files.erase("Waltz for Debby");
    expectPhoneHolds(*phone, files, {"So What", "Blue in Green", "Sinnerman"});
}

}  // namespace
}  // namespace zorbits::e2e
