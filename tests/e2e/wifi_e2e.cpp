// Over Wi-Fi: zorbits-phone announces itself through the real avahi-daemon of the avahi
// fixture; the command line finds it (devices), pairs with it by its code and syncs,
// all through DNS-SD.
#include "support/e2e_fixture.h"
#include "support/test_env.h"

#include <gmock/gmock.h>

#include <cstdlib>

namespace zorbits::e2e {
namespace {

using ::testing::HasSubstr;

TEST(WifiE2E, FindsPairsAndSyncsAnAnnouncedPhone) {
    test::useTestEnv("avahi");
    Computer computer;
    computer.env["DBUS_SYSTEM_BUS_ADDRESS"] = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    const auto files = computer.makeLibrary();
    test::TempDir phoneRoot("zorbits-e2e-phone");
    Phone phone(phoneRoot / "phone", {"--name", "Kitchen Phone"});
    ASSERT_TRUE(phone.process().waitForOutput("announced ", 20s)) << phone.process().output();

    const Json before = Json::parse(computer.run({"devices", "--json"}).out);
    ASSERT_EQ(before["wifi"].size(), 1u) << before.dump();
    EXPECT_EQ(before["wifi"][0]["name"], "Kitchen Phone");
    EXPECT_EQ(before["wifi"][0]["id"], phone.id());
    EXPECT_EQ(before["wifi"][0]["address"], "127.0.0.1:" + phone.portText());
    EXPECT_EQ(before["wifi"][0]["paired"], false);
    EXPECT_TRUE(before["usb"].empty());

    phone.openPairing();
    const Result pair = computer.run({"pair", "--wifi", Phone::kCode});
    ASSERT_EQ(pair.status, 0) << pair.out << pair.err;
    EXPECT_THAT(pair.out, HasSubstr("Paired with Kitchen Phone."));
    EXPECT_EQ(Json::parse(computer.run({"devices", "--json"}).out)["wifi"][0]["paired"], true);

    ASSERT_EQ(computer.run({"select", "kitchen phone", "--entire-library"}).status, 0);
    // No route given and nothing on USB: the one paired phone on Wi-Fi.
    const Result sync = computer.run({"sync"});
    ASSERT_EQ(sync.status, 0) << sync.out << sync.err;
    EXPECT_THAT(sync.out, HasSubstr("over Wi-Fi (Kitchen Phone at 127.0.0.1)"));
    expectPhoneHolds(phone, files, {"So What", "Blue in Green", "Sinnerman"});
}

}  // namespace
}  // namespace zorbits::e2e
