/*
 * Pins the JSON form of the sync, plan and wire records: which keys may be absent or null, which
 * types are refused, and what text the encoder gives. Reading goes through decode, which parses to
 * a tree and then converts it; writing goes from a record to a Json tree to json::compact, whose
 * keys come out in alphabetical order in the expected texts. The tests share no state and may run
 * in any order.
 */
#include "zorbits/model/json.h"
#include "zorbits/model/wire.h"

#include <gtest/gtest.h>

namespace zorbits {
namespace {

// Syntax faults and wrong types both surface from this one call, so a throw alone does not tell
// which of the two steps refused the text.
template <class T>
T decode(std::string_view text) {
    return json::parse(text).get<T>();
}

TEST(SyncSettingsJsonTest, MissingOrNullKeysTakeDefaults) {
    EXPECT_EQ(decode<SyncSettings>("{}"), SyncSettings{});
    EXPECT_TRUE(decode<SyncSettings>("{}").isEmpty());
    const auto entire = decode<SyncSettings>(R"({"entireLibrary":true})");
    EXPECT_TRUE(entire.entireLibrary);
    EXPECT_TRUE(entire.playlistIds.empty() && entire.artists.empty());
    EXPECT_FALSE(entire.isEmpty());
    // Null counts as absent for the bool and the list alike, and the key beside them is still
    // read.
    EXPECT_EQ(decode<SyncSettings>(R"({"entireLibrary":null,"playlistIds":null,"artists":["A"]})"),
              (SyncSettings{false, {}, {"A"}}));
    // The encoder always writes all three keys.
    EXPECT_EQ(json::compact(Json(SyncSettings{})), R"({"artists":[],"entireLibrary":false,"playlistIds":[]})");
}

TEST(SyncSettingsJsonTest, WrongTypesAreRejected) {
    // Nothing is converted between JSON types: neither 1 nor "true" is a bool. List elements are
    // checked as well as the list, and the last text is wrong at the outermost level.
    for (const char* bad : {R"({"entireLibrary":1})", R"({"entireLibrary":"true"})", R"({"playlistIds":"x"})",
                            R"({"artists":[1]})", "[]"})
        EXPECT_THROW(decode<SyncSettings>(bad), json::DecodeError) << bad;
}

TEST(ManifestJsonTest, CoversKeepAbsentVersusEmpty) {
    const auto without = decode<Manifest>(R"({"tracks":[],"partial":[]})");
    EXPECT_FALSE(without.covers.has_value());
    // An absent optional leaves no key at all, unlike SyncSettings, which writes its defaults out.
    EXPECT_EQ(json::compact(Json(without)), R"({"partial":[],"tracks":[]})");

    // An empty list is a different value from no list, and the difference has to survive both
    // reading and writing.
    const auto empty = decode<Manifest>(R"({"tracks":[],"partial":[],"covers":[]})");
    ASSERT_TRUE(empty.covers.has_value());
    EXPECT_TRUE(empty.covers->empty());
    EXPECT_EQ(json::compact(Json(empty)), R"({"covers":[],"partial":[],"tracks":[]})");

    // Null reads as absent, not as an empty list.
    EXPECT_FALSE(decode<Manifest>(R"({"tracks":[],"partial":[],"covers":null,"folderCovers":null})").covers);
}

TEST(ManifestJsonTest, RoundTripsEveryField) {
    // The first size is the largest signed 64-bit value; a detour through a double would round it
    // and break the equality below.
    Manifest m{{{"00000000000000AB", "A/B/01 x.mp3", 9223372036854775807LL, -5}},
               {{"00000000000000AC", "A/B/02 y.mp3", 10, 20, 4}},
               std::vector<Manifest::Cover>{{"0123456789ABCDEF", "A/B", std::string(64, 'a')}},
               true};
    EXPECT_EQ(json::parse(json::compact(Json(m))).get<Manifest>(), m);
}

TEST(ManifestJsonTest, RequiredKeysAndTypes) {
    // Each text has a single fault, so the throw can be laid to it. The number
    // 18446744073709551615 is 2^64 - 1, which fits an unsigned 64-bit integer but not a signed
    // one, and 1.5 must not be cut to 1. The cover entry lacks its sha256.
    const char* bad[] = {
        R"({"tracks":[]})",                                                         // no partial
        R"({"partial":[]})",                                                        // no tracks
        R"({"tracks":[{"pid":"A","path":"p","size":1}],"partial":[]})",             // no sourceModified
        R"({"tracks":[{"pid":"A","path":"p","size":"1","sourceModified":0}],"partial":[]})",
        R"({"tracks":[{"pid":"A","path":"p","size":1.5,"sourceModified":0}],"partial":[]})",
        R"({"tracks":[{"pid":"A","path":"p","size":true,"sourceModified":0}],"partial":[]})",
        R"({"tracks":[{"pid":"A","path":"p","size":18446744073709551615,"sourceModified":0}],"partial":[]})",
        R"({"tracks":[],"partial":[{"pid":"A","path":"p","size":1,"sourceModified":0}]})",  // no received
        R"({"tracks":[],"partial":[],"covers":[{"key":"K","dir":"D"}]})",
        R"({"tracks":[],"partial":[],"folderCovers":"yes"})",
        R"({"tracks":{},"partial":[]})",
    };
    for (const char* text : bad) EXPECT_THROW(decode<Manifest>(text), json::DecodeError) << text;
    // Text that is no JSON gives the same exception type as a wrong member, so one handler covers
    // both.
    EXPECT_THROW(json::parse("{not json"), json::DecodeError);
}

TEST(PlanRecordsJsonTest, PlaylistAndTrackInfoRequireEveryKey) {
    const SyncPlan::Playlist p{"Road (2)", {"00000000000000AB"}, {"2020", "Party"}, true};
    const Json pj = p;
    EXPECT_EQ(pj.get<SyncPlan::Playlist>(), p);
    for (const char* key : {"name", "tracks", "folder", "smart"}) {
        // A fresh copy each round leaves one key missing at a time; erasing from the same object
        // would let the first missing key hide the others.
        Json copy = pj;
        copy.erase(key);
        EXPECT_THROW(copy.get<SyncPlan::Playlist>(), json::DecodeError) << key;
    }

    LibraryTrack t{"00000000000000AB", "/m/a.mp3", "Tïtle", "Artist", "AA", "Album", 3, 1, 2, 1234, true,
                   TrackMetadata{"Rock", "Comp", 1999, 12, true, 80, true, 7, 1700000000, 1600000000, "st", "sa", "saa",
                                 "sal", -42},
                   std::nullopt};
    // The values checked below sit in the nested t.meta, so from() has to lift them into the flat
    // record.
    const auto info = SyncPlan::TrackInfo::from(t);
    EXPECT_EQ(info.soundCheck, -42);
    EXPECT_EQ(info.trackCount, 12);
    const Json ij = info;
    // The count fails when a key is added or dropped, and the loop below then proves each of the
    // 24 keys required.
    EXPECT_EQ(ij.size(), 24u);
    EXPECT_EQ(ij.get<SyncPlan::TrackInfo>(), info);
    for (const auto& [key, value] : ij.items()) {
        Json copy = ij;
        copy.erase(key);
        EXPECT_THROW(copy.get<SyncPlan::TrackInfo>(), json::DecodeError) << key;
    }

    const Json mj = t.meta;
    EXPECT_EQ(mj.size(), 15u);
    EXPECT_EQ(mj.get<TrackMetadata>(), t.meta);
}

TEST(WireJsonTest, OptionalFieldsAndByteStrings) {
    const auto e = decode<ErrorBody>(R"({"error":"bad_path"})");
    EXPECT_EQ(e.error, "bad_path");
    EXPECT_FALSE(e.message || e.attemptsLeft || e.received);
    EXPECT_THROW(decode<ErrorBody>(R"({"message":"x"})"), json::DecodeError);
    // Only pairingOpen is missing here. The next text has it and an unknown key, which is ignored.
    EXPECT_THROW(decode<Hello>(R"({"protocol":1,"phoneId":"p","phoneName":"n"})"), json::DecodeError);
    EXPECT_EQ(decode<Hello>(R"({"protocol":1,"phoneId":"p","phoneName":"n","pairingOpen":false,"extra":[1]})").phoneId, "p");

    // The bytes fb ff become +/8= in the standard base64 alphabet with padding. The URL form of
    // the same bytes, -_8, is refused below.
    const PairFinishRequest req{"s1", Bytes{0xfb, 0xff}};
    EXPECT_EQ(json::compact(Json(req)), R"({"confirm":"+/8=","sessionId":"s1"})");
    EXPECT_THROW(decode<PairFinishRequest>(R"({"sessionId":"s","confirm":"-_8"})"), json::DecodeError);

    const StatEvent rating{7, "00000000000000AB", "rating", 1700000000, 80};
    EXPECT_EQ(json::parse(json::compact(Json(rating))).get<StatEvent>(), rating);
    EXPECT_FALSE(decode<StatEvent>(R"({"id":1,"pid":"A","kind":"play","at":2,"value":null})").value);

    // Non-ASCII text stays UTF-8 in compact JSON.
    const TrackHeader h{"Björk/Début/01 Human.mp3", 10, 5, "Human", "Björk", 1000};
    EXPECT_NE(json::compact(Json(h)).find("Björk"), std::string::npos);
}

TEST(JsonParseTest, DepthAndValueCountAreBoundedBeforeATreeIsBuilt) {
    // nested(3) gives [[[]]], so the argument is the depth itself.
    const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_NO_THROW(json::parse(nested(64)));
    EXPECT_NO_THROW(json::parse(R"({"artists":["","",""],"playlistIds":[]})"));
    // The object around nested(64) is a level too, which makes 65: objects and arrays count alike.
    for (const std::string& hostile : {nested(65), "{\"a\":" + nested(64) + "}"}) {
        EXPECT_THROW(json::parse(hostile), json::DecodeError) << hostile.substr(0, 80);
    }
    // This list is only one level deep, so its 1001 zeros are refused for their number and not for
    // depth.
    std::string dense = "[0";
    for (int i = 0; i < 1000; ++i) dense += ",0";
    EXPECT_THROW(json::parse(dense + "]"), json::DecodeError);
}

}  // namespace
}  // namespace zorbits
