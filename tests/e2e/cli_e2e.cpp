// The command line's everyday screens against zorbits-phone: `zorbits status` before and
// after a sync, routes in JSON as structures, a dry run the real sync would refuse for
// want of space, and a paired phone found on no route.
#include "support/e2e_fixture.h"

#include <gmock/gmock.h>

namespace zorbits::e2e {
namespace {

using ::testing::HasSubstr;

using CliE2E = PairedPhoneTest;

TEST_F(CliE2E, StatusShowsEachPhoneItsLastSyncAndWhatTheNextSyncWouldDo) {
    ASSERT_NO_FATAL_FAILURE(startPaired());
    const Result before = computer.run({"status"});
    ASSERT_EQ(before.status, 0) << before.err;
    EXPECT_THAT(before.out, HasSubstr("Pixel 8\n"));
    EXPECT_THAT(before.out, HasSubstr("  last seen:  over USB (EMU0001)\n"));
    EXPECT_THAT(before.out, HasSubstr("  last sync:  never\n"));
    EXPECT_THAT(before.out, HasSubstr("  next sync:  3 songs to send ("));
    EXPECT_TRUE(phone->changesLogged().empty());  // a look, not a sync

    const Json json = Json::parse(computer.run({"status", "--json"}).out);
    ASSERT_EQ(json.size(), 1u);
    EXPECT_EQ(json[0]["phone"]["name"], "Pixel 8");
    EXPECT_EQ(json[0]["route"], (Json{{"kind", "usb"}, {"serial", "EMU0001"}}));
    EXPECT_EQ(json[0]["lastSeen"], Json::array({{{"kind", "usb"}, {"serial", "EMU0001"}}}));
    EXPECT_EQ(json[0]["next"]["uploads"], 3);
    EXPECT_EQ(json[0]["next"]["covers"], 1);
    EXPECT_EQ(json[0]["error"], nullptr);

    const Result sync = computer.run({"sync", "--json"});
    ASSERT_EQ(sync.status, 0) << sync.err;
    EXPECT_EQ(Json::parse(sync.out)["route"], (Json{{"kind", "usb"}, {"serial", "EMU0001"}}));
    const Result after = computer.run({"status"});
    EXPECT_THAT(after.out, HasSubstr("  next sync:  nothing to send or remove (3 songs on the phone)\n"));
    EXPECT_THAT(after.out, ::testing::Not(HasSubstr("last sync:  never")));

    // Gone from every route: status says so for that phone and still succeeds.
    computer.plugIn({});
    const Result away = computer.run({"status"});
    EXPECT_EQ(away.status, 0);
    EXPECT_THAT(away.out, HasSubstr("  next sync:  can't tell now: Pixel 8 wasn't found: not on USB and not on Wi-Fi."));
}

TEST_F(CliE2E, SpaceAndSyncByAddressGiveTheRouteAsHostAndPort) {
    ASSERT_NO_FATAL_FAILURE(startPaired());
    const std::string address = "127.0.0.1:" + phone->portText();
    const Result space = computer.run({"space", "Pixel 8", "--address", address, "--json"});
    ASSERT_EQ(space.status, 0) << space.err;
    const Json j = Json::parse(space.out);
    EXPECT_EQ(j["route"], (Json{{"kind", "address"}, {"host", "127.0.0.1"}, {"port", std::stoi(phone->portText())}}));
    EXPECT_GT(j["freeBytes"].get<std::int64_t>(), 0);
    EXPECT_EQ(j["phone"]["name"], "Pixel 8");
}

TEST_F(CliE2E, ADryRunThatTheSyncWouldRefuseForSpaceSaysSoAndFails) {
    ASSERT_NO_FATAL_FAILURE(startPaired({"--free-bytes", "1000"}));
    const Result dry = computer.run({"sync", "--dry-run"});
    EXPECT_EQ(dry.status, 1) << dry.out << dry.err;
    EXPECT_THAT(dry.out, HasSubstr("Would send 3 songs"));  // the plan is still shown
    EXPECT_THAT(dry.err, HasSubstr("The real sync would stop here, before changing anything: Not enough space on the phone"));
    const Result json = computer.run({"sync", "--dry-run", "--json"});
    EXPECT_EQ(json.status, 1);
    const Json plan = Json::parse(json.out);
    EXPECT_EQ(plan["fits"], false);
    EXPECT_THAT(plan["refused"].get<std::string>(), HasSubstr("Not enough space on the phone"));
    EXPECT_TRUE(phone->changesLogged().empty());
}

TEST_F(CliE2E, APairedPhoneFoundOnNoRouteSaysSoAndSuggestsAnAddress) {
    ASSERT_NO_FATAL_FAILURE(startPaired());
    computer.plugIn({});  // unplugged, and no phones announced
    for (const std::vector<std::string>& args : {std::vector<std::string>{"sync", "Pixel 8"}, {"space", "Pixel 8"}}) {
        const Result r = computer.run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Pixel 8 wasn't found: not on USB and not on Wi-Fi. Connect it by USB, open Zorbits! on it, or "
                         "give its address with --address HOST:PORT.\n");
        EXPECT_THAT(r.err, HasSubstr("--address HOST:PORT"));
    }
}

// `select --auto-sync` chooses the desktop app's syncing by itself for the phone, in the
// app's folder (here the shared ZORBITS_HOME), beside phones.json and not in it.
TEST_F(CliE2E, SelectAutoSyncChoosesTheDesktopAppsSyncWhenThePhoneConnects) {
    ASSERT_NO_FATAL_FAILURE(startPaired());
    const Result on = computer.run({"select", "Pixel 8", "--auto-sync"});
    ASSERT_EQ(on.status, 0) << on.err;
    EXPECT_EQ(on.out, "The desktop app will sync Pixel 8 by itself when it connects.\n");
    const auto chosen = [this] {
        return json::parse(readText(computer.dir / "zorbits" / "auto-sync.json"))["phones"] == Json::array({phone->id()});
    };
    EXPECT_TRUE(chosen());
    EXPECT_EQ(readText(computer.dir / "zorbits" / "phones.json").find("auto"), std::string::npos);
    EXPECT_EQ(json::parse(computer.run({"select", "Pixel 8", "--json"}).out)["autoSync"], true);
    const Result off = computer.run({"select", "Pixel 8", "--no-auto-sync"});
    EXPECT_EQ(off.out, "Pixel 8 no longer syncs by itself when it connects.\n");
    EXPECT_FALSE(chosen());
}

// With several phones paired and none named, a sync that finds none of them names them
// all (with the address each was looked for at), how to pick one, and what to check.
TEST_F(CliE2E, ASyncOfNoPhoneNamedThatFindsNoneOfSeveralPairedNamesThemAndWhatToCheck) {
    ASSERT_NO_FATAL_FAILURE(startPaired());
    std::string address;
    {
        Phone tablet(phoneRoot / "tablet", {"--no-announce", "--name", "Tab S9"});
        tablet.openPairing();
        address = "127.0.0.1:" + tablet.portText();
        const Result pair = computer.run({"pair", "--address", address, Phone::kCode});
        ASSERT_EQ(pair.status, 0) << pair.out << pair.err;
    }
    computer.plugIn({});  // Pixel 8 unplugged, the tablet stopped, no phones announced

    const Result r = computer.run({"sync"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.err, "None of the paired phones was found (Pixel 8, Tab S9 (not at " + address +
                         ")): none is on USB or on Wi-Fi. To sync one, name it: zorbits sync NAME. On USB, check "
                         "that `adb devices` lists it as a device (allow this computer on the phone); on Wi-Fi, open "
                         "Zorbits! on it, on the same network as this computer, or give its address with --address "
                         "HOST:PORT.\n");
    // A route the user chose keeps its own message.
    EXPECT_THAT(computer.run({"sync", "--wifi"}).err, HasSubstr("No phone with Zorbits! found on Wi-Fi."));
}

}  // namespace
}  // namespace zorbits::e2e
