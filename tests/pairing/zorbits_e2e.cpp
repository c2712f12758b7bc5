// The facade end to end against zorbits-phone (the simulated phone, a real HTTPS server
// on loopback): over a USB route whose fake adb (tests/fixtures/adb) forwards to the
// phone's port, and over Wi-Fi through a real avahi-daemon that the phone announces
// itself to, one of the test's own (PrivateTestEnv), so that each test counts only its own
// phones. Tokens go to the real gnome-keyring of the keyring fixture or to private files.
#include "zorbits/core/error.h"
#include "zorbits/pairing/file_secret_store.h"
#include "zorbits/pairing/keychain_secret_store.h"
#include "zorbits/pairing/zorbits.h"

#include "support/sim_phone.h"
#include "support/private_env.h"
#include "support/temp_dir.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <csignal>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#ifndef ZORBITS_PHONE_BINARY
#error "the end-to-end tests need the zorbits-phone program"
#endif

namespace zorbits {
namespace {

using namespace std::chrono;
using test::TempDir;

constexpr const char* kCode = "135790";
// The phones are announced before a test browses, on a daemon of the test's own: a
// shorter browse than the facade's own still sees them.
constexpr double kBrowseSeconds = 1;

// A file that can't be opened gives an empty string, so the call log can be read before the fake
// adb has written it.
std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// One run of zorbits-phone on a data folder (the phone's identity, key and pairings
// survive a restart on the same folder).
class SimPhone : public test::SimPhoneProcess {
public:
    SimPhone(const std::filesystem::path& data, std::vector<std::string> args, bool announce = false)
        : SimPhoneProcess(ZORBITS_PHONE_BINARY, Options{std::move(args), data, {}, announce}) {
        // Waits until the phone reports its announcement, so that a browse started afterwards can
        // find it. Throwing fails the test here, close to the cause, instead of in a later search.
        if (announce && !process().waitForOutput("announced ", seconds(30)))
            throw std::runtime_error("not announced: " + process().output());
    }
    std::string fingerprintHex() const { return hex(fingerprint()); }
};

// A fake adb with one ready device "SIM1" (and an unauthorized one) forwarding to `port`.
class FakeUsb {
public:
    // The test and the fake adb talk through files in this folder: the test writes the device
    // listing and the forwarded port, and the fake logs its calls. The environment variables are
    // set for the whole process, so the newest FakeUsb is the one in effect.
    explicit FakeUsb(const TempDir& dir) : dir_(dir / "adb") {
        std::filesystem::create_directories(dir_);
        ::setenv("FAKE_ADB_DIR", dir_.c_str(), 1);
        ::setenv("ZORBITS_ADB", ZORBITS_FIXTURES_DIR "/adb/fake-adb", 1);
        devices("List of devices attached\nSIM1\tdevice usb:1-1 model:Sim_Phone transport_id:1\nNOPE unauthorized\n");
    }
    // Replaces the earlier listing as a whole, so a test can plug and unplug devices between two
    // opens.
    void devices(const std::string& listing) const { std::ofstream(dir_ / "devices.out") << listing; }
    void forwardTo(int port) const { std::ofstream(dir_ / "forward.out") << port << "\n"; }
    std::string calls() const { return readText(dir_ / "calls"); }
    const std::filesystem::path& dir() const { return dir_; }

private:
    std::filesystem::path dir_;
};

// An avahi-daemon of the test's own, so that it counts only its own phones.
class PrivateAvahi : public test::PrivateTestEnv {
public:
    // Has to be made before the announcing phones start, since they announce themselves only where
    // a daemon runs.
    PrivateAvahi() : PrivateTestEnv("avahi") { use(); }
};

class Facade : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes first, so that the variables set below hold whatever this call put in place.
        test::useTestEnv("keyring");
        // No daemon but a test's own: the phones announce themselves only where one runs.
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str(), 1);
        ::setenv("ZORBITS_MAC_NAME", "Test Mac", 1);
    }
    std::shared_ptr<PairingStore> fileStore() const {
        // Tokens and the phone list share the temporary folder, so a test leaves nothing behind in
        // a keyring.
        return std::make_shared<PairingStore>(dir / "store", std::make_unique<FileSecretStore>(dir / "store" / "tokens"));
    }
    // Pairs the phone over the fake USB route and returns the record.
    PairedPhone pairOverUsb(const Zorbits& zorbits, const SimPhone& phone) const {
        // The port must be set before the route is opened, as opening asks the fake adb for the
        // forwarded port.
        usb.forwardTo(phone.port());
        const PhoneEndpoint endpoint = zorbits.open(Transport::usb());
        const PairedPhone record = zorbits.pair(endpoint, kCode);
        endpoint.close();
        return record;
    }

    TempDir dir;
    // Uses the folder above, so the two members must keep this order.
    FakeUsb usb{dir};
};

TEST_F(Facade, PairsOverUsbWithACodeTypedInPairsAndKeepsTheTokenInTheKeyring) {
    // The keyring is shared between test processes; the process id gives this one a service name
    // of its own.
    const auto service = "app.zorbits.test." + std::to_string(::getpid()) + ".auth-token";
    auto store = std::make_shared<PairingStore>(dir / "store", std::make_unique<KeychainSecretStore>(service));
    // A fixed clock, so that the pairing date in the record can be compared exactly.
    const Zorbits zorbits(store, [] { return sys_seconds{seconds{1'740'000'000}}; });
    SimPhone phone(dir / "phone", {"--pairing", "--code", kCode, "--name", "Sim Phone"});
    usb.forwardTo(phone.port());

    const PhoneEndpoint endpoint = zorbits.open(Transport::usb());
    EXPECT_EQ(endpoint.baseURL, "https://127.0.0.1:" + std::to_string(phone.port()));
    EXPECT_EQ(endpoint.description, "USB (Sim Phone)");
    EXPECT_EQ(endpoint.usbSerial, "SIM1");

    // Blanks and tabs are dropped wherever they stand, so this reads as 135790.
    const PairedPhone record = zorbits.pair(endpoint, " 13 57\t90 ");
    EXPECT_EQ(record.phoneId, phone.id());
    EXPECT_EQ(record.name, "Sim Phone");
    EXPECT_EQ(record.keyFingerprintHex, phone.fingerprintHex());
    EXPECT_EQ(record.pairedAt, sys_seconds{seconds{1'740'000'000}});
    // The serial stays unset although the endpoint knows it: pairing doesn't note it, the first
    // connect does.
    EXPECT_FALSE(record.sync || record.lastSync || record.statsWrittenThrough || record.usbSerial);
    EXPECT_EQ(store->phones(), std::vector<PairedPhone>{record});
    ASSERT_TRUE(store->token(phone.id()));
    EXPECT_EQ(store->token(phone.id())->size(), 32u);

    // The pairing left the route open; closing it removes the forward once.
    EXPECT_EQ(usb.calls().find("--remove"), std::string::npos);
    endpoint.close();
    // Closing again must do nothing. The comparison of the first and last match below shows that
    // the removal ran once.
    endpoint.close();
    const std::string calls = usb.calls();
    // Local port 0 lets adb choose a free port and report it; the removal has to name that
    // reported port.
    EXPECT_NE(calls.find("-s SIM1 forward tcp:0 tcp:47265\n"), std::string::npos) << calls;
    const std::string removal = "-s SIM1 forward --remove tcp:" + std::to_string(phone.port()) + "\n";
    EXPECT_NE(calls.find(removal), std::string::npos) << calls;
    EXPECT_EQ(calls.find(removal), calls.rfind(removal)) << calls;
    // The keyring outlives the temporary folder, so the token is removed by hand.
    store->remove(phone.id());
}

TEST_F(Facade, WrongCodeIsThePhonesAnswerAndNothingIsStored) {
    const Zorbits zorbits(fileStore());
    SimPhone phone(dir / "phone", {"--pairing", "--code", kCode});
    usb.forwardTo(phone.port());
    const PhoneEndpoint endpoint = zorbits.open(Transport::usb());
    try {
        zorbits.pair(endpoint, "000000");
        FAIL() << "paired with a wrong code";
    } catch (const ZorbitsError& e) {
        EXPECT_TRUE(e.is<ZorbitsError::WrongCode>()) << e.what();
    }
    // Neither side may count a failed attempt as a pairing, so the list on this side has to stay
    // empty.
    EXPECT_TRUE(zorbits.store()->phones().empty());
    endpoint.close();
}

TEST_F(Facade, UsbRouteTakesOnlyReadyDevices) {
    const Zorbits zorbits(fileStore());
    // No phone runs in this test: opening a USB route needs a forward, not an answer from the app.
    usb.forwardTo(40000);
    // Without an error the case expects device A to be opened.
    struct Case {
        std::string listing;
        std::optional<std::string> serial;
        std::optional<ZorbitsError> error;
    };
    const std::string head = "List of devices attached\n";
    // A named device that isn't ready counts as not found, and without a name devices that aren't
    // ready count as no device at all. When several are ready the error names just those, in the
    // order of the listing, here B before A. A single ready device is taken without asking.
    const std::vector<Case> cases = {
        {head + "X unauthorized\n", "X", ZorbitsError::phoneNotFound("X")},
        {head + "X unauthorized\nY offline\n", std::nullopt, ZorbitsError::noUSBDevice()},
        {head + "B device\nX unauthorized\nA device\n", std::nullopt, ZorbitsError::severalUSBDevices({"B", "A"})},
        {head + "B device\nA device\n", "C", ZorbitsError::phoneNotFound("C")},
        {head + "B device\nA device\n", "A", std::nullopt},
        {head + "A device\nX unauthorized\n", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        usb.devices(c.listing);
        try {
            const PhoneEndpoint endpoint = zorbits.open(Transport::usb(c.serial));
            // Reached when the open succeeded, so it fails a case that should have thrown.
            EXPECT_FALSE(c.error) << c.listing;
            EXPECT_EQ(endpoint.usbSerial, "A");
            // The listing has no model and no phone stands behind the port, so the serial serves
            // as the name.
            EXPECT_EQ(endpoint.description, "USB (A)");
            endpoint.close();
        } catch (const ZorbitsError& e) {
            ASSERT_TRUE(c.error) << c.listing << e.what();
            EXPECT_EQ(e, *c.error) << c.listing;
        }
    }
}

TEST_F(Facade, ConnectPinsThePairedKeyCarriesTheTokenAndNotesTheSerial) {
    const Zorbits zorbits(fileStore());
    SimPhone phone(dir / "phone", {"--pairing", "--code", kCode, "--name", "Sim Phone"});
    pairOverUsb(zorbits, phone);

    PairedConnection connection = zorbits.connect(Transport::usb(), false);
    EXPECT_EQ(connection.phone.phoneId, phone.id());
    EXPECT_EQ(connection.phone.usbSerial, "SIM1");
    // The serial must be in the stored record as well as in the returned one, so that it is still
    // known after a restart.
    EXPECT_EQ(zorbits.store()->phone(phone.id())->usbSerial, "SIM1");
    EXPECT_EQ(connection.client->info().phoneId, phone.id());  // the token is accepted
    EXPECT_EQ(connection.client->seenFingerprint(), phone.fingerprint());
    connection.endpoint.close();
}

TEST_F(Facade, ReinstalledAppIsKeyChangedWithTheStoredNameAfterTheSerialIsNoted) {
    const Zorbits zorbits(fileStore());
    // Held by pointer so that this process can be ended before the next one starts on the same
    // data folder.
    auto phone = std::make_unique<SimPhone>(dir / "phone", std::vector<std::string>{"--pairing", "--code", kCode, "--name", "Sim Phone"});
    pairOverUsb(zorbits, *phone);
    ASSERT_FALSE(zorbits.store()->phone(phone->id())->usbSerial);
    phone.reset();
    // The same folder keeps the phone's id while the option gives it a new key. The id therefore
    // still leads to the stored record and the fingerprint no longer matches it.
    SimPhone reinstalled(dir / "phone", {"--new-key", "--name", "Other Name"});
    // The new process has a port of its own, so the fake forward must follow it.
    usb.forwardTo(reinstalled.port());

    try {
        zorbits.connect(Transport::usb(), false);
        FAIL() << "connected to a new key";
    } catch (const ZorbitsError& e) {
        // The name comes from the stored record, not from the "Other Name" that the phone with the
        // unknown key reports.
        EXPECT_EQ(e, ZorbitsError::keyChanged("Sim Phone"));
    }
    // The serial is noted even though the connection is refused, but the reported name isn't taken
    // over from a phone whose key doesn't match.
    EXPECT_EQ(zorbits.store()->phone(reinstalled.id())->usbSerial, "SIM1");
    EXPECT_EQ(zorbits.store()->phone(reinstalled.id())->name, "Sim Phone");
    // connect closed its endpoint on the way out.
    EXPECT_NE(usb.calls().find("forward --remove tcp:" + std::to_string(reinstalled.port())), std::string::npos);
}

TEST_F(Facade, RenamedPhoneIsTakenOverOnTheNextConnect) {
    const Zorbits zorbits(fileStore());
    auto phone = std::make_unique<SimPhone>(dir / "phone", std::vector<std::string>{"--pairing", "--code", kCode, "--name", "Old Name"});
    pairOverUsb(zorbits, *phone);
    PairedPhone chosen = *zorbits.store()->phone(phone->id());
    // A selection made after pairing, to show that taking over the new name leaves the other
    // fields alone.
    zorbits.store()->update(phone->id(), [](PairedPhone& p) { p.sync = SyncSettings{true, {}, {}}; });
    phone.reset();
    SimPhone renamed(dir / "phone", {"--name", "New Name"});
    usb.forwardTo(renamed.port());

    PairedConnection connection = zorbits.connect(Transport::usb(), false);
    EXPECT_EQ(connection.phone.name, "New Name");
    const auto stored = zorbits.store()->phone(renamed.id());
    EXPECT_EQ(stored->name, "New Name");
    EXPECT_EQ(stored->sync, (SyncSettings{true, {}, {}}));
    EXPECT_EQ(stored->pairedAt, chosen.pairedAt);
    connection.endpoint.close();
}

TEST_F(Facade, UnpairedPhoneIsNotPairedWithTheNameItReports) {
    const Zorbits zorbits(fileStore());
    SimPhone phone(dir / "phone", {"--name", "Stranger"});
    usb.forwardTo(phone.port());
    try {
        zorbits.connect(Transport::usb(), false);
        FAIL() << "connected to an unpaired phone";
    } catch (const ZorbitsError& e) {
        // Nothing is stored about this phone, so the name in the error can only be the one it
        // reports.
        EXPECT_EQ(e, ZorbitsError::notPaired("Stranger"));
    }
}

TEST_F(Facade, WithoutWakeASilentAppFailsAtOnceWithWakeALatePhoneIsWaitedFor) {
    const Zorbits zorbits(fileStore());
    SimPhone phone(dir / "phone", {"--pairing", "--code", kCode});
    pairOverUsb(zorbits, phone);
    // The app does not answer yet: every hello fails until the test lifts the fault.
    phone.control("DELETE", "/log");
    // The count is far above what the test uses up, so the fault lasts until it is lifted below.
    phone.control("POST", "/faults/status", Json{{"prefix", "/v1/hello"}, {"status", 503}, {"count", 1000}});
    // Counts the hello requests in the phone's log. The log was cleared after the pairing, so
    // requests made for that are not in it.
    const auto hellos = [&] {
        std::size_t count = 0;
        const Json log = phone.control("GET", "/log");
        for (const Json& r : log["requests"]) count += r["path"] == "/v1/hello";
        return count;
    };

    EXPECT_ANY_THROW(zorbits.connect(Transport::usb(), false));
    EXPECT_EQ(hellos(), 1u);  // asked once, neither woken nor asked again
    EXPECT_EQ(usb.calls().find(" shell "), std::string::npos);

    // The wake command is the cue for the app to answer: the fake adb writes to this FIFO
    // and the test lifts the fault only then, as a phone's app would start.
    const auto signal = usb.dir() / "shell.signal";
    // The FIFO must exist before the connect starts, as the fake adb writes to it during the wake
    // command.
    ASSERT_EQ(::mkfifo(signal.c_str(), 0600), 0);
    std::optional<PairedConnection> connection;
    std::exception_ptr failure;
    // Connecting blocks until the app answers, and the app answers when this test lets it, so the
    // two need separate threads. An exception leaving a thread would end the program, so it is
    // kept and thrown again after the join.
    std::thread connecting([&] {
        try {
            connection = zorbits.connect(Transport::usb(), true);
        } catch (...) {
            failure = std::current_exception();
        }
    });
    {
        std::ifstream cue(signal);  // blocks until the fake adb runs the wake command
        std::string line;
        std::getline(cue, line);
        EXPECT_EQ(line, "shell");
    }
    phone.control("DELETE", "/faults");
    connecting.join();
    // Comes after the join, which makes the values written by the other thread readable here and
    // leaves no running thread behind when this throws.
    if (failure) std::rethrow_exception(failure);
    ASSERT_TRUE(connection);
    EXPECT_EQ(connection->phone.phoneId, phone.id());
    EXPECT_NE(usb.calls().find("-s SIM1 shell am start-foreground-service -n app.zorbits.phone/.SyncService -a "
                               "app.zorbits.phone.action.SYNC"),
              std::string::npos);
}

TEST_F(Facade, PairsAndConnectsStraightToAnAddress) {
    const Zorbits zorbits(fileStore());
    SimPhone phone(dir / "phone", {"--pairing", "--code", kCode, "--name", "Direct"});
    // Goes straight to the phone's own port, with no adb forward and so no serial to note.
    const Transport route = Transport::address("127.0.0.1", phone.port());
    const PhoneEndpoint endpoint = zorbits.open(route);
    EXPECT_EQ(zorbits.pair(endpoint, kCode).name, "Direct");
    endpoint.close();
    // Waking is asked for, yet there is no device to send a command to; the connect has to work
    // all the same.
    PairedConnection connection = zorbits.connect(route, true);
    EXPECT_EQ(connection.client->info().phoneId, phone.id());
    EXPECT_FALSE(zorbits.store()->phone(phone.id())->usbSerial);
    connection.endpoint.close();
}

TEST_F(Facade, ARepairThatCouldNotBeSavedNeverReachesThePhone) {
    const Zorbits zorbits(fileStore());
    SimPhone phone(dir / "phone", {"--pairing", "--code", kCode, "--name", "Direct"});
    const Transport route = Transport::address("127.0.0.1", phone.port());
    zorbits.pair(zorbits.open(route), kCode);
    // The phone is ready to pair again with the same code, so a second pairing would succeed if
    // the request got there.
    phone.control("POST", "/pairing", Json{{"code", kCode}});

    // Files of this process can grow to 16 bytes only: no token, no list fits any more.
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    // Writing past the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored the write fails with an error that the store can report.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit tiny = before;
    // Lowers the soft limit alone, since an ordinary process can't raise a lowered hard limit
    // again. The phone was started earlier and keeps its own limit.
    tiny.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
    // The error is kept and checked after the limit is back, so that no assertion returns early or
    // writes its report under the tiny limit.
    std::optional<ZorbitsError> refused;
    try {
        zorbits.pair(zorbits.open(route), kCode);
    } catch (const ZorbitsError& e) {
        refused = e;
    }
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, oldHandler);
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->is<ZorbitsError::Storage>()) << refused->what();

    // The first pairing still works: the phone was never asked to pair again.
    PairedConnection connection = zorbits.connect(route, true);
    EXPECT_EQ(connection.client->info().phoneId, phone.id());
    connection.endpoint.close();
    // The store is tried out with a probe file before the phone is asked, and that file must not
    // stay behind.
    EXPECT_EQ(std::filesystem::exists(dir / "store" / ".zorbits-probe"), false);
}

TEST_F(Facade, WifiOpensTheAnnouncedPhoneByNameIgnoringCase) {
    PrivateAvahi avahi;
    const Zorbits zorbits(fileStore(), {}, {}, kBrowseSeconds);
    // The process id makes the name distinct from a phone of another test run.
    const std::string name = "Living Room Phone " + std::to_string(::getpid());
    SimPhone phone(dir / "phone", {"--name", name}, true);
    // Written in small letters to show that case doesn't matter; the description below has the
    // name as it was announced.
    const PhoneEndpoint endpoint = zorbits.open(Transport::wifi("living room phone " + std::to_string(::getpid())));
    EXPECT_EQ(endpoint.baseURL, "https://127.0.0.1:" + std::to_string(phone.port()));
    EXPECT_EQ(endpoint.description, "Wi-Fi (" + name + " at 127.0.0.1)");
    EXPECT_FALSE(endpoint.usbSerial);
    endpoint.close();
    try {
        zorbits.open(Transport::wifi("Kitchen Phone " + std::to_string(::getpid())));
        FAIL() << "found a phone that is not there";
    } catch (const ZorbitsError& e) {
        // The error repeats the name as it was asked for.
        EXPECT_EQ(e, ZorbitsError::phoneNotFound("Kitchen Phone " + std::to_string(::getpid())));
    }
}

TEST_F(Facade, WifiWithoutANameNeedsOnePhoneOrElseTheNames) {
    PrivateAvahi avahi;
    const Zorbits zorbits(fileStore(), {}, {}, kBrowseSeconds);
    try {
        zorbits.open(Transport::wifi());
        FAIL() << "found a phone on an empty network";
    } catch (const ZorbitsError& e) {
        EXPECT_EQ(e, ZorbitsError::noPhoneOnWiFi());
    }
    // Phone B starts first, yet the error lists A before B: the names come in a fixed order and
    // not in that of discovery. The USB error above keeps the order of the listing instead.
    SimPhone b(dir / "b", {"--name", "Phone B"}, true);
    SimPhone a(dir / "a", {"--name", "Phone A"}, true);
    try {
        zorbits.open(Transport::wifi());
        FAIL() << "chose between two unpaired phones";
    } catch (const ZorbitsError& e) {
        EXPECT_EQ(e, ZorbitsError::severalPhonesOnWiFi({"Phone A", "Phone B"}));
    }
}

TEST_F(Facade, WifiWithoutANamePrefersThePairedPhoneUnlessBothAre) {
    PrivateAvahi avahi;
    const Zorbits zorbits(fileStore(), {}, {}, kBrowseSeconds);
    SimPhone a(dir / "a", {"--name", "Phone A", "--pairing", "--code", kCode}, true);
    SimPhone b(dir / "b", {"--name", "Phone B", "--pairing", "--code", kCode}, true);
    // Paired over USB and then looked for over Wi-Fi: a pairing belongs to the phone and not to
    // the route.
    pairOverUsb(zorbits, b);

    // Both phones are announced, so being paired is what settles the choice. Phone A would accept
    // a pairing too but isn't considered.
    PairedConnection connection = zorbits.connect(Transport::wifi(), false);
    EXPECT_EQ(connection.phone.phoneId, b.id());
    EXPECT_EQ(connection.endpoint.description, "Wi-Fi (Phone B at 127.0.0.1)");
    // The pairing over USB didn't note the serial and Wi-Fi has none to offer.
    EXPECT_FALSE(connection.phone.usbSerial);
    EXPECT_EQ(connection.client->info().phoneName, "Phone B");
    connection.endpoint.close();

    // With both paired the preference no longer singles one out, so the open has to fail with the
    // names, as it does when neither is paired.
    pairOverUsb(zorbits, a);
    try {
        zorbits.open(Transport::wifi());
        FAIL() << "chose between two paired phones";
    } catch (const ZorbitsError& e) {
        EXPECT_EQ(e, ZorbitsError::severalPhonesOnWiFi({"Phone A", "Phone B"}));
    }
}

}  // namespace
}  // namespace zorbits
