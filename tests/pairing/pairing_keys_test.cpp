/*
 * Checks the transcript, the two confirmations and the token that PairingKeys derives from a key,
 * two ids, a fingerprint and two messages. The first test compares them with stored vectors
 * computed outside this code; the second alters the inputs and expects the derived values to
 * change.
 */
#include "zorbits/model/json.h"
#include "zorbits/pairing/pairing_keys.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace zorbits {
namespace {

// at() throws for a missing key and value() for text that did not convert, so a damaged fixture
// cannot pass as empty bytes.
Bytes bytesOf(const Json& c, const char* key) { return fromHex(c.at(key).get<std::string>()).value(); }

// tests/fixtures/pairing/vectors.json comes from make_vectors.py beside it (hashlib/hmac).
Json vectors() {
    // If the file cannot be opened, the text stays empty and the parse below throws.
    std::ifstream in(ZORBITS_FIXTURES_DIR "/pairing/vectors.json");
    std::stringstream text;
    text << in.rdbuf();
    return Json::parse(text.str());
}

TEST(PairingKeys, MatchTheIndependentVectors) {
    const Json all = vectors();
    // Without this, an empty list would pass with nothing compared.
    ASSERT_GE(all.size(), 4u);
    for (const Json& c : all) {
        SCOPED_TRACE(c.at("name").get<std::string>());
        const auto macId = c.at("macId").get<std::string>();
        const auto phoneId = c.at("phoneId").get<std::string>();
        const Bytes fingerprint = bytesOf(c, "keyFingerprint");
        const Bytes m = bytesOf(c, "macMessage");
        const Bytes p = bytesOf(c, "phoneMessage");
        EXPECT_EQ(hex(PairingKeys::transcriptOf(macId, phoneId, fingerprint, m, p)), c.at("transcript"));
        const PairingKeys keys(bytesOf(c, "spake2Key"), macId, phoneId, fingerprint, m, p);
        EXPECT_EQ(hex(keys.transcript), c.at("transcript"));
        EXPECT_EQ(hex(keys.macConfirm), c.at("macConfirm"));
        EXPECT_EQ(hex(keys.phoneConfirm), c.at("phoneConfirm"));
        EXPECT_EQ(hex(keys.authToken), c.at("authToken"));
    }
}

TEST(PairingKeys, EveryTranscriptFieldChangesEveryValue) {
    const Bytes key(64, 9), fp(32, 1), m(32, 2), p(32, 3);
    const PairingKeys base(key, "mac", "phone", fp, m, p);
    // The fourth variant swaps the two messages, so their order counts. In the fifth, both pairs
    // of ids join to macphone, and only the border between them differs.
    const PairingKeys variants[] = {
        PairingKeys(key, "mac2", "phone", fp, m, p),   PairingKeys(key, "mac", "phone2", fp, m, p),
        PairingKeys(key, "mac", "phone", m, m, p),     PairingKeys(key, "mac", "phone", fp, p, m),
        PairingKeys(key, "macp", "hone", fp, m, p),  // the length prefixes keep field borders apart
        PairingKeys(Bytes(64, 8), "mac", "phone", fp, m, p),
    };
    for (const PairingKeys& v : variants) {
        EXPECT_NE(v.macConfirm, base.macConfirm);
        EXPECT_NE(v.phoneConfirm, base.phoneConfirm);
        EXPECT_NE(v.authToken, base.authToken);
    }
    // The confirmations must differ from each other, so that neither side can answer by sending
    // back the value it received.
    EXPECT_NE(base.macConfirm, base.phoneConfirm);
    EXPECT_NE(base.authToken, base.macConfirm);
}

}  // namespace
}  // namespace zorbits
