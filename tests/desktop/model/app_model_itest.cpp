// AppModel against real parts: zorbits-phone on loopback, reached through the fake adb
// whose forward prints the phone's port (USB), straight at its address, and announced
// through the avahi fixture's daemon (Wi-Fi); a real library database scanned from a
// music folder of real audio files; a real pairing store in a temporary folder.
#include "desktop/model/app_model.h"
#include "support/sim_phone.h"
#include "support/temp_dir.h"
#include "support/test_env.h"
#include "zorbits/app/addresses.h"
#include "zorbits/app/auto_sync.h"
#include "zorbits/library/database.h"
#include "zorbits/pairing/file_secret_store.h"
#include "zorbits/sync/conversion_settings.h"
#include "zorbits/sync/fill_settings.h"

#include <QSignalSpy>
#include <QTest>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>

using namespace zorbits;
using namespace zorbits::desktop;
using namespace std::chrono_literals;

namespace {

constexpr const char* kCode = "246810";
constexpr const char* kSerial = "SER1";

void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::trunc) << text;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// zorbits-phone in a folder of its own, on free loopback ports; announced on Wi-Fi only
// when asked (and where the avahi fixture's bus is set).
class Phone : public test::SimPhoneProcess {
public:
    explicit Phone(const std::filesystem::path& data, bool announce = false)
        : SimPhoneProcess(ZORBITS_PHONE_BINARY, Options{{"--name", "Pixel 8"}, data, {}, announce}) {}

    void openPairing() const { control("POST", "/pairing", Json{{"code", kCode}}); }
    std::size_t tracks() const { return control("GET", "/state")["tracks"].size(); }
};

// What each test starts from: a folder of its own with the fake adb's answers (no device
// yet), a pairing store and a library database of two songs in a music folder.
class Fixture {
protected:
    std::unique_ptr<test::TempDir> dir;
    std::shared_ptr<PairingStore> store;

    std::filesystem::path adbDir() const { return dir->path() / "adb"; }
    std::filesystem::path music() const { return dir->path() / "music"; }
    std::filesystem::path library() const { return dir->path() / "library.db"; }

    // What adb lists (one ready device, or none) and the port its forward prints.
    void plugIn(const Phone* phone) {
        std::string list = "List of devices attached\n";
        if (phone) list += std::string(kSerial) + "  device usb:1-1 product:p model:Pixel_8 device:p transport_id:1\n";
        writeFile(adbDir() / "devices.out", list + "\n");
        writeFile(adbDir() / "forward.out", phone ? std::to_string(phone->port()) + "\n" : "");
    }

    void addSong(const std::string& name, const std::string& format = "mp3") {
        std::filesystem::create_directories(music() / "Album");
        std::filesystem::copy_file(std::filesystem::path(ZORBITS_FIXTURES_DIR) / "library" / ("tone." + format),
                                   music() / "Album" / name, std::filesystem::copy_options::overwrite_existing);
    }

    AppModel::Options options(bool wifi = false) {
        AppModel::Options o;
        o.store = store;
        o.libraryPath = library();
        o.watchWiFi = wifi;
        o.scanAtStart = true;
        o.usbPollInterval = 300ms;
        return o;
    }

    // Starts the model and waits for the phone on USB, paired, with the entire library chosen.
    static void pairOverUsb(AppModel& model, const Phone& phone) {
        model.start();
        QTRY_VERIFY_WITH_TIMEOUT(model.row(phone.id()) != nullptr, 20000);
        QCOMPARE(app::statusText(*model.row(phone.id())), std::string("Connected by USB"));
        QVERIFY(!model.row(phone.id())->paired);
        phone.openPairing();
        std::optional<std::optional<std::string>> result;
        model.pair(*model.row(phone.id()), kCode, &model, [&](std::optional<std::string> error) { result = error; });
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 30000);
        QCOMPARE(*result, std::optional<std::string>());
        QVERIFY(model.row(phone.id())->paired);
        QCOMPARE(model.selectedId(), std::optional<std::string>(phone.id()));
        QVERIFY(model.space().contains(phone.id()));  // fetched before pair answered
        SyncSettings all;
        all.entireLibrary = true;
        model.setSettings(all, phone.id());
        QTRY_VERIFY_WITH_TIMEOUT(model.library() != nullptr, 20000);
    }

    static SyncState waitForEnd(AppModel& model, const std::string& id, int ms = 60000) {
        QSignalSpy ended(&model, &AppModel::syncEnded);
        if (!ended.wait(ms)) return SyncState::failed("no end");
        return model.syncState(id);
    }

    static void setUpProcess() {
        test::useTestEnv("avahi");
        static test::TempDir adbHome("zorbits-desktop-adb");
        setenv("ZORBITS_ADB", ZORBITS_FAKE_ADB, 1);
        setenv("FAKE_ADB_DIR", (adbHome.path()).c_str(), 1);
    }

    void setUp() {
        dir = std::make_unique<test::TempDir>();
        std::filesystem::create_directories(adbDir());
        // The fake adb reads the folder named at the start; each test points it at its own.
        const std::filesystem::path shared = std::getenv("FAKE_ADB_DIR");
        std::filesystem::remove_all(shared);
        std::filesystem::create_directory_symlink(adbDir(), shared);
        store = std::make_shared<PairingStore>(dir->path() / "store",
                                               std::make_unique<FileSecretStore>(dir->path() / "store" / "tokens"));
        LibraryDatabase(library()).addRoot(music());
        addSong("01 One.mp3");
        addSong("02 Two.flac", "flac");
        plugIn(nullptr);
    }

    void tearDown() {
        store.reset();
        dir.reset();
    }
};

}  // namespace

class AppModelITest : public QObject, Fixture {
    Q_OBJECT

private slots:
    void initTestCase() { setUpProcess(); }
    void init() { setUp(); }
    void cleanup() { tearDown(); }

    void startTwiceStartsNothingAndAnIdleModelListsOnce() {
        AppModel model(options());
        model.start();
        model.start();
        QVERIFY(model.started());
        QTRY_VERIFY_WITH_TIMEOUT(model.library() != nullptr, 20000);
        QCOMPARE(model.library()->tracks.size(), std::size_t(2));
        QCOMPARE(model.libraryError(), std::optional<std::string>());
        QTest::qWait(100);
        const std::string calls = readFile(adbDir() / "calls");
        // One loop: the polls follow each other, 300 ms apart, one listing each.
        QTest::qWait(1000);
        const std::string later = readFile(adbDir() / "calls");
        const auto count = [](const std::string& text) {
            std::size_t n = 0;
            for (std::size_t at = text.find("devices -l"); at != std::string::npos; at = text.find("devices -l", at + 1)) ++n;
            return n;
        };
        QVERIFY(count(calls) >= 1);
        QVERIFY(count(later) - count(calls) <= 4);
        QVERIFY(model.rows().empty());
    }

    void usbPhoneIsIdentifiedPairedAndSyncedAndANewSongIsPickedUp() {
        Phone phone(dir->path() / "phone");
        plugIn(&phone);
        AppModel model(options());
        pairOverUsb(model, phone);

        QSignalSpy states(&model, &AppModel::syncStatesChanged);
        model.sync(*model.row(phone.id()));
        QVERIFY(model.isSyncing(phone.id()));
        QVERIFY(model.anySyncing());
        model.sync(*model.row(phone.id()));  // already running: nothing
        const SyncState first = waitForEnd(model, phone.id());
        const auto* finished = std::get_if<SyncState::Finished>(&first.value);
        QVERIFY2(finished, first == SyncState::failed("no end") ? "no end" : "not finished");
        QVERIFY(finished->summary.starts_with("2 songs added ("));
        QVERIFY(finished->problems.empty());
        QCOMPARE(phone.tracks(), std::size_t(2));
        QVERIFY(model.row(phone.id())->paired->lastSync.has_value());
        QCOMPARE(model.menuBarWaves(), -1);

        // A song dropped into the music folder is scanned by the sync's own library read.
        addSong("03 Three.mp3");
        model.sync(*model.row(phone.id()));
        const SyncState second = waitForEnd(model, phone.id());
        const auto* again = std::get_if<SyncState::Finished>(&second.value);
        QVERIFY(again);
        QVERIFY2(again->summary.starts_with("1 song added ("), again->summary.c_str());
        QCOMPARE(phone.tracks(), std::size_t(3));
        QTRY_COMPARE_WITH_TIMEOUT(model.library()->tracks.size(), std::size_t(3), 5000);

        // Unplugged: the row stays (paired) without a route; unpairing forgets it here.
        plugIn(nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(!app::connected(*model.row(phone.id())), 10000);
        bool unpaired = false;
        model.unpair(*model.row(phone.id()), &model, [&] { unpaired = true; });
        QTRY_VERIFY_WITH_TIMEOUT(unpaired, 10000);
        QVERIFY(model.row(phone.id()) == nullptr);
        QVERIFY(!store->phone(phone.id()));
        QVERIFY(!model.space().contains(phone.id()));
    }

    // The music a sync would remove from the phone, more than the guard allows (a folder
    // removed and added back, a disk not mounted): it stops before changing anything and
    // asks; agreed, the next sync goes on.
    void aSyncThatWouldEmptyThePhoneAsksFirst() {
        for (int i = 3; i <= 22; ++i) addSong(std::to_string(i) + " Song.mp3");
        Phone phone(dir->path() / "phone");
        plugIn(&phone);
        AppModel model(options());
        pairOverUsb(model, phone);
        model.sync(*model.row(phone.id()));
        QVERIFY(std::holds_alternative<SyncState::Finished>(waitForEnd(model, phone.id()).value));
        QCOMPARE(phone.tracks(), std::size_t(22));

        std::filesystem::remove_all(music() / "Album");
        addSong("99 New.mp3");
        QSignalSpy held(&model, &AppModel::deletionsHeld);
        model.sync(*model.row(phone.id()));
        const SyncState stopped = waitForEnd(model, phone.id());
        QCOMPARE(stopped, SyncState::failed(
                              "This sync would remove 22 of the 22 songs on the phone, so it stopped before changing anything there."));
        QCOMPARE(held.count(), 1);
        QCOMPARE(held.at(0).at(0).toString().toStdString(), phone.id());
        QCOMPARE(held.at(0).at(1).toLongLong(), 22);
        QCOMPARE(held.at(0).at(2).toLongLong(), 22);
        QCOMPARE(phone.tracks(), std::size_t(22));

        model.sync(*model.row(phone.id()), 22);
        const SyncState agreed = waitForEnd(model, phone.id());
        QVERIFY(std::holds_alternative<SyncState::Finished>(agreed.value));
        QCOMPARE(phone.tracks(), std::size_t(1));
    }

    // A phone with too little room refuses the sync: its storage figures (the header's
    // "Available", the bar) take the free space the message tells, not the figures of before.
    void aSyncRefusedForSpaceShowsThePhonesFreeSpace() {
        Phone phone(dir->path() / "phone");
        plugIn(&phone);
        AppModel model(options());
        pairOverUsb(model, phone);
        const std::int64_t before = model.space().at(phone.id()).free;
        phone.control("POST", "/storage", Json{{"freeBytes", 300'000'000}});
        QVERIFY(before > 1'000'000'000);
        model.sync(*model.row(phone.id()));
        const SyncState refused = waitForEnd(model, phone.id());
        const auto* failed = std::get_if<SyncState::Failed>(&refused.value);
        QVERIFY(failed);
        QVERIFY2(failed->message.find("300 MB is free") != std::string::npos, failed->message.c_str());
        QCOMPARE(model.space().at(phone.id()).free, std::int64_t(300'000'000));
    }

    void stopDuringUploadsGivesStoppedAndAStorageRefresh() {
        Phone phone(dir->path() / "phone");
        plugIn(&phone);
        AppModel model(options());
        pairOverUsb(model, phone);
        phone.control("POST", "/faults/latency", Json{{"ms", 3000}, {"prefix", "/v1/tracks"}});
        model.setSpaceForTesting(phone.id(), std::nullopt);

        model.sync(*model.row(phone.id()));
        QTRY_VERIFY_WITH_TIMEOUT(model.syncState(phone.id()).progress() &&
                                     model.syncState(phone.id()).progress()->phase == SyncProgress::Phase::uploading,
                                 30000);
        QSignalSpy ended(&model, &AppModel::syncEnded);
        model.stopSync(phone.id());
        QVERIFY(ended.wait(20000));
        QCOMPARE(model.syncState(phone.id()), SyncState::stopped());
        QTRY_VERIFY_WITH_TIMEOUT(model.space().contains(phone.id()), 20000);  // fetched after the end
    }

    // The phone holds one answer of the sync far longer than the test waits (the statistics,
    // the manifest, an upload): Stop ends that wait, and the sync ends as stopped. Held every
    // time, the manifest holds the storage refresh after the stop too, which must not hold
    // the sync's end.
    void stopEndsAWaitForAHeldAnswer_data() {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<bool>("everyTime");
        QTest::newRow("statistics") << "/v1/stats" << false;
        QTest::newRow("manifest") << "/v1/manifest" << false;
        QTest::newRow("upload") << "/v1/tracks" << false;
        QTest::newRow("manifest, every time") << "/v1/manifest" << true;
    }
    void stopEndsAWaitForAHeldAnswer() {
        QFETCH(QString, prefix);
        QFETCH(bool, everyTime);
        Phone phone(dir->path() / "phone");
        plugIn(&phone);
        AppModel model(options());
        pairOverUsb(model, phone);
        QTRY_VERIFY_WITH_TIMEOUT(model.space().contains(phone.id()), 20000);  // the refreshes of pairing are done

        Json hold{{"ms", 600'000}, {"prefix", prefix.toStdString()}};
        if (!everyTime) hold["count"] = 1;
        phone.control("POST", "/faults/latency", hold);
        // A counted hold is used up as its request arrives. One held every time stays listed:
        // the sync is then stopped once the statistics, asked for just before, are answered.
        const auto held = [&] {
            if (!everyTime) return phone.control("GET", "/faults")["latencies"].empty();
            const Json log = phone.control("GET", "/log");
            for (const Json& r : log["requests"])
                if (r["path"] == "/v1/stats") return true;
            return false;
        };
        phone.control("DELETE", "/log");
        model.sync(*model.row(phone.id()));
        QTRY_VERIFY_WITH_TIMEOUT(held(), 30000);
        QVERIFY(model.isSyncing(phone.id()));
        QSignalSpy ended(&model, &AppModel::syncEnded);
        model.stopSync(phone.id());
        // Well within the client's 15 s idle time-out, which would end any wait left behind.
        QVERIFY(ended.wait(10000));
        QCOMPARE(model.syncState(phone.id()), SyncState::stopped());
    }

    void syncRightAfterAFinishedSyncIsStillStoppable() {
        Phone phone(dir->path() / "phone");
        plugIn(&phone);
        AppModel model(options());
        pairOverUsb(model, phone);

        const PhoneRow row = *model.row(phone.id());
        bool restarted = false;
        // The moment the first sync shows as finished, its storage refresh has not run yet.
        // The second sync is held at the statistics, which that refresh never asks for (a
        // hold on the manifest would hold the refresh as long, and the second sync could
        // end first), so it is still running when the first task ends.
        connect(&model, &AppModel::syncStatesChanged, this, [&] {
            if (restarted || !std::holds_alternative<SyncState::Finished>(model.syncState(phone.id()).value)) return;
            restarted = true;
            phone.control("POST", "/faults/latency", Json{{"ms", 20000}, {"prefix", "/v1/stats"}});
            model.sync(row);
            QVERIFY(model.isSyncing(phone.id()));
        });
        model.sync(row);
        QSignalSpy ended(&model, &AppModel::syncEnded);
        QVERIFY(ended.wait(60000));  // the first task's end, after its refresh
        QVERIFY(restarted);
        QVERIFY(model.isSyncing(phone.id()));
        model.stopSync(phone.id());
        QVERIFY(ended.wait(20000));
        QCOMPARE(model.syncState(phone.id()), SyncState::stopped());
        disconnect(&model, nullptr, this, nullptr);
    }

    void phoneAtAnAddressIsRememberedAndFoundAgain() {
        Phone phone(dir->path() / "phone");
        {
            AppModel model(options());
            model.start();
            std::optional<std::optional<std::string>> result;
            model.connectByAddress("127.0.0.1", 1, &model, [&](std::optional<std::string> e) { result = e; });
            QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 20000);
            QVERIFY(result->has_value());  // nothing answers there

            result.reset();
            model.connectByAddress("127.0.0.1", phone.port(), &model,
                                   [&](std::optional<std::string> e) { result = e; });
            QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 20000);
            QCOMPARE(*result, std::optional<std::string>());
            const PhoneRow* row = model.row(phone.id());
            QVERIFY(row);
            QCOMPARE(app::route(*row), std::optional<Transport>(Transport::address("127.0.0.1", phone.port())));
            phone.openPairing();
            result.reset();
            model.pair(*row, kCode, &model, [&](std::optional<std::string> e) { result = e; });
            QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 30000);
            QCOMPARE(*result, std::optional<std::string>());
            QVERIFY(model.row(phone.id())->paired);
        }
        QCOMPARE(app::RememberedAddresses(store->directory()).find(phone.id()),
                 std::optional<Transport::Address>(Transport::Address{"127.0.0.1", phone.port()}));
        // A later run finds it there by itself and syncs over it.
        AppModel model(options());
        QVERIFY(!app::connected(*model.row(phone.id())));
        model.start();
        QTRY_VERIFY_WITH_TIMEOUT(app::connected(*model.row(phone.id())), 20000);
        QCOMPARE(app::statusText(*model.row(phone.id())), "Connected at 127.0.0.1:" + std::to_string(phone.port()));
        SyncSettings all;
        all.entireLibrary = true;
        model.setSettings(all, phone.id());
        model.sync(*model.row(phone.id()));
        const SyncState state = waitForEnd(model, phone.id());
        QVERIFY(std::holds_alternative<SyncState::Finished>(state.value));
        QCOMPARE(phone.tracks(), std::size_t(2));
        // Unpaired: the address and the conversion, fill and auto-sync choices go with the record.
        model.setConverts(phone.id(), true);
        FillSettingsStore(store->directory()).set(phone.id(), FillSettings{});
        app::AutoSyncSettings(store->directory()).setEnabled(phone.id(), true);
        bool unpaired = false;
        model.unpair(*model.row(phone.id()), &model, [&] { unpaired = true; });
        QTRY_VERIFY_WITH_TIMEOUT(unpaired, 20000);
        QVERIFY(!store->phone(phone.id()));
        QCOMPARE(app::RememberedAddresses(store->directory()).find(phone.id()), std::nullopt);
        QVERIFY(!ConversionSettings(store->directory()).converts(phone.id()));
        QVERIFY(!model.converts(phone.id()));
        QVERIFY(!FillSettingsStore(store->directory()).find(phone.id()));
        QVERIFY(!app::AutoSyncSettings(store->directory()).enabled(phone.id()));
    }
};

// The one test that watches Wi-Fi: the avahi fixture's daemon is one network for all, so
// it takes turns with the other tests on it, and CTest runs it on its own ("wifi").
class AppModelWiFiITest : public QObject, Fixture {
    Q_OBJECT

private slots:
    void initTestCase() { setUpProcess(); }
    void init() { setUp(); }
    void cleanup() { tearDown(); }

    void announcedPhoneIsProbedAndListedOnWiFi() {
        Phone phone(dir->path() / "phone", true);
        QVERIFY(phone.process().waitForOutput("announced ", 20s));
        AppModel model(options(true));
        model.start();
        QTRY_VERIFY_WITH_TIMEOUT(model.row(phone.id()) != nullptr, 30000);
        const PhoneRow row = *model.row(phone.id());
        QVERIFY(row.onWiFi);
        QCOMPARE(app::route(row), std::optional<Transport>(Transport::wifi("Pixel 8")));
        QVERIFY(model.wifiAnswered().contains(phone.id()));
        QVERIFY(model.wifiChecking().empty());
        phone.openPairing();
        std::optional<std::optional<std::string>> result;
        model.pair(row, kCode, &model, [&](std::optional<std::string> e) { result = e; });
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 30000);
        QCOMPARE(*result, std::optional<std::string>());
        QVERIFY(model.row(phone.id())->paired);
    }
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc > 1 && std::string_view(argv[1]) == "wifi") {
        AppModelWiFiITest test;
        argv[1] = argv[0];
        return QTest::qExec(&test, argc - 1, argv + 1);
    }
    AppModelITest test;
    return QTest::qExec(&test, argc, argv);
}

#include "app_model_itest.moc"
