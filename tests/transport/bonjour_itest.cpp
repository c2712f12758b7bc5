// Bonjour against the real avahi-daemon of the avahi fixture (in a network namespace with
// only lo), with services published by avahi-publish; and against buses of the test's
// own for the failures: a bus without the daemon, and a stopped (wedged) bus.
#include "zorbits/core/error.h"
#include "zorbits/core/locked.h"
#include "zorbits/transport/bonjour.h"

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <fstream>

namespace zorbits {
namespace {

using namespace std::chrono;
using test::ChildProcess;
using Bonjour::Phone;

// Unique per test process, so that tests running side by side on the one daemon do not
// see each other's services.
std::string named(const std::string& name) { return name + " " + std::to_string(::getpid()); }

// A phone known by its service name alone (any interface, the default domain).
Phone byName(const std::string& name) {
    Phone phone;
    phone.name = name;
    phone.endpoint.name = name;
    return phone;
}

class Published {
public:
    Published(const std::string& name, int port, std::vector<std::string> txt = {}) {
        std::vector<std::string> argv = {"avahi-publish", "-s", name, Bonjour::serviceType, std::to_string(port)};
        argv.insert(argv.end(), txt.begin(), txt.end());
        process = std::make_unique<ChildProcess>(argv);
        EXPECT_TRUE(process->waitForOutput("Established under name")) << process->output();
    }
    void withdraw() { process.reset(); }
    std::unique_ptr<ChildProcess> process;
};

std::vector<Phone> mine(const std::vector<Phone>& phones) {
    std::vector<Phone> out;
    const std::string suffix = " " + std::to_string(::getpid());
    for (const auto& p : phones)
        if (p.name.size() > suffix.size() && p.name.compare(p.name.size() - suffix.size(), suffix.size(), suffix) == 0)
            out.push_back(p);
    return out;
}

class Avahi : public ::testing::Test {
protected:
    void SetUp() override { test::useTestEnv("avahi"); }
};

TEST_F(Avahi, BrowseFindsEachServiceWithItsTxtIdInCodePointOrder) {
    Published b(named("B"), 40001, {"id=phone-b", "v=1"});
    Published a(named("a"), 40002);
    Published c(named("C"), 40003, {"other=x", "idle=1"});
    const auto phones = mine(Bonjour::browse(1.5));
    ASSERT_EQ(phones.size(), 3u);
    EXPECT_EQ(phones[0].name, named("B"));
    EXPECT_EQ(phones[0].phoneId, "phone-b");
    EXPECT_EQ(phones[1].name, named("C"));
    EXPECT_EQ(phones[1].phoneId, std::nullopt);
    EXPECT_EQ(phones[2].name, named("a"));
    EXPECT_EQ(phones[2].phoneId, std::nullopt);
    EXPECT_EQ(phones[2].endpoint.type, Bonjour::serviceType);
}

TEST_F(Avahi, ResolveGivesTheLoopbackAddressAndThePublishedPort) {
    Published p(named("Resolve Me"), 40123, {"id=r1"});
    const auto phones = mine(Bonjour::browse(1.5));
    ASSERT_EQ(phones.size(), 1u);
    EXPECT_EQ(Bonjour::resolve(phones[0], 5), (Bonjour::Address{"127.0.0.1", 40123}));
    // A phone named by its name alone resolves too.
    EXPECT_EQ(Bonjour::resolve(byName(named("Resolve Me")), 5).port, 40123);
}

TEST_F(Avahi, ResolveOfAServiceThatIsNotThereFailsAtItsTimeLimit) {
    const Phone ghost = byName(named("Ghost"));
    const auto start = steady_clock::now();
    try {
        Bonjour::resolve(ghost, 0.5);
        FAIL() << "resolved a ghost";
    } catch (const ZorbitsError& e) {
        EXPECT_EQ(e, ZorbitsError::wifiUnreachable(named("Ghost")));
    }
    // Not before its time limit; that it ends at all is what the test run's own limit shows.
    EXPECT_GE(steady_clock::now() - start, milliseconds(450));
}

TEST_F(Avahi, WatcherReportsArrivalsAndDeparturesAndNothingAfterStop) {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::vector<Phone>> reports;
    Bonjour::Watcher watcher([&](std::vector<Phone> list) {
        std::lock_guard lock(mutex);
        reports.push_back(mine(list));
        changed.notify_all();
    });
    auto waitFor = [&](const std::function<bool(const std::vector<Phone>&)>& seen) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, seconds(10), [&] { return !reports.empty() && seen(reports.back()); });
    };
    watcher.start();
    Published first(named("One"), 40201, {"id=1"});
    Published second(named("Two"), 40202, {"id=2"});
    EXPECT_TRUE(waitFor([](const auto& l) { return l.size() == 2 && l[0].phoneId == "1" && l[1].phoneId == "2"; }));
    first.withdraw();
    EXPECT_TRUE(waitFor([&](const auto& l) { return l.size() == 1 && l[0].name == named("Two"); }));
    watcher.stop();
    const std::size_t count = [&] {
        std::lock_guard lock(mutex);
        return reports.size();
    }();
    Published third(named("Three"), 40203);
    // After stop() nothing comes: a browse sees the new service, the watcher must not.
    EXPECT_EQ(mine(Bonjour::browse(1.0)).size(), 2u);
    std::lock_guard lock(mutex);
    EXPECT_EQ(reports.size(), count);
}

TEST_F(Avahi, VanishedServiceIsNotInTheBrowse) {
    Published gone(named("Gone"), 40301, {"id=g"});
    Published stays(named("Stays"), 40302, {"id=s"});
    gone.withdraw();
    const auto phones = mine(Bonjour::browse(1.5));
    ASSERT_EQ(phones.size(), 1u);
    EXPECT_EQ(phones[0].name, named("Stays"));
}

// A private bus that has no avahi-daemon on it.
class BareBus : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string socket = (dir / "bus").string();
        bus = std::make_unique<ChildProcess>(std::vector<std::string>{
            "dbus-daemon", "--config-file=" ZORBITS_SOURCE_DIR "/tests/env/system-bus.conf", "--nofork",
            "--nopidfile", "--address=unix:path=" + socket, "--print-address=1"});
        ASSERT_TRUE(bus->waitForOutput("unix:path=")) << bus->output();
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + socket).c_str(), 1);
    }
    test::TempDir dir;
    std::unique_ptr<ChildProcess> bus;
};

TEST_F(BareBus, NoDaemonMeansAnEmptyBrowseAndAFailedResolveAtOnce) {
    // Time limits far beyond the test's own: returning at all shows that neither waited.
    constexpr double kHour = 3600;
    EXPECT_TRUE(Bonjour::browse(kHour).empty());
    EXPECT_THROW(Bonjour::resolve(byName("Nobody"), kHour), ZorbitsError);
}

TEST_F(BareBus, WedgedBusBlocksNoCallerPastItsDeadline) {
    // The bus never answers while it is stopped: every call below returns (the test's own
    // time limit would end it otherwise) with the bus still stopped, so none waited on it.
    bus->signal(SIGSTOP);
    EXPECT_TRUE(Bonjour::browse(0.5).empty());

    try {
        Bonjour::resolve(byName("Stuck"), 0.5);
        ADD_FAILURE() << "resolved on a stopped bus";
    } catch (const ZorbitsError& e) {
        EXPECT_EQ(e, ZorbitsError::wifiUnreachable("Stuck"));
    }

    {
        Bonjour::Watcher watcher([](std::vector<Phone>) {});
        watcher.start();
        watcher.stop();
    }

    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(Bonjour::resolve(byName("Stuck"), 5, stop.get_token()), Cancelled);
    bus->signal(SIGCONT);  // the workers left behind finish once the bus is gone
}

}  // namespace
}  // namespace zorbits
