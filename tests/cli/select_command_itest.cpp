/*
 * Runs the select, library and phones commands on a freshly scanned music folder and one paired
 * phone, then checks both what they print and what they leave on disk. Commands hand state to each
 * other only through the library database and the pairing directory, so the order of calls within
 * a test matters. The tests read the stored selection through a PairingStore given the runner's
 * own environment, which keeps the printed answer and the saved one as separate checks.
 */
#include "zorbits/app/selection.h"
#include "cli_runner.h"
#include "music_folder.h"
#include "zorbits/pairing/pairing_store.h"

#include <gtest/gtest.h>

namespace zorbits {
namespace {

using test::CliResult;
using test::CliRunner;

// GoogleTest builds a new fixture for each test, so selections and rescans in one don't reach
// another. The phone is only a stored record: no test here connects to it.
class SelectCommand : public ::testing::Test {
protected:
    void SetUp() override {
        test::makeMusicFolder(cli);
        PairedPhone phone;
        phone.phoneId = "phone-1";
        phone.name = "Pixel 8";
        phone.keyFingerprintHex = std::string(64, 'a');
        store()->save(phone, Bytes(32, 7));
        // Read after the scan, which is what puts the playlists in the library. It is a snapshot:
        // playlistId() doesn't see what a later scan adds or drops.
        playlists = Json::parse(cli({"library", "show", "--playlists", "--json"}).out);
    }

    // Looks variables up in the runner's environment, not the test process's, so it opens the
    // directory the commands write to. An unset variable gives null. The returned text belongs to
    // cli.env and must not outlive its entry.
    std::shared_ptr<PairingStore> store() const {
        return PairingStore::commandLine([this](const char* name) -> const char* {
            const auto it = cli.env.find(name);
            return it == cli.env.end() ? nullptr : it->second.c_str();
        });
    }
    // Dereferences the phone without a check, so it relies on the record SetUp saved.
    SyncSettings stored() const { return store()->phone("phone-1")->syncSettings(); }
    // Two playlists are called Evening, so the folder tells them apart: "Jazz" is compared with
    // the array ["Jazz"]. Gives an empty id when none matches.
    std::string playlistId(const std::string& displayFolder) const {
        for (const auto& p : playlists)
            if (p["name"] == "Evening" && p["folder"] == Json::array({displayFolder})) return p["id"];
        return {};
    }

    CliRunner cli;
    Json playlists;
};

TEST_F(SelectCommand, MatchesArtistsAndPlaylistsAndSaysWhatMatched) {
    const std::string jazz = playlistId("Jazz");
    // Phone, artist and playlist names are all typed in the wrong case on purpose. The Jazz
    // playlist goes by id because the name Evening alone would be ambiguous.
    const CliResult result = cli({"select", "pixel 8", "--artist", "miles davis", "--playlist", jazz, "--playlist", "best"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("Added artist Miles Davis (2 songs)."), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("Added playlist Jazz \u203a Evening (" + jazz + ", 2 songs)."), std::string::npos);
    EXPECT_NE(result.out.find("Added playlist Best"), std::string::npos);
    const SyncSettings s = stored();
    // What is stored is the library's spelling, not the "miles davis" that was typed.
    EXPECT_EQ(s.artists, std::vector<std::string>{"Miles Davis"});
    ASSERT_EQ(s.playlistIds.size(), 2u);
    EXPECT_EQ(s.playlistIds[0], jazz);

    const Json json = Json::parse(cli({"select", "Pixel 8", "--artist", "Nina Simone", "--show", "--json"}).out);
    EXPECT_EQ(json["phone"], (Json{{"id", "phone-1"}, {"name", "Pixel 8"}}));
    EXPECT_EQ(json["artists"], Json::array({"Miles Davis", "Nina Simone"}));
    EXPECT_EQ(json["notes"], Json::array({"Added artist Nina Simone (1 song)."}));
    EXPECT_EQ(json["entireLibrary"], false);
    // A song chosen in several ways counts once: the two artists own all three songs, and the
    // playlists only repeat them.
    EXPECT_EQ(json["songs"], 3);
    EXPECT_EQ(json["summary"], "2 artists, 2 playlists");
    ASSERT_EQ(cli({"select", "Pixel 8", "--remove-artist", "Nina Simone"}).status, 0);

    // The phone can be named by its id too, and without edits the command just reports. The count
    // is still 3 though Nina Simone was removed, because the Jazz playlist holds her song.
    const CliResult shown = cli({"select", "phone-1"});
    EXPECT_NE(shown.out.find("Pixel 8 syncs 1 artist, 2 playlists: 3 songs,"), std::string::npos) << shown.out << shown.err;
}

TEST_F(SelectCommand, EditsApplyInTheOrderTyped) {
    ASSERT_EQ(cli({"select", "Pixel 8", "--artist", "Nina Simone"}).status, 0);
    // Traced from left to right: the clear drops Nina Simone, Miles Davis is added and removed
    // again, Nina Simone is added back, and the entire library is turned on. Handling the options
    // grouped by kind could leave Miles Davis in or lose Nina Simone.
    const CliResult result = cli({"select", "Pixel 8", "--clear", "--artist", "Miles Davis", "--remove-artist",
                                  "miles davis", "--artist", "Nina Simone", "--entire-library"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(stored(), (SyncSettings{true, {}, {"Nina Simone"}}));
    // Chosen artists are kept beside the entire-library switch, so turning it off doesn't need to
    // rebuild them.
    ASSERT_EQ(cli({"select", "Pixel 8", "--no-entire-library"}).status, 0);
    EXPECT_FALSE(stored().entireLibrary);
}

TEST_F(SelectCommand, ANameThatMatchesNothingChangesNothing) {
    ASSERT_EQ(cli({"select", "Pixel 8", "--artist", "Nina Simone"}).status, 0);
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The first case puts a valid artist before the unknown one, so an edit saved as soon as it
    // matched would show up in the stored selection checked after the loop.
    const Case cases[] = {
        {{"select", "Pixel 8", "--artist", "Miles Davis", "--artist", "Nobody"}, "No artist called Nobody"},
        {{"select", "Pixel 8", "--playlist", "Evening"}, "Several playlists are called Evening ("},
        {{"select", "Pixel 8", "--playlist", "Nothing"}, "No playlist called Nothing"},
        {{"select", "Pixel 8", "--remove-artist", "Miles Davis"}, "The selection has no artist called Miles Davis."},
        {{"select", "Pixel 9", "--entire-library"}, "No paired phone called Pixel 9."},
    };
    for (const Case& c : cases) {
        const CliResult result = cli(c.args);
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
    EXPECT_EQ(stored(), (SyncSettings{false, {}, {"Nina Simone"}}));
    // The ambiguity error has to list the candidates' ids, since an id is the way to pick one of
    // two playlists with the same name.
    EXPECT_NE(cli({"select", "Pixel 8", "--playlist", "Evening"}).err.find(playlistId("Rock")), std::string::npos);
}

TEST_F(SelectCommand, AGuestOrCompilationArtistCanBeChosenAndAddingTwiceSaysSo) {
    // Guests on another's album and performers of a compilation are listed under the album
    // artist, yet the selection matches their own name too.
    const auto music = cli.dir / "music";
    test::makeAudioFile(music / "Duets" / "1.mp3", "mp3",
                        {{"TITLE", "Duet"}, {"ARTIST", "Chet Baker"}, {"ALBUMARTIST", "Miles Davis"}, {"ALBUM", "Duets"}});
    test::makeAudioFile(music / "Hits" / "1.mp3", "mp3",
                        {{"TITLE", "Hit"}, {"ARTIST", "Ella Fitzgerald"}, {"ALBUMARTIST", "Various Artists"},
                         {"ALBUM", "Hits"}, {"COMPILATION", "1"}});
    test::makeAudioFile(music / "Untagged" / "1.mp3", "mp3", {{"TITLE", "Nameless"}});
    // No folder is named here: the scan goes over the one SetUp already gave the library and picks
    // up the three new files.
    ASSERT_EQ(cli({"library", "scan"}).status, 0);

    // The list of artists is the list of names select takes; a song without an artist
    // belongs to none, and is said to.
    const CliResult listed = cli({"library", "show", "--artists"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    // The counts add up to 7 for five songs with an artist, because the duet counts for both Chet
    // Baker and Miles Davis, and the hit for both Ella Fitzgerald and Various Artists.
    EXPECT_EQ(listed.out,
              "Chet Baker (1 song)\nElla Fitzgerald (1 song)\nMiles Davis (3 songs)\nNina Simone (1 song)\n"
              "Various Artists (1 song)\n1 song has no artist; choose it by playlist or with --entire-library.\n");
    EXPECT_EQ(Json::parse(cli({"library", "show", "--artists", "--json"}).out)[0],
              Json::parse(R"({"name":"Chet Baker","songs":1})"));

    const CliResult added = cli({"select", "Pixel 8", "--artist", "chet baker", "--artist", "Ella Fitzgerald",
                                 "--artist", "Miles Davis", "--playlist", "Best"});
    ASSERT_EQ(added.status, 0) << added.err;
    EXPECT_NE(added.out.find("Added artist Chet Baker (1 song)."), std::string::npos) << added.out;
    EXPECT_NE(added.out.find("Added artist Ella Fitzgerald (1 song)."), std::string::npos) << added.out;
    // The album artist's songs include the guest's.
    EXPECT_NE(added.out.find("Added artist Miles Davis (3 songs)."), std::string::npos) << added.out;
    EXPECT_EQ(stored().artists, (std::vector<std::string>{"Chet Baker", "Ella Fitzgerald", "Miles Davis"}));

    // Adding something twice succeeds with a note, so a repeated command doesn't fail; the size
    // check below shows that no duplicate is stored.
    const CliResult again = cli({"select", "Pixel 8", "--artist", "Chet Baker", "--playlist", "best"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.out.find("Artist Chet Baker is already selected."), std::string::npos) << again.out;
    EXPECT_NE(again.out.find("Playlist Best is already selected."), std::string::npos) << again.out;
    EXPECT_EQ(again.out.find("Added"), std::string::npos) << again.out;
    EXPECT_EQ(stored().artists.size(), 3u);
}

TEST_F(SelectCommand, AStoredPlaylistGoneFromTheLibraryCanStillBeRemovedById) {
    ASSERT_EQ(cli({"select", "Pixel 8", "--playlist", "Best"}).status, 0);
    // The id is taken while the playlist still exists; later it is the only handle left, as the
    // name goes with the library entry.
    const std::string best = stored().playlistIds.at(0);
    std::filesystem::remove(cli.dir / "music" / "Best.m3u8");
    ASSERT_EQ(cli({"library", "scan"}).status, 0);
    EXPECT_NE(cli({"select", "Pixel 8", "--show"}).out.find("(no longer in the library)"), std::string::npos);
    const Json shown = Json::parse(cli({"select", "Pixel 8", "--show", "--json"}).out);
    // The stored id survives the rescan, and the name is null because the library no longer has
    // one to give.
    EXPECT_EQ(shown["playlists"], Json::array({{{"id", best}, {"name", nullptr}}}));
    ASSERT_EQ(cli({"select", "Pixel 8", "--remove-playlist", best}).status, 0);
    EXPECT_TRUE(stored().playlistIds.empty());
}

TEST_F(SelectCommand, PhonesListsTheSelectionAndLastSync) {
    ASSERT_EQ(cli({"select", "Pixel 8", "--entire-library"}).status, 0);
    const Json phones = Json::parse(cli({"phones", "--json"}).out);
    ASSERT_EQ(phones.size(), 1u);
    EXPECT_EQ(phones[0]["id"], "phone-1");
    EXPECT_EQ(phones[0]["name"], "Pixel 8");
    EXPECT_EQ(phones[0]["selectionSummary"], "entire library");
    // No sync has run, which JSON shows as null and the text form as "never".
    EXPECT_EQ(phones[0]["lastSync"], nullptr);
    EXPECT_EQ(phones[0]["paired"], true);
    const CliResult text = cli({"phones"});
    EXPECT_NE(text.out.find("last sync:  never"), std::string::npos) << text.out;
}

TEST_F(SelectCommand, TheFillIsChosenKeptBesidePhonesJsonAndShown) {
    const auto dir = store()->directory();
    // Taken before any fill is set, to show byte for byte that the fill goes into its own file and
    // leaves this one alone.
    const std::string phones = test::fileBytes(dir / "phones.json");
    // Reads the file again on every call, so each check sees what the latest command wrote.
    const auto fillFile = [&] { return Json::parse(test::fileBytes(dir / "fill.json"))["phones"]; };

    const CliResult on = cli({"select", "Pixel 8", "--fill", "most-played", "--fill-leave-free", "2GB", "--whole-albums",
                              "--min-rating", "60", "--leave-out-genre", "Podcast"});
    ASSERT_EQ(on.status, 0) << on.err;
    EXPECT_EQ(on.out, "Pixel 8 will be filled with the rest with most played songs, leaving 2 GB free; whole albums; "
                      "rated 60 or more; leaving out genres Podcast.\n");
    EXPECT_EQ(test::fileBytes(dir / "phones.json"), phones);  // other versions read it as it was
    EXPECT_EQ(fillFile()["phone-1"]["order"], "most-played");
    EXPECT_EQ(fillFile()["phone-1"]["leaveFree"], 2'000'000'000);

    // Fill options merge into the stored ones: the order and the rating of 60 stay, whole albums
    // go off, and the size limit takes the place of the space to leave free.
    ASSERT_EQ(cli({"select", "Pixel 8", "--fill-size", "20GB", "--no-whole-albums", "--leave-out-artist", "Nina Simone"}).status, 0);
    const Json shown = Json::parse(cli({"select", "Pixel 8", "--json"}).out);
    EXPECT_EQ(shown["fill"]["upTo"], 20'000'000'000);
    EXPECT_EQ(shown["fill"]["wholeAlbums"], false);
    EXPECT_EQ(shown["fill"]["leaveOutArtists"], Json::array({"Nina Simone"}));
    EXPECT_NE(cli({"select", "Pixel 8"}).out.find("  fill      the rest with most played songs, up to 20 GB; rated 60 or more"),
              std::string::npos);
    // A copy of the value, since the parsed JSON it comes from is gone after this line.
    const auto seed = fillFile()["phone-1"]["seed"];
    EXPECT_NE(cli({"select", "Pixel 8", "--fill", "shuffle", "--reshuffle"}).out.find("The shuffle of Pixel 8 is dealt again."),
              std::string::npos);
    EXPECT_NE(fillFile()["phone-1"]["seed"], seed);

    // Mistakes change nothing, the selection included.
    const std::string before = test::fileBytes(dir / "fill.json");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"--fill", "loudest"}, "No fill order called loudest: highest-rated, most-played"},
        {{"--no-fill", "--whole-albums"}, "--no-fill turns the fill off; it takes no other fill option."},
        {{"--fill-size", "lots"}, "lots is no size: give one like 20GB or 800MB, or free."},
        {{"--min-rating", "101"}, "--min-rating takes a rating from 0 to 100."},
    };
    // Each mistake follows a valid artist edit, so the checks after the loop can tell whether a
    // bad fill option also holds back the selection.
    for (const Case& c : cases) {
        std::vector<std::string> args{"select", "Pixel 8", "--artist", "Nina Simone"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CliResult result = cli(args);
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
    EXPECT_EQ(test::fileBytes(dir / "fill.json"), before);
    EXPECT_TRUE(stored().artists.empty());

    EXPECT_EQ(cli({"select", "Pixel 8", "--no-fill"}).out, "Pixel 8 is no longer filled past its selection.\n");
    // Turning the fill off erases the phone's entry rather than marking it, so no order is left
    // for a later --whole-albums to build on.
    EXPECT_FALSE(fillFile().contains("phone-1"));
    EXPECT_EQ(Json::parse(cli({"select", "Pixel 8", "--json"}).out)["fill"], nullptr);
    const CliResult off = cli({"select", "Pixel 8", "--whole-albums"});
    EXPECT_EQ(off.status, 1);
    EXPECT_NE(off.err.find("Pixel 8 is not filled: turn the fill on with --fill ORDER first."), std::string::npos);
}

}  // namespace
}  // namespace zorbits
