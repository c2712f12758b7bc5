/*
 * Runs the library commands against music made in a temporary folder and checks the text, the JSON
 * and the exit statuses. A scan stores songs, playlists and music folders in library.db under the
 * runner's folder, and the later show, folders and forget calls of the same test read or change
 * that database, so the order of calls within a test matters. Files are added, renamed or removed
 * between calls to see what the library keeps. Each test has a runner of its own, so nothing
 * carries over from one to the next.
 */
#include "cli_runner.h"
#include "music_folder.h"
#include "zorbits/library/database.h"
#include "zorbits/model/json.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace zorbits {
namespace {

using test::CliResult;
using test::CliRunner;

TEST(LibraryCommand, ScanReportsWhatItFoundAndShowListsIt) {
    CliRunner cli;
    // This also scans the folder, which is why the next scan finds everything unchanged.
    test::makeMusicFolder(cli);

    const CliResult again = cli({"library", "scan"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.out.find("0 added, 0 updated, 4 unchanged, 0 removed"), std::string::npos) << again.out;

    const Json scanned = Json::parse(cli({"library", "scan", "--json"}).out);
    // These count files the library knows, including the copy-protected one: 3 songs and 1 skipped
    // below make the 4 here.
    EXPECT_EQ(scanned["unchanged"], 4);
    EXPECT_EQ(scanned["added"], 0);
    EXPECT_EQ(scanned["playlists"], 3);
    EXPECT_EQ(scanned["folders"], Json::array({(cli.dir / "music").string()}));
    // An empty array and not an absent key, so a reader of the JSON can loop over it without a
    // check.
    EXPECT_EQ(scanned["problems"], Json::array());

    const CliResult summary = cli({"library", "show", "--json"});
    ASSERT_EQ(summary.status, 0) << summary.err;
    const Json s = Json::parse(summary.out);
    EXPECT_EQ(s["songs"], 3);
    EXPECT_EQ(s["artists"], 2);
    EXPECT_EQ(s["playlists"], 3);
    EXPECT_EQ(s["skipped"], 1);
    EXPECT_EQ(s["folders"], Json::array({(cli.dir / "music").string()}));

    const Json artists = Json::parse(cli({"library", "show", "--artists", "--json"}).out);
    // Arrays compare in order, so this also fixes how the artists are sorted. The counts add up to
    // the 3 songs of the summary.
    EXPECT_EQ(artists, Json::parse(R"([{"name":"Miles Davis","songs":2},{"name":"Nina Simone","songs":1}])"));

    const Json skipped = Json::parse(cli({"library", "show", "--skipped", "--json"}).out);
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(skipped[0]["reason"], "copy-protected");

    const CliResult playlists = cli({"library", "show", "--playlists"});
    // The playlist is shown with the folder it lies in, joined by a single angle quotation mark
    // (U+203A). One of several songs and one of a single song check both plural forms.
    EXPECT_NE(playlists.out.find("Jazz \u203a Evening (2 songs)"), std::string::npos) << playlists.out;
    EXPECT_NE(playlists.out.find("Best (1 song)"), std::string::npos) << playlists.out;
}

// What a scan could not use is said at the scan and kept: a playlist line naming no song,
// files that couldn't be read (listed by show --skipped until they are read or gone), and
// names that are not UTF-8, shown as text.
TEST(LibraryCommand, ScanSaysWhatItCouldNotUseAndShowSkippedKeepsTheUnreadableFiles) {
    CliRunner cli;
    test::makeMusicFolder(cli);
    const auto music = cli.dir / "music";
    test::writeFile(music / "Jazz" / "Late.m3u", "../Miles/1.mp3\n../Miles/gone.mp3\n");
    // The byte E9 is é in Latin-1 but is not valid UTF-8 by itself. The content is no audio at
    // all, so the file is found by its extension and then fails to be read.
    test::writeFile(music / "Broken \xE9.mp3", std::string(3000, 'z'));

    const CliResult scan = cli({"library", "scan"});
    ASSERT_EQ(scan.status, 0) << scan.err;
    const std::string late = (music / "Jazz" / "Late.m3u").string();
    // C3 A9 is é in UTF-8, the form in which the odd byte must be shown. The path is joined as
    // text because no file of this name exists on disk.
    const std::string broken = music.string() + "/Broken \xC3\xA9.mp3";
    EXPECT_NE(scan.out.find("  " + late + ", line 2: ../Miles/gone.mp3 (no such file)\n"), std::string::npos)
        << scan.out;
    EXPECT_NE(scan.out.find("  " + broken + ": not a readable audio file\n"), std::string::npos) << scan.out;

    // A second scan with nothing changed must report the same problems again, not just those that
    // are new.
    const Json json = Json::parse(cli({"library", "scan", "--json"}).out);
    EXPECT_EQ(json["missingEntries"], Json::parse(R"([{"playlist":")" + late +
                                                  R"(","line":2,"entry":"../Miles/gone.mp3","reason":"no such file"}])"));
    EXPECT_EQ(json["problems"], Json::array({{{"file", broken}, {"message", "not a readable audio file"}}}));

    const CliResult skipped = cli({"library", "show", "--skipped"});
    // The whole output is compared: songs that can't be used come first, by title, then files that
    // couldn't be read, by path.
    EXPECT_EQ(skipped.out, "locked: copy-protected\n" + broken + ": not a readable audio file\n");
    const Json skippedJson = Json::parse(cli({"library", "show", "--skipped", "--json"}).out);
    // The same two entries have different keys: a song is named by its title, while a file that
    // was never read has only its path.
    EXPECT_EQ(skippedJson, Json::parse(R"([{"title":"locked","reason":"copy-protected"},{"file":")" + broken +
                                       R"(","reason":"not a readable audio file"}])"));
    EXPECT_EQ(Json::parse(cli({"library", "show", "--json"}).out)["unreadable"], 1);
    EXPECT_NE(cli({"library", "show"}).out.find(", 1 file that couldn't be read."), std::string::npos);

    // Deleting the file is not enough by itself. The list comes from the database, so the scan
    // that follows is what clears the entry.
    std::filesystem::remove(music / "Broken \xE9.mp3");
    cli({"library", "scan"});
    EXPECT_EQ(cli({"library", "show", "--skipped"}).out, "locked: copy-protected\n");
}

// A name typed or found need not be UTF-8; a failure naming it is JSON all the same.
TEST(LibraryCommand, FailuresNamingBytesThatAreNotUtf8AreStillJson) {
    CliRunner cli;
    const CliResult folder = cli({"library", "scan", (cli.dir / "Caf\xE9").string(), "--json"});
    EXPECT_EQ(folder.status, 1);
    // The rest of the sentence rides along in the last path component, which spares joining path
    // and text. Again the byte E9 comes out as é.
    EXPECT_EQ(Json::parse(folder.out)["error"], (cli.dir / "Caf\xC3\xA9 is not a folder.").string());
    const CliResult command = cli({"library", "sh\xF6w", "--json"});
    EXPECT_EQ(command.status, 2);
    // A mistyped command is treated differently from a path: F6 is not read as Latin-1 but becomes
    // EF BF BD, the Unicode replacement character.
    EXPECT_EQ(Json::parse(command.out)["error"],
              "zorbits library has no command called sh\xEF\xBF\xBDw. `zorbits library --help` lists them.");
}

TEST(LibraryCommand, ImportsALibraryXmlExport) {
    CliRunner cli;
    const CliResult result =
        cli({"library", "import", std::string(ZORBITS_FIXTURES_DIR) + "/library/Library.xml"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out.rfind("Imported ", 0), 0u) << result.out;
    const Json summary = Json::parse(cli({"library", "show", "--json"}).out);
    // Songs and skipped ones are added together because either shows that tracks of the export
    // arrived.
    EXPECT_GT(summary["songs"].get<int>() + summary["skipped"].get<int>(), 0);
}

// The runner's music folder, a second one (a drive) with a playlist that names a song of
// each, and a playlist of the first that names the drive's song.
struct TwoFolders {
    // The files and playlists must all exist before the scans in the body. Scanning the drive by
    // name also makes it a stored music folder, so the second scan, with no folder named, covers
    // both.
    explicit TwoFolders(const CliRunner& cli) : music(cli.dir / "music"), drive(cli.dir / "drive") {
        test::makeMusicFolder(cli);
        test::makeAudioFile(drive / "Evans" / "1.mp3", "mp3", {{"TITLE", "Peace Piece"}, {"ARTIST", "Bill Evans"}});
        // Each playlist holds one song of its own folder and one of the other, so forgetting a
        // folder has to deal with entries that cross between them.
        test::writeFile(drive / "Drive.m3u", "Evans/1.mp3\n../music/Miles/1.mp3\n");
        test::writeFile(music / "Across.m3u", "../drive/Evans/1.mp3\n../music/Nina/1.m4a\n");
        EXPECT_EQ(cli({"library", "scan", drive.string()}).status, 0);
        EXPECT_EQ(cli({"library", "scan"}).status, 0);  // Across, scanned first, finds the drive's song now
    }
    // Initialised in this order, whatever the order in the constructor's list.
    std::filesystem::path music, drive;
};

Json playlistNamed(const Json& playlists, const std::string& name) {
    for (const Json& p : playlists)
        if (p["name"] == name) return p;
    // Null stands for no such playlist, so a test can compare the result with nullptr to check
    // that one is gone.
    return nullptr;
}

TEST(LibraryCommand, FoldersListsEachMusicFolderWithItsStateAndSongs) {
    CliRunner cli;
    const TwoFolders folders(cli);
    const CliResult listed = cli({"library", "folders"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    // The 4 counts the copy-protected song too, unlike the 3 in the show summary. The folders are
    // listed in the order they were added, and a single song gets the singular.
    EXPECT_EQ(listed.out, folders.music.string() + ": present, 4 songs\n" + folders.drive.string() + ": present, 1 song\n");

    // Renaming the folder looks to the library like a drive that isn't mounted.
    std::filesystem::rename(folders.drive, cli.dir / "away");
    const Json json = Json::parse(cli({"library", "folders", "--json"}).out);
    // The state comes from the disk but the counts from the library, so the missing drive keeps
    // its 1 song and 1 playlist.
    EXPECT_EQ(json, Json::parse(R"([{"folder":")" + folders.music.string() +
                                R"(","state":"present","songs":4,"playlists":6},{"folder":")" + folders.drive.string() +
                                R"(","state":"missing","songs":1,"playlists":1}])"));
    EXPECT_NE(cli({"library", "folders"}).out.find(folders.drive.string() + ": missing (not mounted?), 1 song kept"),
              std::string::npos);
}

TEST(LibraryCommand, ForgetTakesAFoldersSongsOutOfTheLibraryAndItsPlaylists) {
    CliRunner cli;
    const TwoFolders folders(cli);
    // Checked first, so that the 1 found after forgetting is known to be a loss and not an entry
    // that was never there.
    ASSERT_EQ(playlistNamed(Json::parse(cli({"library", "show", "--playlists", "--json"}).out), "Across")["songs"], 2);

    const CliResult notOne = cli({"library", "forget", (cli.dir / "elsewhere").string()});
    EXPECT_EQ(notOne.status, 1);
    // The message lists the folders that could have been meant, in stored order.
    EXPECT_EQ(notOne.err, (cli.dir / "elsewhere").string() + " is not a music folder of the library. Its music folders: " +
                              folders.music.string() + ", " + folders.drive.string() + ".\n");

    // With a slash at the end, as a shell completes a folder. It must still match the stored path,
    // and the answer prints it without the slash.
    const CliResult forgot = cli({"library", "forget", folders.drive.string() + "/"});
    ASSERT_EQ(forgot.status, 0) << forgot.err;
    EXPECT_EQ(forgot.out, "Forgot the music folder " + folders.drive.string() +
                              ": 1 song and 1 playlist left the library (the files are untouched).\n");
    EXPECT_TRUE(std::filesystem::exists(folders.drive / "Evans" / "1.mp3"));
    const Json summary = Json::parse(cli({"library", "show", "--json"}).out);
    // The summary had 3 songs before the drive was added and is back there, so the first folder
    // lost nothing.
    EXPECT_EQ(summary["songs"], 3);
    EXPECT_EQ(summary["folders"], Json::array({folders.music.string()}));
    const Json playlists = Json::parse(cli({"library", "show", "--playlists", "--json"}).out);
    // Drive goes as a whole although one of its songs remains in the library, because the playlist
    // file lay in the forgotten folder. Across lies in the other one and merely gets shorter.
    EXPECT_EQ(playlistNamed(playlists, "Drive"), nullptr);
    EXPECT_EQ(playlistNamed(playlists, "Across")["songs"], 1);  // the entry of the forgotten song went
    // A later scan does not bring it back.
    EXPECT_EQ(Json::parse(cli({"library", "scan", "--json"}).out)["added"], 0);
}

TEST(LibraryCommand, AMusicFolderInsideAnotherKeepsItsSongsWhicheverIsForgotten) {
    CliRunner cli;
    test::makeMusicFolder(cli);
    const auto music = cli.dir / "music";
    // Reads the ids from the database itself, since the commands' output doesn't show them. It is
    // opened again for each call, so it sees what the last command wrote, and read-only, so
    // looking changes nothing.
    const auto ids = [&] {
        std::vector<std::uint64_t> out;
        for (const auto& item : LibraryDatabase(cli.dir / "library.db", LibraryDatabase::Mode::readOnly).items())
            out.push_back(item.persistentId);
        return out;
    };
    // Taken before the inner folder is added. The later comparisons show that songs changed owner
    // and were not removed and added again under new ids.
    const auto before = ids();
    ASSERT_EQ(cli({"library", "scan", (music / "Nina").string()}).status, 0);
    // A song counts for the innermost folder that holds it: the 4 split into 2 and 2, and are not
    // shown as 4 and 2.
    EXPECT_EQ(cli({"library", "folders"}).out,
              music.string() + ": present, 2 songs\n" + (music / "Nina").string() + ": present, 2 songs\n");

    // The inner one forgotten: its songs stay, as the outer folder's.
    const CliResult inner = cli({"library", "forget", (music / "Nina").string()});
    ASSERT_EQ(inner.status, 0) << inner.err;
    // No counts here, since nothing left the library; the outer folder covers the same files.
    EXPECT_EQ(inner.out, "Forgot the music folder " + (music / "Nina").string() +
                             "; its songs stay in the library as part of " + music.string() + ".\n");
    // Compared as a list, so the order of the items is unchanged as well.
    EXPECT_EQ(ids(), before);
    EXPECT_EQ(cli({"library", "folders"}).out, music.string() + ": present, 4 songs\n");
    // The files are recognised as already known after changing folders, so a rescan has nothing to
    // add.
    EXPECT_EQ(Json::parse(cli({"library", "scan", "--json"}).out)["unchanged"], 4);

    // The outer one forgotten: the inner folder's songs stay with it, the same items.
    ASSERT_EQ(cli({"library", "scan", (music / "Nina").string()}).status, 0);
    const CliResult outer = cli({"library", "forget", music.string()});
    ASSERT_EQ(outer.status, 0) << outer.err;
    // Of the 4 songs, the 2 outside Nina leave.
    EXPECT_NE(outer.out.find(": 2 songs and 5 playlists left the library"), std::string::npos) << outer.out;
    EXPECT_EQ(cli({"library", "folders"}).out, (music / "Nina").string() + ": present, 2 songs\n");
    const auto kept = ids();
    // Must hold before the loop, which would pass on an empty list without checking anything.
    ASSERT_EQ(kept.size(), 2u);
    // Each remaining id was there at the start, so the songs outlived the outer folder as the same
    // items.
    for (const std::uint64_t id : kept) EXPECT_NE(std::find(before.begin(), before.end(), id), before.end());
}

TEST(LibraryCommand, AScanWithNoFolderStartsFromTheUsersMusicFolderOnlyWhenItExists) {
    CliRunner cli;
    // The user's music folder as the desktop's user-dirs.dirs names it.
    cli.env.erase("XDG_MUSIC_DIR");
    cli.env["XDG_CONFIG_HOME"] = (cli.dir / "config").string();
    // $HOME is written out literally and left for the command to expand. The runner sets HOME to
    // its temporary folder, so the name leads to Tunes there and not to the home of whoever runs
    // the tests.
    test::writeFile(cli.dir / "config" / "user-dirs.dirs", "XDG_MUSIC_DIR=\"$HOME/Tunes\"\n");

    const CliResult none = cli({"library", "scan"});
    EXPECT_EQ(none.status, 1);
    // Tunes has not been made yet. The message names the expanded path, which shows that the file
    // was read.
    EXPECT_NE(none.err.find("there is no " + (cli.dir / "Tunes").string() + " to start with"), std::string::npos) << none.err;
    // The refused scan leaves no database behind, so the scan below is still a first one.
    EXPECT_FALSE(std::filesystem::exists(cli.dir / "library.db"));

    // Made without tags, and still counted as added.
    test::makeAudioFile(cli.dir / "Tunes" / "1.mp3", "mp3");
    const CliResult scan = cli({"library", "scan", "--json"});
    ASSERT_EQ(scan.status, 0) << scan.err;
    const Json report = Json::parse(scan.out);
    EXPECT_EQ(report["added"], 1);
    // The folder found this way is reported like one named on the command line.
    EXPECT_EQ(report["folders"], Json::array({(cli.dir / "Tunes").string()}));
}

TEST(LibraryCommand, FailuresAreMessagesOnStderrWithTheirExitStatus) {
    // One runner serves all the cases. That works because none of them creates a library, so the
    // later ones still meet the state without one.
    CliRunner cli;
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    // Status 1 goes with requests the parser accepts and the command can't fulfil, 2 with wrong
    // usage. An empty folder name counts as wrong usage and is told apart from no name at all,
    // where the parser asks for DIR.
    const Case cases[] = {
        {{"library", "scan", (cli.dir / "nowhere").string()}, 1, "is not a folder."},
        {{"library", "import", (cli.dir / "missing.xml").string()}, 1, "missing.xml"},
        // No database yet: nothing is created, and the message says how to make one.
        {{"library", "show"}, 1, "no music library yet at " + (cli.dir / "library.db").string() + ". Make one with `zorbits library scan`"},
        {{"library", "show", "--artists"}, 1, "Make one with `zorbits library scan`"},
        {{"library", "show", "--artists", "--skipped"}, 2, "excludes"},
        {{"library"}, 2, "subcommand"},
        {{}, 2, "subcommand"},
        {{"library", "show", "--colour"}, 2, "--colour"},
        // No folder named, none stored, and no music folder of the user's to start with.
        {{"library", "scan"}, 1, "The library has no music folder yet, and there is no " + (cli.dir / "music").string()},
        {{"library", "folders"}, 1, "Make one with `zorbits library scan`"},
        {{"library", "forget", (cli.dir / "music").string()}, 1, "Make one with `zorbits library scan`"},
        {{"library", "forget", ""}, 2, "Name the music folder to forget"},
        {{"library", "forget"}, 2, "DIR"},
        {{"library", "forget", "a", "b"}, 2, "b"},
    };
    for (const Case& c : cases) {
        const CliResult result = cli(c.args);
        EXPECT_EQ(result.status, c.status) << c.args.size();
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        // Without --json, stdout stays empty on failure, so a script reading it never takes an
        // error for a result.
        EXPECT_EQ(result.out, "");
    }
    // Checked after the loop, so it covers every case, the failed scans and the import included.
    EXPECT_FALSE(std::filesystem::exists(cli.dir / "library.db"));
}

TEST(LibraryCommand, HelpIsASuccess) {
    CliRunner cli;
    const CliResult help = cli({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* command : {"library", "phones", "select"}) EXPECT_NE(help.out.find(command), std::string::npos);
    // Help works without a library, where the same command without --help fails with status 1.
    EXPECT_EQ(cli({"library", "show", "--help"}).status, 0);
}

}  // namespace
}  // namespace zorbits
