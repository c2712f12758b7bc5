// The command line as a whole: exit statuses, the version, unknown commands named, failures
// as JSON with --json, and failures to reach a phone told with the phone, the address and
// what to try (a real refused connection on loopback).
#include "cli_runner.h"
#include "cli/sync_road.h"
#include "zorbits/app/addresses.h"
#include "zorbits/model/json.h"
#include "zorbits/pairing/pairing_store.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <regex>
#include <sys/socket.h>
#include <unistd.h>

namespace zorbits {
namespace {

using test::CliResult;
using test::CliRunner;

// A loopback port nobody listens on: bound for a moment to learn a free one, then closed.
int closedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The braces zero the whole struct, so the port stays 0 and bind lets the kernel pick a free
    // one.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // getsockname reads this as the room available and then writes back the size used. It also
    // fills address with the port the kernel picked, which bind does not do.
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    // The port is stored in network byte order, while the callers print it as a plain decimal
    // number.
    return ntohs(address.sin_port);
}

// Starts each test with one paired phone, Pixel 8, and an empty but existing library, so a command
// gets past those checks and reaches the failure under test.
class CommandLine : public ::testing::Test {
protected:
    void SetUp() override {
        PairedPhone phone;
        phone.phoneId = "phone-1";
        phone.name = "Pixel 8";
        phone.keyFingerprintHex = std::string(64, 'a');
        // The store is found through the same variables the runner hands to the commands, so the
        // phone lands in the temporary home and a later cli(...) call sees it as paired.
        PairingStore::commandLine([this](const char* name) -> const char* {
            const auto it = cli.env.find(name);
            return it == cli.env.end() ? nullptr : it->second.c_str();
        })->save(phone, Bytes(32, 7));
        // The folder has to exist before the scan, because scanning a missing folder fails with
        // status 1.
        std::filesystem::create_directories(cli.dir / "music");
        ASSERT_EQ(cli({"library", "scan", (cli.dir / "music").string()}).status, 0);
    }
    CliRunner cli;
};

TEST_F(CommandLine, MalformedInputIsAUsageErrorThatSaysWhatIsWrong) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The codes cover a wrong length (5 digits) and a right length with a letter in it. The
    // addresses cover a slash in the host part and port 0, which is no port to connect to.
    const Case cases[] = {
        {{"bogus"}, "zorbits has no command called bogus. `zorbits --help` lists them."},
        {{"library", "bogus"}, "zorbits library has no command called bogus. `zorbits library --help` lists them."},
        {{"pair", "12345"}, "The code is the 6 digits shown on the phone."},
        {{"pair", "12a456"}, "The code is the 6 digits shown on the phone."},
        {{"pair", "--address", "127.0.0.1/evil:1", "123456"}, "127.0.0.1/evil:1 is not HOST:PORT"},
        {{"space", "Pixel 8", "--address", "pixel:0"}, "pixel:0 is not HOST:PORT"},
        {{"sync", "--bogus"}, "--bogus"},
        {{"sync", "--usb", "--wifi"}, "excludes"},
    };
    for (const Case& c : cases) {
        // The first word alone would not tell the pair and sync cases apart in a failure, so the
        // last one is added.
        SCOPED_TRACE(c.args.front() + " " + c.args.back());
        const CliResult result = cli(c.args);
        EXPECT_EQ(result.status, cli::kExitUsage);
        // Searched for rather than compared whole, since some of these messages are fragments of
        // the option parser's own wording.
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
}

TEST_F(CommandLine, VersionAndHelpSucceed) {
    const CliResult version = cli({"--version"});
    EXPECT_EQ(version.status, 0);
    // regex_match has to cover the entire output, so an extra line or a missing final newline
    // fails.
    EXPECT_TRUE(std::regex_match(version.out, std::regex("zorbits [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << version.out;
    const CliResult help = cli({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* command : {"devices", "pair", "phones", "select", "sync", "unpair", "space", "library", "status"})
        EXPECT_NE(help.out.find(command), std::string::npos) << command;
}

TEST_F(CommandLine, WithJsonAFailureIsAJsonObjectAndTheStatusStays) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    // Status 1 is for a well-formed request that could not be carried out, 2 for one typed
    // wrongly. Asking for JSON must not change either.
    const Case cases[] = {
        {{"select", "Nobody", "--json"}, 1, "No paired phone called Nobody. `zorbits phones` lists them."},
        {{"space", "Nobody", "--json"}, 1, "No paired phone called Nobody. `zorbits phones` lists them."},
        {{"sync", "--json", "--address", "nowhere"}, 2, "nowhere is not HOST:PORT (for example 192.168.1.20:47265)."},
        {{"library", "scan", "--json", (cli.dir / "missing").string()}, 1, (cli.dir / "missing").string() + " is not a folder."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        const CliResult result = cli(c.args);
        EXPECT_EQ(result.status, c.status);
        const Json j = Json::parse(result.out);
        // The whole object is compared, so an extra key fails too. The status inside it repeats
        // the exit status.
        EXPECT_EQ(j, (Json{{"error", c.message}, {"status", c.status}})) << result.out;
        EXPECT_EQ(result.err, c.message + "\n");  // and to stderr for a person watching
    }
    // A parse error too, told by the parser.
    const CliResult parse = cli({"phones", "--json", "--bogus"});
    EXPECT_EQ(parse.status, 2);
    // The message is left unchecked because its wording belongs to the parser.
    EXPECT_EQ(Json::parse(parse.out)["status"], 2);
}

TEST_F(CommandLine, AFailedConnectionNamesThePhoneTheAddressAndWhatToTry) {
    // Taken once, so every case and the expected texts name the same port.
    const std::string address = "127.0.0.1:" + std::to_string(closedPort());
    const std::string told = "Couldn't reach Pixel 8 at " + address + ": connection refused. Is Zorbits! open on the phone?";
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Pairing happens before a name is known, so that case says "the phone" where the others say
    // Pixel 8.
    const Case cases[] = {
        {{"space", "Pixel 8", "--address", address}, told},
        {{"sync", "Pixel 8", "--address", address}, told},
        {{"pair", "--address", address, "123456"},
         "Couldn't reach the phone at " + address + ": connection refused. Is Zorbits! open on the phone?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        const CliResult result = cli(c.args);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, c.message + "\n");
    }
    // Unpairing succeeds although the phone can't be told, and the reason goes to stdout as a
    // remark. It comes last because the cases above need Pixel 8 to be paired.
    const CliResult unpair = cli({"unpair", "Pixel 8", "--address", address});
    EXPECT_EQ(unpair.status, 0);
    EXPECT_NE(unpair.out.find("The phone couldn't be told to forget it: " + told), std::string::npos) << unpair.out;
}

TEST_F(CommandLine, StatusSaysWhereAPhoneWasLastSeenEvenWhenItCantBeReached) {
    // Nothing exists at this path, so an adb installed on the machine running the tests, or a
    // phone plugged into it, has no say in the result.
    cli.env["ZORBITS_ADB"] = (cli.dir / "no-adb").string();
    const Transport::Address address{"127.0.0.1", closedPort()};
    // Stored under the runner's ZORBITS_HOME and keyed by the phone's id, not its name, so it must
    // match the id saved in SetUp.
    app::RememberedAddresses(cli.dir / "home").remember("phone-1", address);
    const CliResult status = cli({"status"});
    EXPECT_EQ(status.status, 0) << status.err;
    // One search over three lines also fixes their order and that nothing stands between them.
    EXPECT_NE(status.out.find("Pixel 8\n  last seen:  at " + app::addressText(address) + "\n  last sync:  never\n"),
              std::string::npos)
        << status.out;
    EXPECT_NE(status.out.find("  next sync:  can't tell now: Pixel 8 wasn't found"), std::string::npos) << status.out;
    const Json json = Json::parse(cli({"status", "--json"}).out);
    EXPECT_EQ(json[0]["lastSeen"], Json::array({{{"kind", "address"}, {"host", "127.0.0.1"}, {"port", address.port}}}));
    // Where the text says it can't tell, the JSON has null.
    EXPECT_EQ(json[0]["next"], nullptr);
}

// Without a phone: the plan alone says whether the real sync would go ahead.
TEST(DryRunRefusal, TheDeleteGuardAndTheSpaceCheckAreToldAsTheRealSyncWouldStop) {
    // Builds by hand the parts of a sync outcome that the refusal is decided on: how many songs
    // would go, how many are on the phone, and the bytes needed and free.
    const auto outcome = [](std::size_t deletes, std::size_t onPhone, std::int64_t needed, std::int64_t free) {
        SyncSession::Outcome o;
        // Each id is distinct and padded to 16 hex digits; i = 10 gives 000000000000000A.
        for (std::size_t i = 0; i < deletes; ++i) o.plan.deletes.push_back(fmt::format("{:016X}", i));
        o.manifest.tracks.resize(onPhone);
        o.plan.bytesNeeded = needed;
        o.freeBytes = free;
        return o;
    };
    const std::int64_t gigabyte = 1'000'000'000;
    // Removing 2 of 30 songs passes without a limit being given, while 25 of 30 does not.
    EXPECT_EQ(cli::dryRunRefusal(outcome(2, 30, 0, gigabyte), std::nullopt), std::nullopt);
    EXPECT_EQ(cli::dryRunRefusal(outcome(25, 30, 0, gigabyte), std::nullopt),
              "The real sync would stop here, before changing anything: it would remove 25 of the 30 songs on the "
              "phone. To allow it: zorbits sync --max-delete 25");
    // The limit is inclusive: 25 removals pass with a limit of 25, so the command suggested in the
    // message above really does let the sync go ahead.
    EXPECT_EQ(cli::dryRunRefusal(outcome(25, 30, 0, gigabyte), 25), std::nullopt);
    // Needed and free are equal here and it is still refused, so an exact fit is not enough. With
    // no deletes and an empty phone, the delete guard can't be what answers.
    const auto space = cli::dryRunRefusal(outcome(0, 0, gigabyte, gigabyte), std::nullopt);
    ASSERT_TRUE(space);
    // rfind from position 0 is a test for a prefix. The figures after it are left open.
    EXPECT_EQ(space->rfind("The real sync would stop here, before changing anything: Not enough space on the phone: ", 0), 0u)
        << *space;
}

}  // namespace
}  // namespace zorbits
