/*
 * Holds the direct writers, json::text and json::libraryBodyText, to the bytes that json::compact
 * makes from a Json tree of the same record; the tree encoder is the reference. The strings of
 * kTexts go into tracks, playlists and manifests, so each text is tried in many fields. Invalid
 * UTF-8 must fail in both encoders, and the last test drives JsonWriter by hand.
 */
#include "zorbits/model/json_writer.h"
#include "zorbits/model/wire.h"

#include <gtest/gtest.h>

namespace zorbits {
namespace {

// Texts that take every path of the string writer: escapes, control characters (short and
// \u forms), DEL, two-, three- and four-byte UTF-8, and the empty text.
const std::vector<std::string> kTexts = {
    "",
    "Plain",
    "Quote \" and back\\slash / slash",
    "\b\f\n\r\t",
    std::string("\x01\x1f\x7f nul:") + '\0' + "end",
    "Grüße, 東京, 𝄞 and ’",
    "\xEF\xBB\xBF leading mark",
};

// Spreads one text over the string fields and derives numbers from n, with both signed 64-bit
// limits, negatives and zero among them. For n = 3 the pid ends in A3, trackNumber is 3,
// trackCount is -3, compilation is false and ratingComputed is true.
SyncPlan::TrackInfo trackWith(const std::string& text, std::int64_t n) {
    SyncPlan::TrackInfo t;
    // The remainder adds a single digit, which keeps the pid at 16 characters; pids would repeat
    // from n = 10 on.
    t.pid = "00000000000000A" + std::to_string(n % 10);
    t.title = text;
    t.artist = text + "a";
    t.albumArtist = text;
    t.album = "Album " + text;
    t.genre = text;
    t.composer = text;
    t.sortTitle = text;
    t.sortArtist = text;
    t.sortAlbumArtist = text;
    t.sortAlbum = text;
    t.year = 1999 + n;
    t.trackNumber = n;
    t.trackCount = -n;
    t.discNumber = INT64_MAX;
    t.discCount = INT64_MIN;
    t.compilation = n % 2 == 0;
    t.ratingComputed = n % 2 == 1;
    t.durationMs = 1234 * n;
    t.rating = 100;
    t.playCount = n * 1000;
    t.lastPlayed = -1;
    t.dateAdded = 1'700'000'000;
    t.soundCheck = 0;
    return t;
}

TEST(JsonWriterTest, BodiesAreByteForByteWhatTheTreeEncoderWrites) {
    std::vector<SyncPlan::TrackInfo> tracks;
    std::vector<SyncPlan::Playlist> playlists = {{"Empty", {}, {}, false}};
    Manifest manifest;
    for (std::size_t i = 0; i < kTexts.size(); ++i) {
        const auto n = static_cast<std::int64_t>(i);
        tracks.push_back(trackWith(kTexts[i], n));
        playlists.push_back({kTexts[i], {tracks.back().pid, kTexts[i]}, {kTexts[i], "Folder"}, n % 2 == 0});
        manifest.tracks.push_back({tracks.back().pid, kTexts[i] + "/x.mp3", n, -n});
        manifest.partial.push_back({tracks.back().pid, kTexts[i], n, n, n / 2});
    }
    // Both texts are made when the list is built, so an encoder that throws ends the test before
    // the first comparison.
    struct Case {
        const char* what;
        std::string written;
        std::string fromTree;
    };
    // Working on a copy keeps the plain manifest without covers, so the cases below include
    // absent, filled and empty covers.
    Manifest withCovers = manifest;
    withCovers.covers = {{"c0ffee", kTexts[5], std::string(64, 'a')}};
    withCovers.folderCovers = true;
    Manifest emptyCovers;
    // emplace() makes the optional hold an empty list; without it the covers would simply be
    // absent.
    emptyCovers.covers.emplace();
    emptyCovers.folderCovers = false;
    const std::vector<Case> cases = {
        {"song details", json::text(LibraryBody{tracks}), json::compact(Json(LibraryBody{tracks}))},
        {"song details, none", json::text(LibraryBody{}), json::compact(Json(LibraryBody{}))},
        {"song details from records", json::libraryBodyText(tracks), json::compact(Json(LibraryBody{tracks}))},
        {"playlists", json::text(PlaylistsBody{playlists}), json::compact(Json(PlaylistsBody{playlists}))},
        {"playlists, none", json::text(PlaylistsBody{}), json::compact(Json(PlaylistsBody{}))},
        {"manifest", json::text(manifest), json::compact(Json(manifest))},
        {"manifest with covers", json::text(withCovers), json::compact(Json(withCovers))},
        {"manifest, empty covers", json::text(emptyCovers), json::compact(Json(emptyCovers))},
        {"manifest, empty", json::text(Manifest{}), json::compact(Json(Manifest{}))},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.written, c.fromTree) << c.what;
        // Two encoders could agree on broken text, so the result must also parse.
        EXPECT_NO_THROW(json::parse(c.written)) << c.what;
    }
    EXPECT_EQ(json::parse(json::text(LibraryBody{tracks})).get<LibraryBody>(), LibraryBody{tracks});
}

TEST(JsonWriterTest, TextThatIsNotUtf8IsRefusedAsTheTreeEncoderRefusesIt) {
    // A Latin-1 byte, a lone continuation byte, an overlong slash, a surrogate, a sequence
    // cut short at the end, and a code point above U+10FFFF.
    for (const std::string bad : {"Caf\xE9", "\x80", "\xC0\xAF", "\xED\xA0\x80", "ok\xE2\x82", "\xF4\x90\x80\x80"}) {
        const LibraryBody body{{trackWith(bad, 1)}};
        // Both must throw the same type; bad bytes are neither replaced nor dropped.
        EXPECT_THROW(json::compact(Json(body)), Json::type_error) << bad;
        EXPECT_THROW(json::text(body), Json::type_error) << bad;
    }
}

TEST(JsonWriterTest, NestsObjectsAndArraysWithCommasOnlyBetweenValues) {
    std::string out;
    // The text is compared while w still lives, so it has to be complete once the outer endObject
    // returns.
    JsonWriter w(out);
    w.beginObject();
    w.key("a");
    w.beginArray();
    // An empty object, an empty array and a null in a row show that a closed container counts as a
    // value: a comma follows it, but none follows an opening bracket.
    w.beginObject();
    w.endObject();
    w.beginArray();
    w.endArray();
    w.null();
    w.value(std::int64_t{-3});
    w.endArray();
    w.member("b", true);
    w.member("c", std::vector<std::string>{});
    w.endObject();
    EXPECT_EQ(out, R"({"a":[{},[],null,-3],"b":true,"c":[]})");
    // This holds only because a, b and c already stand in the order the tree encoder writes keys.
    EXPECT_EQ(out, json::compact(json::parse(out)));
}

}  // namespace
}  // namespace zorbits
