/*
 * Runs each text through both json::readManifest and the tree route, json::parse followed by
 * get<Manifest>(), and expects the same manifest or the same kind of refusal. A rule changed in
 * one reader alone therefore fails here, and the lists have to move together with both. The last
 * test pins the wording of the errors, for readManifest only.
 */
#include "zorbits/model/wire.h"

#include <gtest/gtest.h>

namespace zorbits {
namespace {

// The one-pass reader against the tree reader: the same manifest from every text the tree
// reader takes, a DecodeError from every text it refuses.
TEST(ManifestReaderTest, ReadsWhatTheTreeReaderReadsAndRefusesWhatItRefuses) {
    const std::string track = R"({"pid":"00000000000000A1","path":"A/x.mp3","size":3,"sourceModified":-9})";
    const std::string partial = R"({"pid":"00000000000000A2","path":"A/y.mp3","size":9,"sourceModified":1,"received":4})";
    const std::string cover = R"({"key":"c0ffee","dir":"A","sha256":"ab"})";
    // Keys may come in any order, and null covers count as absent. Members that no rule reads may
    // hold familiar names, such as the "tracks":7 inside "extra", and these must not be taken for
    // the real ones. Where a key is repeated, the later value replaces the earlier: the pid A
    // becomes B, the size 1 becomes 5, and a filled covers list gives way to null.
    const std::vector<std::string> taken = {
        R"({"tracks":[],"partial":[]})",
        R"({"tracks":[)" + track + "," + track + R"(],"partial":[)" + partial + R"(],"covers":[)" + cover +
            R"(],"folderCovers":true})",
        R"({"partial":[],"covers":null,"folderCovers":null,"tracks":[)" + track + "]}",
        R"({"tracks":[{"pid":"P","path":"Grüße/\u00e9\n.mp3","size":9223372036854775807,"sourceModified":0}],"partial":[]})",
        // members no rule reads, however deep, and keys given twice (the last one counts)
        R"({"extra":{"a":[1,{"b":[[[]]]}],"tracks":7},"tracks":[{"x":[{"pid":1}],"pid":"A","path":"p","size":1,"sourceModified":2,"y":{"size":"z"}}],"partial":[],"more":"s","n":1.5,"t":true,"z":null})",
        R"({"tracks":[],"tracks":[)" + track + R"(],"partial":[],"covers":[)" + cover + R"(],"covers":null})",
        R"({"tracks":[{"pid":"A","pid":"B","path":"p","size":1,"sourceModified":2,"size":5}],"partial":[]})",
    };
    // Null is refused for required keys although the optional ones take it. A size of 1.0 is
    // refused for its written form, and 9223372036854775808 is one above the signed 64-bit
    // maximum. The last three have text after the closing brace, no closing brace, and a byte that
    // is not UTF-8 inside an unread member, so skipped members must still be checked.
    const std::vector<std::string> refused = {
        "",
        "[]",
        "7",
        "null",
        R"({"tracks":[]})",
        R"({"partial":[]})",
        R"({"tracks":null,"partial":[]})",
        R"({"tracks":{},"partial":[]})",
        R"({"tracks":"x","partial":[]})",
        R"({"tracks":[],"partial":[],"covers":{}})",
        R"({"tracks":[],"partial":[],"covers":3})",
        R"({"tracks":[],"partial":[],"folderCovers":1})",
        R"({"tracks":[],"partial":[],"folderCovers":[]})",
        R"({"tracks":[7],"partial":[]})",
        R"({"tracks":[[]],"partial":[]})",
        R"({"tracks":[],"partial":[null]})",
        R"({"tracks":[{"pid":"A","path":"p","size":1}],"partial":[]})",
        R"({"tracks":[{"pid":null,"path":"p","size":1,"sourceModified":2}],"partial":[]})",
        R"({"tracks":[{"pid":1,"path":"p","size":1,"sourceModified":2}],"partial":[]})",
        R"({"tracks":[{"pid":"A","path":"p","size":"1","sourceModified":2}],"partial":[]})",
        R"({"tracks":[{"pid":"A","path":"p","size":1.0,"sourceModified":2}],"partial":[]})",
        R"({"tracks":[{"pid":"A","path":"p","size":true,"sourceModified":2}],"partial":[]})",
        R"({"tracks":[{"pid":"A","path":"p","size":{},"sourceModified":2}],"partial":[]})",
        R"({"tracks":[{"pid":["A"],"path":"p","size":1,"sourceModified":2}],"partial":[]})",
        R"({"tracks":[{"pid":"A","path":"p","size":9223372036854775808,"sourceModified":2}],"partial":[]})",
        R"({"tracks":[],"partial":[{"pid":"A","path":"p","size":1,"sourceModified":2}]})",
        R"({"tracks":[],"partial":[],"covers":[{"key":"k","dir":"d"}]})",
        R"({"tracks":[],"partial":[]} trailing)",
        R"({"tracks":[],"partial":[])",
        "{\"tracks\":[],\"partial\":[],\"x\":\"caf\xE9\"}",
    };
    for (const std::string& text : taken) {
        // Declared outside the macro because the comparison below needs it. The ASSERT stops the
        // test if the reference itself fails, as there would be nothing to compare with.
        Manifest fromTree;
        ASSERT_NO_THROW(fromTree = json::parse(text).get<Manifest>()) << text;
        EXPECT_EQ(json::readManifest(text), fromTree) << text;
    }
    for (const std::string& text : refused) {
        // Checks the list as well as the reader: a text the tree route accepts does not belong
        // here.
        EXPECT_THROW(json::parse(text).get<Manifest>(), json::DecodeError) << text;
        EXPECT_THROW(json::readManifest(text), json::DecodeError) << text;
    }
}

TEST(ManifestReaderTest, NamesTheMemberAtFault) {
    // Gives "taken" when nothing is thrown, so a wrongly accepted text shows up as a plain
    // mismatch. An exception of another type is not caught and fails the test.
    const auto messageOf = [](const std::string& text) {
        try {
            json::readManifest(text);
        } catch (const json::DecodeError& e) {
            return std::string(e.what());
        }
        return std::string("taken");
    };
    EXPECT_EQ(messageOf(R"({"partial":[]})"), "\"tracks\" is missing");
    EXPECT_EQ(messageOf(R"({"tracks":[{"pid":"A","path":"p","size":1}],"partial":[]})"), "\"sourceModified\" is missing");
    // This track also lacks size and sourceModified, yet the wrong type of path is what gets
    // reported.
    EXPECT_EQ(messageOf(R"({"tracks":[{"pid":"A","path":2}],"partial":[]})"), "\"path\": expected a string");
    // When a whole record has the wrong type, the message names the record type instead of a key.
    EXPECT_EQ(messageOf(R"({"tracks":[3],"partial":[]})"), "Manifest.Track: expected an object");
    EXPECT_EQ(messageOf("[]"), "Manifest: expected an object");
}

}  // namespace
}  // namespace zorbits
