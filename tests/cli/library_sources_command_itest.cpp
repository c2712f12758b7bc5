// `zorbits library sources | use | forget-source` on the store the real Strawberry wrote
// (the players fixture), placed where Strawberry keeps it in the runner's home.
#include "cli_runner.h"
#include "support/player_stores.h"
#include "zorbits/model/json.h"

#include <gtest/gtest.h>

#include <fstream>

namespace zorbits {
namespace {

using test::CliResult;
using test::CliRunner;
namespace fs = std::filesystem;

// The steps share one runner, so each command works on the store and library the earlier ones left
// behind. Moving a step changes what the later ones find.
TEST(LibrarySourcesCommand, FindsUsesAndForgetsThePlayersLibrary) {
    CliRunner cli;
    const CliResult none = cli({"library", "sources"});
    EXPECT_EQ(none.status, 0) << none.err;
    EXPECT_NE(none.out.find("No music player's library was found on this computer."), std::string::npos) << none.out;
    EXPECT_FALSE(fs::exists(cli.dir / "library.db")) << "listing made a library";

    // The store goes in only after the empty listing above, so finding nothing and finding one
    // player are checked in the same home.
    const fs::path store = cli.dir / ".local/share/strawberry/strawberry/strawberry.db";
    fs::create_directories(store.parent_path());
    fs::copy_file(test::playerStores() / "stores/strawberry.db", store);
    const Json found = Json::parse(cli({"library", "sources", "--json"}).out);
    ASSERT_EQ(found["found"].size(), 1u) << found.dump();
    EXPECT_EQ(found["found"][0]["kind"], "strawberry");
    EXPECT_EQ(found["found"][0]["songs"], 4);
    EXPECT_EQ(found["found"][0]["inUse"], false);
    // The top-level key is left out while no source is in use; it is not the per-player flag
    // above, which is present and false.
    EXPECT_FALSE(found.contains("inUse"));

    const CliResult use = cli({"library", "use", "strawberry"});
    ASSERT_EQ(use.status, 0) << use.err;
    EXPECT_NE(use.out.find("Strawberry's library at " + store.native() + ": 4 added"), std::string::npos) << use.out;
    EXPECT_NE(cli({"library", "sources"}).out.find("[in use]"), std::string::npos);
    EXPECT_EQ(Json::parse(cli({"library", "show", "--json"}).out)["songs"], 4);

    const CliResult forget = cli({"library", "forget-source"});
    ASSERT_EQ(forget.status, 0) << forget.err;
    EXPECT_NE(forget.out.find("4 songs and 1 playlist left it"), std::string::npos) << forget.out;
    EXPECT_EQ(Json::parse(cli({"library", "show", "--json"}).out)["songs"], 0);
    // With the source already forgotten, a second forget fails with status 1 instead of passing as
    // a command that had nothing to do.
    EXPECT_EQ(cli({"library", "forget-source"}).status, 1);
}

TEST(LibrarySourcesCommand, AMistypedPlayerOrStoreIsRefusedAndMakesNoLibrary) {
    CliRunner cli;
    const CliResult kind = cli({"library", "use", "winamp"});
    // An unknown player name gives status 2, while a known player whose store can't be opened
    // gives 1 in the cases below.
    EXPECT_EQ(kind.status, 2);
    EXPECT_NE(kind.err.find("winamp is no player Zorbits knows"), std::string::npos) << kind.err;
    const CliResult path = cli({"library", "use", "clementine", (cli.dir / "nothing.db").native()});
    EXPECT_EQ(path.status, 1);
    EXPECT_NE(path.err.find("Clementine's library isn't at " + (cli.dir / "nothing.db").native()), std::string::npos)
        << path.err;
    const fs::path junk = cli.dir / "junk.db";
    { std::ofstream(junk) << std::string(5000, 'j'); }
    // This file exists, so it gets past the error for a missing store and has to be refused for
    // its content.
    const CliResult damaged = cli({"library", "use", "strawberry", junk.native()});
    EXPECT_EQ(damaged.status, 1);
    EXPECT_NE(damaged.err.find("damaged"), std::string::npos) << damaged.err;
    EXPECT_FALSE(fs::exists(cli.dir / "library.db"));
}

}  // namespace
}  // namespace zorbits
