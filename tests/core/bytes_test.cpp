/*
 * Checks the byte helpers against fixed answers: hex and base64 in both directions, digests,
 * comparison, UUIDs and clamped arithmetic. The decoders return an empty optional for malformed
 * text, which keeps it apart from empty input that decodes to no bytes.
 */
#include "zorbits/core/bytes.h"
#include "zorbits/core/saturating.h"

#include <gtest/gtest.h>

#include <limits>

namespace zorbits {
namespace {

TEST(HexTest, WritesLowerCaseAndReadsEitherCase) {
    EXPECT_EQ(hex(Bytes{0x00, 0x0a, 0xff}), "000aff");
    EXPECT_EQ(hexUpper(Bytes{0x00, 0x0a, 0xff}), "000AFF");
    EXPECT_EQ(fromHex("000AFF"), (Bytes{0x00, 0x0a, 0xff}));
    EXPECT_EQ(fromHex("000aff"), (Bytes{0x00, 0x0a, 0xff}));
    EXPECT_EQ(fromHex(""), Bytes{});
    // Covers odd lengths, a non-hex digit in either place, a leading space and a "0x" prefix,
    // which isn't skipped.
    for (const char* bad : {"0", "0g", "abc", " 0", "0x", "zz00"}) EXPECT_FALSE(fromHex(bad)) << bad;
    EXPECT_EQ(hex(Bytes(32, 0xab)).size(), 64u);
}

TEST(ConstantTimeEqualTest, ComparesLengthThenEveryByte) {
    EXPECT_TRUE(constantTimeEqual(Bytes{}, Bytes{}));
    EXPECT_FALSE(constantTimeEqual(Bytes{1, 2, 3}, Bytes{1, 2, 3, 4}));
    Bytes a(32, 7), b(32, 7);
    EXPECT_TRUE(constantTimeEqual(a, b));
    // Differences in the last and then the first byte catch a comparison that leaves out either
    // end.
    b.back() = 8;
    EXPECT_FALSE(constantTimeEqual(a, b));
    b = a;
    b.front() = 0;
    EXPECT_FALSE(constantTimeEqual(a, b));
}

TEST(Base64Test, StandardAndUrlSafeForms) {
    // 0xfb 0xff gives "+/" characters in the standard alphabet.
    const Bytes token{0xfb, 0xff, 0xbf, 0x00, 0x10};
    EXPECT_EQ(base64(token), "+/+/ABA=");
    EXPECT_EQ(base64UrlNoPad(token), "-_-_ABA");
    EXPECT_EQ(fromBase64("+/+/ABA="), token);
    EXPECT_EQ(fromBase64UrlNoPad("-_-_ABA"), token);
    // 32 bytes are 256 bits; at 6 bits a character that takes 43, with no padding added.
    EXPECT_EQ(base64UrlNoPad(Bytes(32, 0xff)).size(), 43u);
    for (const char* bad : {"abc", "ab=c", "a!==", "====="}) EXPECT_FALSE(fromBase64(bad)) << bad;
    EXPECT_FALSE(fromBase64UrlNoPad("+/"));
}

// The 42 bytes asked of HKDF exceed one 32-byte SHA-256 block, so the second, chained block is
// tested too.
TEST(DigestTest, KnownVectors) {
    EXPECT_EQ(hex(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // RFC 4231 test case 2.
    EXPECT_EQ(hex(hmacSha256(toBytes("Jefe"), toBytes("what do ya want for nothing?"))),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    // RFC 5869 test case 3 (no salt, no info).
    EXPECT_EQ(hex(hkdfSha256(Bytes(22, 0x0b), {}, {}, 42)),
              "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
}

TEST(UuidTest, LowerCaseVersion4) {
    const std::string id = uuidV4();
    ASSERT_EQ(id.size(), 36u);
    // Index 14 follows 8 digits, a dash, 4 digits and a dash, where the version digit sits.
    EXPECT_EQ(id[14], '4');
    for (char c : id) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-') << id;
    EXPECT_NE(uuidV4(), id);
}

TEST(SaturatingTest, ClampsInsteadOfOverflowing) {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    EXPECT_EQ(saturatingAdd(max, 1), max);
    EXPECT_EQ(saturatingAdd(min, -1), min);
    EXPECT_EQ(saturatingSub(min, 1), min);
    // The true result is 2^63, one past the maximum, so it clamps.
    EXPECT_EQ(saturatingSub(0, min), max);
    EXPECT_EQ(saturatingSub(10, 4), 6);
}

}  // namespace
}  // namespace zorbits
