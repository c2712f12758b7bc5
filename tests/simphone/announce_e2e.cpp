// zorbits-phone announces itself on DNS-SD through a real avahi-daemon (the avahi
// fixture: a private bus and a daemon in a network namespace with only lo), and the
// computer's browse finds it with its id and resolves it to its address and port.
#include "sim_phone_fixture.h"
#include "support/child_process.h"
#include "support/test_env.h"
#include "zorbits/transport/bonjour.h"

namespace zorbits::simphone::test {
namespace {

using zorbits::test::ChildProcess;

TEST(Announcement, ABrowseFindsThePhoneWithItsIdAndPort) {
    zorbits::test::useTestEnv("avahi");
    zorbits::test::TempDir dir("zorbits-phone-announce");
    ChildProcess phone({ZORBITS_PHONE_BINARY, "--data", (dir.path() / "phone").string(), "--port", "0", "--name",
                        "Announced Phone"});
    ASSERT_TRUE(phone.waitForOutput("announced ", std::chrono::seconds(20))) << phone.output();
    const std::string id = printedValue(phone.output(), "id");
    const std::string port = printedValue(phone.output(), "port");

    // The computer's own Wi-Fi route finds and resolves it.
    const auto phones = Bonjour::browse(1.5);
    const auto found = std::find_if(phones.begin(), phones.end(), [](const auto& p) { return p.name == "Announced Phone"; });
    ASSERT_NE(found, phones.end()) << phone.output();
    EXPECT_EQ(found->phoneId, id);
    const Bonjour::Address address = Bonjour::resolve(*found, 5.0);
    EXPECT_EQ(address.host, "127.0.0.1");
    EXPECT_EQ(std::to_string(address.port), port);
}

TEST(Announcement, ASecondPhoneOfTheSameNameTakesAnotherName) {
    zorbits::test::useTestEnv("avahi");
    zorbits::test::TempDir dir("zorbits-phone-announce");
    const auto start = [&](const char* folder) {
        return std::make_unique<ChildProcess>(std::vector<std::string>{
            ZORBITS_PHONE_BINARY, "--data", (dir.path() / folder).string(), "--port", "0", "--name", "Twin"});
    };
    const auto first = start("first");
    ASSERT_TRUE(first->waitForOutput("announced Twin\n", std::chrono::seconds(20))) << first->output();
    const auto second = start("second");
    ASSERT_TRUE(second->waitForOutput("announced Twin #2\n", std::chrono::seconds(20))) << second->output();
}

}  // namespace
}  // namespace zorbits::simphone::test
