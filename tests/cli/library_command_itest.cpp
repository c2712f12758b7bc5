#include "cli_runner.h"
#include "music_folder.h"
#include "zorbits/model/json.h"

#include <gtest/gtest.h>

namespace zorbits {
namespace {

using test::CliResult;
using test::CliRunner;

TEST(LibraryCommand, ScanReportsWhatItFoundAndShowListsIt) {
    CliRunner cli;
    test::makeMusicFolder(cli);

    const CliResult again = cli({"library", "scan"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.out.find("0 added, 0 updated, 4 unchanged, 0 removed"), std::string::npos) << again.out;

    const Json scanned = Json::parse(cli({"library", "scan", "--json"}).out);
    EXPECT_EQ(scanned["unchanged"], 4);
    EXPECT_EQ(scanned["added"], 0);
    EXPECT_EQ(scanned["playlists"], 3);
    EXPECT_EQ(scanned["folders"], Json::array({(cli.dir / "music").string()}));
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
    EXPECT_EQ(artists, Json::parse(R"([{"name":"Miles Davis","songs":2},{"name":"Nina Simone","songs":1}])"));

    const Json skipped = Json::parse(cli({"library", "show", "--skipped", "--json"}).out);
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(skipped[0]["reason"], "copy-protected");

    const CliResult playlists = cli({"library", "show", "--playlists"});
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
    test::writeFile(music / "Broken \xE9.mp3", std::string(3000, 'z'));

    const CliResult scan = cli({"library", "scan"});
    ASSERT_EQ(scan.status, 0) << scan.err;
    const std::string late = (music / "Jazz" / "Late.m3u").string();
    const std::string broken = music.string() + "/Broken \xC3\xA9.mp3";
    EXPECT_NE(scan.out.find("  " + late + ", line 2: ../Miles/gone.mp3 (no such file)\n"), std::string::npos)
        << scan.out;
    EXPECT_NE(scan.out.find("  " + broken + ": not a readable audio file\n"), std::string::npos) << scan.out;

    const Json json = Json::parse(cli({"library", "scan", "--json"}).out);
    EXPECT_EQ(json["missingEntries"], Json::parse(R"([{"playlist":")" + late +
                                                  R"(","line":2,"entry":"../Miles/gone.mp3","reason":"no such file"}])"));
    EXPECT_EQ(json["problems"], Json::array({{{"file", broken}, {"message", "not a readable audio file"}}}));

    const CliResult skipped = cli({"library", "show", "--skipped"});
    EXPECT_EQ(skipped.out, "locked: copy-protected\n" + broken + ": not a readable audio file\n");
    const Json skippedJson = Json::parse(cli({"library", "show", "--skipped", "--json"}).out);
    EXPECT_EQ(skippedJson, Json::parse(R"([{"title":"locked","reason":"copy-protected"},{"file":")" + broken +
                                       R"(","reason":"not a readable audio file"}])"));
    EXPECT_EQ(Json::parse(cli({"library", "show", "--json"}).out)["unreadable"], 1);
    EXPECT_NE(cli({"library", "show"}).out.find(", 1 file that couldn't be read."), std::string::npos);

    std::filesystem::remove(music / "Broken \xE9.mp3");
    cli({"library", "scan"});
    EXPECT_EQ(cli({"library", "show", "--skipped"}).out, "locked: copy-protected\n");
}

// A name typed or found need not be UTF-8; a failure naming it is JSON all the same.
TEST(LibraryCommand, FailuresNamingBytesThatAreNotUtf8AreStillJson) {
    CliRunner cli;
    const CliResult folder = cli({"library", "scan", (cli.dir / "Caf\xE9").string(), "--json"});
    EXPECT_EQ(folder.status, 1);
    EXPECT_EQ(Json::parse(folder.out)["error"], (cli.dir / "Caf\xC3\xA9 is not a folder.").string());
    const CliResult command = cli({"library", "sh\xF6w", "--json"});
    EXPECT_EQ(command.status, 2);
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
    EXPECT_GT(summary["songs"].get<int>() + summary["skipped"].get<int>(), 0);
}

TEST(LibraryCommand, FailuresAreMessagesOnStderrWithTheirExitStatus) {
    CliRunner cli;
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {{"library", "scan", (cli.dir / "nowhere").string()}, 1, "is not a folder."},
        {{"library", "import", (cli.dir / "missing.xml").string()}, 1, "missing.xml"},
        {{"library", "show"}, 1, "library.db"},  // no database yet: nothing is created
        {{"library", "show", "--artists", "--skipped"}, 2, "excludes"},
        {{"library"}, 2, "subcommand"},
        {{}, 2, "subcommand"},
        {{"library", "show", "--colour"}, 2, "--colour"},
    };
    for (const Case& c : cases) {
        const CliResult result = cli(c.args);
        EXPECT_EQ(result.status, c.status) << c.args.size();
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
    }
    EXPECT_FALSE(std::filesystem::exists(cli.dir / "library.db"));
}

TEST(LibraryCommand, HelpIsASuccess) {
    CliRunner cli;
    const CliResult help = cli({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* command : {"library", "phones", "select"}) EXPECT_NE(help.out.find(command), std::string::npos);
    EXPECT_EQ(cli({"library", "show", "--help"}).status, 0);
}

}  // namespace
}  // namespace zorbits
