// ADB against the fake adb of tests/fixtures/adb (answers and exit codes from files) and
// against Debian's real adb with no device attached, on the private server port, HOME
// and TMPDIR of the adb fixture, whose server is running before the tests start.
#include "zorbits/core/error.h"
#include "zorbits/transport/adb.h"

#include "support/temp_dir.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace zorbits {
namespace {

using namespace std::chrono;

const std::string kFakeAdb = ZORBITS_FIXTURES_DIR "/adb/fake-adb";

class FakeAdb : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("FAKE_ADB_DIR", dir.path().c_str(), 1); }
    void answer(const std::string& command, const std::string& out, const std::string& err = "", int exit = 0) {
        std::ofstream(dir / (command + ".out"), std::ios::binary) << out;
        if (!err.empty()) std::ofstream(dir / (command + ".err"), std::ios::binary) << err;
        if (exit != 0) std::ofstream(dir / (command + ".exit")) << exit;
    }
    std::string calls() const {
        std::ifstream in(dir / "calls");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string adbMessage(const std::function<void()>& call) {
        try {
            call();
        } catch (const ZorbitsError& e) {
            if (auto* adb = e.get<ZorbitsError::Adb>()) return adb->text;
            return std::string("not an adb error: ") + e.what();
        }
        return "no error";
    }

    test::TempDir dir;
    ADB adb{kFakeAdb};
};

TEST_F(FakeAdb, DevicesRunsDevicesLongAndParsesItsOutput) {
    answer("devices", "List of devices attached\nR58M123\tdevice usb:1-1 model:Big_Phone_2\nX unauthorized\n\n");
    EXPECT_EQ(adb.devices(), (std::vector<ADB::Device>{{"R58M123", "device", "Big Phone 2"}, {"X", "unauthorized", {}}}));
    EXPECT_EQ(calls(), "devices -l\n");
}

TEST_F(FakeAdb, ForwardAsksForAnyLocalPortAndReturnsTheOnePrinted) {
    answer("forward", "41234\n");
    EXPECT_EQ(adb.forward("R58M", 47265), 41234);
    EXPECT_EQ(calls(), "-s R58M forward tcp:0 tcp:47265\n");
}

TEST_F(FakeAdb, ForwardWithOtherOutputFailsWithTheOutputAsPrinted) {
    answer("forward", "  nonsense\n");
    EXPECT_EQ(adbMessage([&] { adb.forward("R58M", 47265); }), "unexpected forward output:   nonsense\n");
    answer("forward", "");
    EXPECT_EQ(adbMessage([&] { adb.forward("R58M", 47265); }), "unexpected forward output: ");
}

TEST_F(FakeAdb, FailureCarriesTheTrimmedErrorOutputOrTheExitStatus) {
    answer("forward", "ignored", "\n  adb: error: device 'R58M' not found \n", 1);
    EXPECT_EQ(adbMessage([&] { adb.forward("R58M", 47265); }), "adb: error: device 'R58M' not found");
    answer("devices", "", " \n", 1);
    std::filesystem::remove(dir / "devices.err");
    EXPECT_EQ(adbMessage([&] { adb.devices(); }), "exit 1");
    answer("devices", "", "", 7);
    EXPECT_EQ(adbMessage([&] { adb.devices(); }), "exit 7");
}

TEST_F(FakeAdb, ToolThatCannotStartIsAnAdbError) {
    ADB missing{(dir / "no-such-adb").string()};
    EXPECT_NE(adbMessage([&] { missing.devices(); }).find("No such file or directory"), std::string::npos);
    std::ofstream(dir / "plain") << "#!/bin/sh\n";  // not executable
    ADB plain{(dir / "plain").string()};
    EXPECT_NE(adbMessage([&] { plain.devices(); }).find("Permission denied"), std::string::npos);
}

TEST_F(FakeAdb, WakeStartsTheSyncServiceAndReadsAnErrorInItsOutput) {
    answer("shell", "Starting service: Intent { act=app.zorbits.phone.action.SYNC }\n");
    adb.wakePhoneApp("R58M");
    EXPECT_EQ(calls(), "-s R58M shell am start-foreground-service -n app.zorbits.phone/.SyncService -a "
                       "app.zorbits.phone.action.SYNC\n");
    answer("shell", "Error: Not found; no service started.\n");
    EXPECT_EQ(adbMessage([&] { adb.wakePhoneApp("R58M"); }),
              "couldn't start Zorbits! on the phone: Error: Not found; no service started.\n");
}

TEST_F(FakeAdb, RemoveForwardIgnoresEveryFailure) {
    answer("forward-remove", "", "adb: error: listener 'tcp:41234' not found", 1);
    adb.removeForward("R58M", 41234);
    EXPECT_EQ(calls(), "-s R58M forward --remove tcp:41234\n");
    ADB missing{(dir / "no-such-adb").string()};
    missing.removeForward("R58M", 41234);
}

TEST_F(FakeAdb, BothPipesAreDrainedSoALoudToolDoesNotStall) {
    // Far more than a pipe holds, on both streams: a reader of one stream only would
    // leave the tool blocked on the other.
    const std::string line(99, 'x');
    std::string big;
    for (int i = 0; i < 3000; ++i) big += line + "\n";
    answer("devices", "List of devices attached\n" + big, big);
    EXPECT_EQ(adb.devices().size(), 0u);  // lines of one field
}

TEST_F(FakeAdb, ToolThatDoesNotAnswerIsKilledAtItsTimeLimit) {
    std::ofstream(dir / "devices.sleep") << 30;
    adb.timeout = milliseconds(300);
    const auto start = steady_clock::now();
    EXPECT_EQ(adbMessage([&] { adb.devices(); }), "no answer from adb within 0.3 s");
    EXPECT_LT(steady_clock::now() - start, seconds(5));
}

TEST_F(FakeAdb, StopRequestKillsTheToolAndThrowsCancelled) {
    std::ofstream(dir / "devices.sleep") << 30;
    std::stop_source stop;
    std::jthread stopper([&] {
        std::this_thread::sleep_for(milliseconds(200));  // lets the tool start; what is tested is that it is ended
        stop.request_stop();
    });
    const auto start = steady_clock::now();
    EXPECT_THROW(adb.devices(stop.get_token()), Cancelled);
    EXPECT_LT(steady_clock::now() - start, seconds(5));
}

TEST_F(FakeAdb, OutputFarBeyondAnyListingFails) {
    std::ofstream out(dir / "devices.out", std::ios::binary);
    const std::string chunk(1 << 16, 'y');
    for (std::size_t written = 0; written <= ADB::kMaxOutput; written += chunk.size()) out << chunk;
    out.close();
    EXPECT_EQ(adbMessage([&] { adb.devices(); }), "adb printed more than it ever should");
}

TEST_F(FakeAdb, InvalidUtf8InTheOutputIsReplaced) {
    answer("devices", "List\nR\xFF" "1 device model:M\xC3\n");
    EXPECT_EQ(adb.devices(), (std::vector<ADB::Device>{{"R\xEF\xBF\xBD" "1", "device", "M\xEF\xBF\xBD"}}));
}

TEST_F(FakeAdb, ConcurrentRunsEachGetTheirOwnChild) {
    answer("devices", "List of devices attached\nA device\n");
    std::vector<std::jthread> threads;
    std::atomic<int> ok{0};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            if (adb.devices().size() == 1) ++ok;
        });
    threads.clear();
    EXPECT_EQ(ok, 8);
}

class RealAdb : public ::testing::Test {
protected:
    void SetUp() override { test::useTestEnv("adb"); }
    ADB adb = ADB::locate(std::vector<std::string>{"/usr/bin/adb"});
};

TEST_F(RealAdb, DevicesWithNoPhoneAttachedIsEmpty) {
    // The private server is running (the fixture started it): only the listing is printed.
    EXPECT_EQ(adb.run({"devices", "-l"}), "List of devices attached\n\n");
    EXPECT_TRUE(adb.devices().empty());
}

TEST_F(RealAdb, ForwardToAPhoneThatIsNotThereFailsWithTheToolsWords) {
    std::string text;
    try {
        adb.forward("ZORBITS-NO-SUCH-SERIAL", 47265);
    } catch (const ZorbitsError& e) {
        ASSERT_TRUE(e.is<ZorbitsError::Adb>()) << e.what();
        text = e.get<ZorbitsError::Adb>()->text;
    }
    EXPECT_NE(text.find("'ZORBITS-NO-SUCH-SERIAL' not found"), std::string::npos) << text;
    adb.removeForward("ZORBITS-NO-SUCH-SERIAL", 1);
}

// A loopback port free right now, below the range the kernel hands out by itself.
std::uint16_t freeFixedPort() {
    unsigned ephemeral = 32768;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> ephemeral;
    std::mt19937 pick{std::random_device{}()};
    for (;;) {
        const auto port = static_cast<std::uint16_t>(std::uniform_int_distribution<unsigned>(10000, ephemeral - 1)(pick));
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool free = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        if (free && port != 5037) return port;
    }
}

// As at a user's first call after boot, no server runs yet: the call starts one (here on a
// port and in a HOME of this test's own), says so on standard error, and only the listing
// is read. adb takes the port as a number, so one taken before the server binds it ("didn't
// ACK") is tried again with another.
TEST(RealAdbFirstCall, StartsTheServerAndReadsOnlyTheListing) {
    const test::TempDir home("zorbits-adb");
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("TMPDIR", home.path().c_str(), 1);
    const ADB adb = ADB::locate(std::vector<std::string>{"/usr/bin/adb"});
    std::string listing, failure;
    for (int attempt = 0; attempt < 5 && listing.empty(); ++attempt) {
        ::setenv("ANDROID_ADB_SERVER_PORT", std::to_string(freeFixedPort()).c_str(), 1);
        try {
            listing = adb.run({"devices", "-l"});
        } catch (const ZorbitsError& e) {
            failure = e.what();
            if (failure.find("didn't ACK") == std::string::npos) break;
        }
    }
    try {
        adb.run({"kill-server"});
    } catch (const ZorbitsError&) {
        // No server to stop.
    }
    EXPECT_EQ(listing, "List of devices attached\n\n") << failure;
}

}  // namespace
}  // namespace zorbits
