// The USB poll's map (which devices are probed, which kept) and its change test, and the
// Wi-Fi probes' bookkeeping.
#include "zorbits/app/probes.h"

#include <gtest/gtest.h>

namespace zorbits::app {
namespace {

// Feeds hand-made device lists and announcements to the two kinds of probing. A USB poll takes the
// previous map and returns the next, asking a callback about devices it can't yet identify, and
// sameDevices decides whether two such maps differ. WifiProbes instead keeps its checking and
// answered sets between calls, so the steps of its test build on each other and must stay in this
// order.
ADB::Device device(std::string serial, std::string state, std::optional<std::string> model = std::nullopt) {
    return ADB::Device{std::move(serial), std::move(state), std::move(model)};
}

TEST(UsbPoll, EachDeviceByItsState) {
    const std::map<std::string, UsbPhone> current = {
        {"KNOWN", UsbPhone{"P1", "Pixel", std::nullopt}},
        {"UNKNOWN", UsbPhone{std::nullopt, "Moto", std::string(kOpenAppOnPhone)}},
    };
    std::vector<std::string> probed;
    // Records what it was asked and never finds an id. With no model to go by, the label is the
    // serial, hence NEW/NEW.
    const UsbProbe probe = [&](const std::string& serial, const std::string& label) {
        probed.push_back(serial + "/" + label);
        return UsbPhone{std::nullopt, label, std::string(kOpenAppOnPhone)};
    };
    const auto next = pollDevices({device("KNOWN", "device", "Pixel_8"), device("UNKNOWN", "device", "Moto G"),
                                   device("LOCKED", "unauthorized", "Galaxy S9"), device("BARE", "offline"),
                                   device("NEW", "device")},
                                  current, probe);
    // Identified once, never probed again while attached; unidentified probed at every poll.
    EXPECT_EQ(probed, (std::vector<std::string>{"UNKNOWN/Moto G", "NEW/NEW"}));
    // The poll reports the model Pixel_8, yet the entry keeps its name Pixel: an identified phone
    // is carried over whole.
    EXPECT_EQ(next.at("KNOWN"), current.at("KNOWN"));
    EXPECT_EQ(next.at("LOCKED"), (UsbPhone{std::nullopt, "Galaxy S9", std::string(kAllowUsbDebugging)}));
    EXPECT_EQ(next.at("BARE"), (UsbPhone{std::nullopt, "BARE", std::string(kAllowUsbDebugging)}));
    EXPECT_EQ(next.size(), 5u);
}

TEST(UsbPoll, AChangeIsOneOfSerialIdOrProblem) {
    const std::map<std::string, UsbPhone> base = {{"S", UsbPhone{"P", "Pixel", std::nullopt}}};
    struct Case {
        const char* what;
        std::map<std::string, UsbPhone> other;
        bool same;
    };
    // Each case is compared with base. In the last one serial and id join to SP just as S and P
    // do, so a comparison of joined text would wrongly see no change.
    const std::vector<Case> cases = {
        {"identical", base, true},
        {"renamed only", {{"S", UsbPhone{"P", "Pixel 8", std::nullopt}}}, true},
        {"other id", {{"S", UsbPhone{"Q", "Pixel", std::nullopt}}}, false},
        {"a problem", {{"S", UsbPhone{"P", "Pixel", std::string(kOpenAppOnPhone)}}}, false},
        {"other serial", {{"T", UsbPhone{"P", "Pixel", std::nullopt}}}, false},
        {"gone", {}, false},
        {"texts that run together", {{"SP", UsbPhone{std::string(), "Pixel", std::nullopt}}}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(sameDevices(base, c.other), c.same) << c.what;
}

Bonjour::Phone announced(std::string name, std::optional<std::string> id) {
    Bonjour::Phone phone;
    phone.name = name;
    phone.phoneId = std::move(id);
    phone.endpoint.name = std::move(name);
    return phone;
}

TEST(WifiProbes, AnsweredStayWhileAnnouncedFailedAreProbedAgain) {
    WifiProbes w;
    // The phone without an id is left out, since checks are tracked by phone id.
    auto toProbe = w.startChecks({announced("A", "a"), announced("B", "b"), announced("No id", std::nullopt)});
    ASSERT_EQ(toProbe.size(), 2u);
    EXPECT_EQ(w.checking, (std::set<std::string>{"a", "b"}));
    // Announcements change while both probes are in flight: nothing is probed twice.
    EXPECT_TRUE(w.startChecks({announced("A", "a"), announced("B", "b")}).empty());

    w.finishCheck("a", std::string("a"));
    // An answer under another id ends the check but doesn't count, so b is due again next round.
    w.finishCheck("b", std::string("somebody else"));
    EXPECT_EQ(w.answered, (std::set<std::string>{"a"}));
    EXPECT_TRUE(w.checking.empty());

    toProbe = w.startChecks({announced("A", "a"), announced("B", "b")});
    ASSERT_EQ(toProbe.size(), 1u);
    EXPECT_EQ(toProbe[0].phoneId, "b");
    w.finishCheck("b", std::nullopt);

    // A goes away and comes back: it is probed again.
    w.startChecks({announced("B", "b")});
    EXPECT_TRUE(w.answered.empty());
    // The startChecks call that dropped a also began another check of b; this ends it.
    w.finishCheck("b", std::nullopt);
    toProbe = w.startChecks({announced("A", "a")});
    ASSERT_EQ(toProbe.size(), 1u);
    EXPECT_EQ(toProbe[0].phoneId, "a");
}

}  // namespace
}  // namespace zorbits::app
