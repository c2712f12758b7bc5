#include "zorbits/app/selection.h"
#include "cli_runner.h"
#include "music_folder.h"
#include "zorbits/pairing/pairing_store.h"

#include <gtest/gtest.h>

namespace zorbits {
namespace {

using test::CliResult;
using test::CliRunner;

class SelectCommand : public ::testing::Test {
protected:
    void SetUp() override {
        test::makeMusicFolder(cli);
        PairedPhone phone;
        phone.phoneId = "phone-1";
        phone.name = "Pixel 8";
        phone.keyFingerprintHex = std::string(64, 'a');
        store()->save(phone, Bytes(32, 7));
        playlists = Json::parse(cli({"library", "show", "--playlists", "--json"}).out);
    }

    std::shared_ptr<PairingStore> store() const {
        return PairingStore::commandLine([this](const char* name) -> const char* {
            const auto it = cli.env.find(name);
            return it == cli.env.end() ? nullptr : it->second.c_str();
        });
    }
    SyncSettings stored() const { return store()->phone("phone-1")->syncSettings(); }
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
    const CliResult result = cli({"select", "pixel 8", "--artist", "miles davis", "--playlist", jazz, "--playlist", "best"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("Added artist Miles Davis (2 songs)."), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("Added playlist Jazz \u203a Evening (" + jazz + ", 2 songs)."), std::string::npos);
    EXPECT_NE(result.out.find("Added playlist Best"), std::string::npos);
    const SyncSettings s = stored();
    EXPECT_EQ(s.artists, std::vector<std::string>{"Miles Davis"});
    ASSERT_EQ(s.playlistIds.size(), 2u);
    EXPECT_EQ(s.playlistIds[0], jazz);

    const Json json = Json::parse(cli({"select", "Pixel 8", "--artist", "Nina Simone", "--show", "--json"}).out);
    EXPECT_EQ(json["phone"], (Json{{"id", "phone-1"}, {"name", "Pixel 8"}}));
    EXPECT_EQ(json["artists"], Json::array({"Miles Davis", "Nina Simone"}));
    EXPECT_EQ(json["notes"], Json::array({"Added artist Nina Simone (1 song)."}));
    EXPECT_EQ(json["entireLibrary"], false);
    EXPECT_EQ(json["songs"], 3);
    EXPECT_EQ(json["summary"], "2 artists, 2 playlists");
    ASSERT_EQ(cli({"select", "Pixel 8", "--remove-artist", "Nina Simone"}).status, 0);

    const CliResult shown = cli({"select", "phone-1"});
    EXPECT_NE(shown.out.find("Pixel 8 syncs 1 artist, 2 playlists: 3 songs,"), std::string::npos) << shown.out << shown.err;
}

TEST_F(SelectCommand, EditsApplyInTheOrderTyped) {
    ASSERT_EQ(cli({"select", "Pixel 8", "--artist", "Nina Simone"}).status, 0);
    const CliResult result = cli({"select", "Pixel 8", "--clear", "--artist", "Miles Davis", "--remove-artist",
                                  "miles davis", "--artist", "Nina Simone", "--entire-library"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(stored(), (SyncSettings{true, {}, {"Nina Simone"}}));
    ASSERT_EQ(cli({"select", "Pixel 8", "--no-entire-library"}).status, 0);
    EXPECT_FALSE(stored().entireLibrary);
}

TEST_F(SelectCommand, ANameThatMatchesNothingChangesNothing) {
    ASSERT_EQ(cli({"select", "Pixel 8", "--artist", "Nina Simone"}).status, 0);
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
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
    ASSERT_EQ(cli({"library", "scan"}).status, 0);

    // The list of artists is the list of names select takes; a song without an artist
    // belongs to none, and is said to.
    const CliResult listed = cli({"library", "show", "--artists"});
    ASSERT_EQ(listed.status, 0) << listed.err;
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

    const CliResult again = cli({"select", "Pixel 8", "--artist", "Chet Baker", "--playlist", "best"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.out.find("Artist Chet Baker is already selected."), std::string::npos) << again.out;
    EXPECT_NE(again.out.find("Playlist Best is already selected."), std::string::npos) << again.out;
    EXPECT_EQ(again.out.find("Added"), std::string::npos) << again.out;
    EXPECT_EQ(stored().artists.size(), 3u);
}

TEST_F(SelectCommand, AStoredPlaylistGoneFromTheLibraryCanStillBeRemovedById) {
    ASSERT_EQ(cli({"select", "Pixel 8", "--playlist", "Best"}).status, 0);
    const std::string best = stored().playlistIds.at(0);
    std::filesystem::remove(cli.dir / "music" / "Best.m3u8");
    ASSERT_EQ(cli({"library", "scan"}).status, 0);
    EXPECT_NE(cli({"select", "Pixel 8", "--show"}).out.find("(no longer in the library)"), std::string::npos);
    const Json shown = Json::parse(cli({"select", "Pixel 8", "--show", "--json"}).out);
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
    EXPECT_EQ(phones[0]["lastSync"], nullptr);
    EXPECT_EQ(phones[0]["paired"], true);
    const CliResult text = cli({"phones"});
    EXPECT_NE(text.out.find("last sync:  never"), std::string::npos) << text.out;
}

}  // namespace
}  // namespace zorbits
