// zorbits-phone announces itself on DNS-SD through a real avahi-daemon (the avahi
// fixture: a private bus and a daemon in a network namespace with only lo), and a
// browse from this machine finds it with its id and port.
#include "sim_phone_fixture.h"
#include "support/child_process.h"
#include "support/test_env.h"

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

    // avahi-browse -p: =;lo;IPv4;Announced\032Phone;_zorbits._tcp;local;HOST;127.0.0.1;PORT;"id=ID"
    ChildProcess browse({"avahi-browse", "-rtp", "_zorbits._tcp"});
    const auto status = browse.waitExit(std::chrono::seconds(20));
    ASSERT_TRUE(status) << browse.output();
    bool found = false;
    std::istringstream lines(browse.output());
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("=") && line.find(";Announced\\032Phone;") != std::string::npos)
            found = line.find(";127.0.0.1;" + port + ";") != std::string::npos &&
                    line.find("\"id=" + id + "\"") != std::string::npos;
    EXPECT_TRUE(found) << browse.output();
}

}  // namespace
}  // namespace zorbits::simphone::test
