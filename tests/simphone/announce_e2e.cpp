// zorbits-phone announces itself on DNS-SD through a real avahi-daemon (the avahi
// fixture: a private bus and a daemon in a network namespace with only lo), and the
// computer's browse finds it with its id and resolves it to its address and port.
#include "sim_phone_fixture.h"
#include "support/sim_phone.h"
#include "support/test_env.h"
#include "zorbits/transport/bonjour.h"

namespace zorbits::simphone::test {
namespace {

using zorbits::test::SimPhoneProcess;

// zorbits-phone in `data`, announced where the avahi fixture's daemon runs.
std::unique_ptr<SimPhoneProcess> announcedPhone(const std::filesystem::path& data, const std::string& name) {
    return std::make_unique<SimPhoneProcess>(ZORBITS_PHONE_BINARY,
                                             SimPhoneProcess::Options{{"--name", name}, data, {}, true});
}

TEST(Announcement, ABrowseFindsThePhoneWithItsIdAndPort) {
    zorbits::test::useTestEnv("avahi");
    zorbits::test::TempDir dir("zorbits-phone-announce");
    const auto phone = announcedPhone(dir.path() / "phone", "Announced Phone");
    ASSERT_TRUE(phone->process().waitForOutput("announced ", std::chrono::seconds(20))) << phone->process().output();

    // The computer's own Wi-Fi route finds and resolves it.
    const auto phones = Bonjour::browse(1.5);
    const auto found = std::find_if(phones.begin(), phones.end(), [](const auto& p) { return p.name == "Announced Phone"; });
    ASSERT_NE(found, phones.end()) << phone->process().output();
    EXPECT_EQ(found->phoneId, phone->id());
    const Bonjour::Address address = Bonjour::resolve(*found, 5.0);
    EXPECT_EQ(address.host, "127.0.0.1");
    EXPECT_EQ(address.port, phone->port());
}

TEST(Announcement, ASecondPhoneOfTheSameNameTakesAnotherName) {
    zorbits::test::useTestEnv("avahi");
    zorbits::test::TempDir dir("zorbits-phone-announce");
    const auto first = announcedPhone(dir.path() / "first", "Twin");
    ASSERT_TRUE(first->process().waitForOutput("announced Twin\n", std::chrono::seconds(20))) << first->process().output();
    const auto second = announcedPhone(dir.path() / "second", "Twin");
    ASSERT_TRUE(second->process().waitForOutput("announced Twin #2\n", std::chrono::seconds(20)))
        << second->process().output();
}

}  // namespace
}  // namespace zorbits::simphone::test
