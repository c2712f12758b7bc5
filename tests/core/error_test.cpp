/*
 * Pins the wording of ZorbitsError and the way errors compare. A table pairs errors built by the
 * factory functions with the exact sentence expected, and each is read through both
 * errorDescription and what(), so the two must agree. The other tests cover the kind of apostrophe
 * used, equality by case and payload, typed access to a payload, and describe on exception
 * pointers. A change to a sentence listed here needs the same change in the table.
 */
#include "zorbits/core/error.h"

#include <gtest/gtest.h>

namespace zorbits {
namespace {

// One row: an error as its factory builds it, and the whole sentence it must give.
struct MessageCase {
    ZorbitsError error;
    std::string message;
};

TEST(ZorbitsErrorTest, EveryCaseHasItsExactMessage) {
    // Several rows sit on the edges of the wording. One attempt is singular, three are plural, and
    // zero or a negative count switches to the sentence about starting over. Payloads go in as
    // they are: an empty list leaves "()", an empty name leaves a leading space, and "bad path "
    // keeps its trailing one. Sizes use decimal units, so 48200000 bytes read as 48.2 MB and
    // 1230000000 as 1.23 GB.
    const std::vector<MessageCase> cases{
        {ZorbitsError::crypto("SPAKE2_CTX_new failed"), "Crypto error: SPAKE2_CTX_new failed"},
        {ZorbitsError::adb("device offline"), "adb: device offline"},
        {ZorbitsError::severalUSBDevices({"A1", "B2"}), "Several phones are connected by USB (A1, B2). Pick one by serial."},
        {ZorbitsError::severalUSBDevices({}), "Several phones are connected by USB (). Pick one by serial."},
        {ZorbitsError::severalPhonesOnWiFi({"Pixel", "Galaxy"}),
         "Several phones found on Wi-Fi (Pixel, Galaxy). Pick one by name."},
        {ZorbitsError::phoneNotFound("Pixel"), "No phone called Pixel was found."},
        {ZorbitsError::wifiUnreachable("Pixel"),
         "Found Pixel on Wi-Fi but couldn't connect to it. Check that this computer and the phone are on the same network."},
        {ZorbitsError::notPaired("Pixel"), "Pixel isn't paired with this computer yet. Run `zorbits pair` first."},
        {ZorbitsError::notPaired(""), " isn't paired with this computer yet. Run `zorbits pair` first."},
        {ZorbitsError::keyChanged("Pixel"),
         "Pixel presented a different key than when it was paired. If the app was reinstalled, unpair and pair again; "
         "otherwise something may be impersonating it."},
        {ZorbitsError::wrongCode(1), "Wrong code. The phone now shows a new one (1 attempt left)."},
        {ZorbitsError::wrongCode(3), "Wrong code. The phone now shows a new one (3 attempts left)."},
        {ZorbitsError::wrongCode(0), "Wrong code, and no attempts left. Tap Pair with Mac on the phone to start over."},
        {ZorbitsError::wrongCode(-5), "Wrong code, and no attempts left. Tap Pair with Mac on the phone to start over."},
        {ZorbitsError::pairingFailed("bad SPAKE2 message from phone"), "Pairing failed: bad SPAKE2 message from phone"},
        {ZorbitsError::http(500, "unknown"), "The phone answered 500 (unknown)."},
        {ZorbitsError::badResponse("/v1/hello: \"phoneName\" is missing"),
         "Unexpected answer from the phone: /v1/hello: \"phoneName\" is missing"},
        {ZorbitsError::storage("disk full"), "Couldn't save pairing data: disk full"},
        {ZorbitsError::rangeMismatch(-1), "The phone has -1 bytes of this file; resuming from there."},
        {ZorbitsError::rangeMismatch(3000000), "The phone has 3000000 bytes of this file; resuming from there."},
        {ZorbitsError::notEnoughSpace(48200000, 1230000000),
         "Not enough space on the phone: this sync needs 48.2 MB, and 1.23 GB is free (Zorbits leaves 500 MB spare)."},
        {ZorbitsError::phoneRefused("bad path "), "The phone refused it: bad path "},
        {ZorbitsError::musicApp("busy"), "Couldn\u2019t update the library: busy"},
        {ZorbitsError::adbNotFound(), "adb wasn't found. Install Android platform-tools or set ZORBITS_ADB."},
        {ZorbitsError::noUSBDevice(), "No phone is connected by USB with USB debugging allowed."},
        {ZorbitsError::noPhoneOnWiFi(),
         "No phone with Zorbits! found on Wi-Fi. Is the app open on the phone, on the same network?"},
        {ZorbitsError::badCode(), "The code is the 6 digits shown on the phone."},
        {ZorbitsError::pairingNotOpen(), "The phone isn't showing a code. Tap Pair with Mac on the phone first."},
        {ZorbitsError::codeExpired(), "The code expired. Tap Pair with Mac on the phone for a new one."},
        {ZorbitsError::unauthorized(), "The phone doesn't recognize this computer anymore. Pair again."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.errorDescription(), c.message);
        // what() gives a C string, so this must be EXPECT_STREQ: EXPECT_EQ would compare the two
        // addresses, not the characters.
        EXPECT_STREQ(c.error.what(), c.message.c_str());
    }
}

// The errors in the list all have an apostrophe in their sentence ("Couldn't", "isn't", "wasn't",
// "doesn't"), so the search fails as soon as one of them turns into U+2019. An error without an
// apostrophe would pass here and prove nothing.
TEST(ZorbitsErrorTest, OnlyTheMusicAppMessageUsesTheTypographicApostrophe) {
    const std::string typographic = "\u2019";
    EXPECT_NE(ZorbitsError::musicApp("x").errorDescription().find(typographic), std::string::npos);
    for (const ZorbitsError& e : {ZorbitsError::storage("x"), ZorbitsError::wifiUnreachable("x"),
                                  ZorbitsError::notPaired("x"), ZorbitsError::adbNotFound(),
                                  ZorbitsError::pairingNotOpen(), ZorbitsError::unauthorized()})
        EXPECT_EQ(e.errorDescription().find(typographic), std::string::npos) << e.what();
}

TEST(ZorbitsErrorTest, EqualityComparesCaseAndPayload) {
    EXPECT_EQ(ZorbitsError::http(404, "x"), ZorbitsError::http(404, "x"));
    EXPECT_NE(ZorbitsError::http(404, "x"), ZorbitsError::http(404, "y"));
    EXPECT_NE(ZorbitsError::http(404, "x"), ZorbitsError::http(500, "x"));
    EXPECT_EQ(ZorbitsError::severalUSBDevices({"A", "B"}), ZorbitsError::severalUSBDevices({"A", "B"}));
    // The order of the serials counts: the same two names swapped make a different error.
    EXPECT_NE(ZorbitsError::severalUSBDevices({"A", "B"}), ZorbitsError::severalUSBDevices({"B", "A"}));
    // Same payload text, different cases.
    EXPECT_NE(ZorbitsError::crypto("x"), ZorbitsError::adb("x"));
    // Both are built from the same "P", so only the case can tell them apart.
    EXPECT_NE(ZorbitsError::notPaired("P"), ZorbitsError::keyChanged("P"));
    // These cases take no payload, so two of the same case are equal.
    EXPECT_EQ(ZorbitsError::badCode(), ZorbitsError::badCode());
    EXPECT_NE(ZorbitsError::badCode(), ZorbitsError::codeExpired());
    EXPECT_TRUE(ZorbitsError::rangeMismatch(4).is<ZorbitsError::RangeMismatch>());
    // The payload is read from a temporary error, which lives until the end of the whole
    // expression. Keeping the result of get beyond this line would need a named error.
    EXPECT_EQ(ZorbitsError::rangeMismatch(4).get<ZorbitsError::RangeMismatch>()->received, 4);
}

// An error of the program's own gives its sentence, and another standard exception gives its
// what() text. Both arrive as exception pointers, so describe has to find out the type by itself.
TEST(ZorbitsErrorTest, DescribeUsesTheErrorsOwnMessage) {
    EXPECT_EQ(describe(std::make_exception_ptr(ZorbitsError::badCode())), "The code is the 6 digits shown on the phone.");
    EXPECT_EQ(describe(std::make_exception_ptr(std::runtime_error("disk on fire"))), "disk on fire");
}

}  // namespace
}  // namespace zorbits
