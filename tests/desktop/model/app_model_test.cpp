// AppModel without the outside world: the rows it lists from a real pairing store in a
// temporary folder, the selection's repair, signals that fire only on real change, the
// tray icon's waves while a sync runs, and its three engines driven through their
// services: a USB list that blocks or fails, phones at remembered addresses that answer
// with their own id or another's, a library read that changes or not, and syncs whose
// runner reports from several threads at once and ends finished, held, failed or stopped.
#include "desktop/model/app_model.h"
#include "support/temp_dir.h"
#include "zorbits/core/error.h"
#include "zorbits/pairing/file_secret_store.h"
#include "zorbits/sync/conversion_settings.h"

#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

using namespace zorbits;
using namespace zorbits::desktop;

namespace {

PairedPhone record(std::string id, std::string name) {
    PairedPhone p;
    p.phoneId = std::move(id);
    p.name = std::move(name);
    p.keyFingerprintHex = std::string(64, 'a');
    return p;
}

const std::vector<std::uint8_t> kToken(32, 7);

// A door a service waits at until the test opens it.
class Door {
public:
    void wait() {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
    }
    bool waiting() {
        std::lock_guard lock(mutex_);
        return waiting_ > 0;
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int waiting_ = 0;
    bool open_ = false;
};

}  // namespace

class AppModelTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TempDir> dir;
    std::shared_ptr<PairingStore> store;

    AppModel::Options options() {
        AppModel::Options o;
        o.store = store;
        o.libraryPath = *dir / "library.db";
        o.watchWiFi = false;
        o.scanAtStart = false;
        return o;
    }
    // With every engine service given (none, until a test sets it): nothing outside is asked.
    AppModel::Options withServices() {
        AppModel::Options o = options();
        o.usbPollInterval = std::chrono::hours(1);
        o.phoneWatch.emplace();
        o.libraryReads.emplace();
        o.syncTasks.emplace();
        return o;
    }

private slots:
    void init() {
        dir = std::make_unique<test::TempDir>();
        store = std::make_shared<PairingStore>(dir->path(), std::make_unique<FileSecretStore>(*dir / "tokens"));
    }
    void cleanup() {
        store.reset();
        dir.reset();
    }

    void emptyStoreListsNothing() {
        AppModel model(options());
        QVERIFY(model.rows().empty());
        QCOMPARE(model.selectedId(), std::nullopt);
        QCOMPARE(model.menuBarWaves(), -1);
        QVERIFY(!model.started());
        QVERIFY(!model.anySyncing());
    }

    void pairedPhonesWithTokenAreListedAtOnceInOrder() {
        store->save(record("P2", "Phone 10"), kToken);
        store->save(record("P1", "phone 9"), kToken);
        store->save(record("P3", "No token"), kToken);
        store->secrets().remove("P3");
        AppModel model(options());
        QCOMPARE(model.rows().size(), std::size_t(2));
        QCOMPARE(model.rows()[0].id, std::string("P1"));
        QCOMPARE(model.rows()[1].id, std::string("P2"));
        QVERIFY(model.rows()[0].paired.has_value());
        QCOMPARE(model.selectedId(), std::optional<std::string>("P1"));
        QVERIFY(model.row("P2") != nullptr);
        QVERIFY(model.row("P3") == nullptr);
    }

    // A keyring that cannot be asked (locked at an autostart): its phones stay paired and
    // listed, and they are asked again until it answers; a token truly missing still hides
    // its phone.
    void aLockedKeyringHidesNoPairedPhone() {
        // The file store's tokens behind a lock that fails every read while it is on.
        class Lockable : public SecretStore {
        public:
            explicit Lockable(std::filesystem::path dir) : files_(std::move(dir)) {}
            void save(std::span<const std::uint8_t> token, std::string_view id) override { files_.save(token, id); }
            std::optional<Bytes> load(std::string_view id) override {
                ++asked;
                if (locked) throw ZorbitsError::storage("Keychain error: the keyring is locked");
                return files_.load(id);
            }
            void remove(std::string_view id) override { files_.remove(id); }
            std::atomic<bool> locked = false;
            std::atomic<int> asked = 0;

        private:
            FileSecretStore files_;
        };
        auto secrets = std::make_unique<Lockable>(*dir / "locked-tokens");
        Lockable& keyring = *secrets;
        store = std::make_shared<PairingStore>(dir->path(), std::move(secrets));
        store->save(record("P1", "Pixel"), kToken);
        store->save(record("P2", "No token"), kToken);
        store->secrets().remove("P2");
        keyring.locked = true;
        AppModel::Options o = options();
        o.tokenRetryInterval = std::chrono::milliseconds(50);
        AppModel model(o);
        QVERIFY(model.row("P1") && model.row("P1")->paired);
        QVERIFY(model.row("P2") && model.row("P2")->paired);  // not known yet either way
        const int before = keyring.asked;
        QTRY_VERIFY(keyring.asked > before);  // asked again while it cannot answer
        keyring.locked = false;
        QTRY_VERIFY(!model.row("P2"));
        QVERIFY(model.row("P1") && model.row("P1")->paired);
        // Answered: not asked at every rebuild any more.
        const int answered = keyring.asked;
        model.rebuildRows();
        QTest::qWait(150);
        QCOMPARE(int(keyring.asked), answered);
    }

    // Unpairing a phone shown as syncing leaves no sync running for it, and the icon stops.
    void unpairLeavesNoSyncRunning() {
        store->save(record("P1", "Pixel"), kToken);
        AppModel model(options());
        model.setSyncStateForTesting("P1", SyncState::running({}));
        QVERIFY(model.anySyncing());
        QVERIFY(model.menuBarWaves() >= 0);
        bool done = false;
        model.unpair(*model.row("P1"), &model, [&] { done = true; });
        QTRY_VERIFY(done);
        QVERIFY(!model.row("P1"));
        QVERIFY(!model.anySyncing());
        QCOMPARE(model.menuBarWaves(), -1);
    }

    void signalsFireOnlyOnRealChange() {
        store->save(record("P1", "Pixel"), kToken);
        AppModel model(options());
        QSignalSpy rows(&model, &AppModel::rowsChanged);
        QSignalSpy selected(&model, &AppModel::selectedIdChanged);
        QSignalSpy usb(&model, &AppModel::usbDevicesChanged);
        QSignalSpy space(&model, &AppModel::spaceChanged);
        QSignalSpy states(&model, &AppModel::syncStatesChanged);

        model.rebuildRows();
        model.setSelectedId(std::string("P1"));
        QCOMPARE(rows.count(), 0);
        QCOMPARE(selected.count(), 0);

        const std::map<std::string, UsbPhone> devices = {{"SER", UsbPhone{"P1", "Pixel", std::nullopt}}};
        model.setUsbDevicesForTesting(devices);
        model.setUsbDevicesForTesting(devices);
        QCOMPARE(usb.count(), 1);
        QCOMPARE(rows.count(), 1);
        QCOMPARE(model.rows()[0].usbSerial, std::optional<std::string>("SER"));
        QVERIFY(app::connected(model.rows()[0]));

        const PhoneSpace figures{100, 40, 20, "Pixel 8", "1.0"};
        model.setSpaceForTesting("P1", figures);
        model.setSpaceForTesting("P1", figures);
        QCOMPARE(space.count(), 1);

        // A row's state notifies when it changes, for that row and for all; a running
        // sync's new totals are a change.
        QSignalSpy state(&model, &AppModel::syncStateChanged);
        model.setSyncStateForTesting("P1", SyncState::failed("x"));
        model.setSyncStateForTesting("P1", SyncState::failed("x"));
        model.setSyncStateForTesting("P2", std::nullopt);
        QCOMPARE(states.count(), 1);
        QCOMPARE(state.count(), 1);
        QCOMPARE(state.first().first().toString(), QStringLiteral("P1"));
        const SyncProgress some{SyncProgress::Phase::uploading, 3, 40, 300, 4000, std::nullopt};
        SyncProgress more = some;
        more.filesTotal = 41;
        model.setSyncStateForTesting("P1", SyncState::running(some));
        model.setSyncStateForTesting("P1", SyncState::running(some));
        model.setSyncStateForTesting("P1", SyncState::running(more));
        QCOMPARE(states.count(), 3);
        QCOMPARE(model.syncState("P1").progress()->filesTotal, std::int64_t(41));

        // The selected row going away selects the first row.
        model.setUsbDevicesForTesting(
            {{"OTHER", UsbPhone{std::nullopt, "Aardvark", std::string(app::kOpenAppOnPhone)}}});
        model.setSelectedId(std::string("usb:OTHER"));
        model.setUsbDevicesForTesting({});
        QCOMPARE(model.selectedId(), std::optional<std::string>("P1"));
    }

    void settingsAreStoredAndShownInTheRow() {
        store->save(record("P1", "Pixel"), kToken);
        AppModel model(options());
        QSignalSpy rows(&model, &AppModel::rowsChanged);
        SyncSettings settings;
        settings.entireLibrary = true;
        model.setSettings(settings, "P1");
        QCOMPARE(rows.count(), 1);
        QCOMPARE(model.rows()[0].paired->sync, std::optional<SyncSettings>(settings));
        QCOMPARE(store->phone("P1")->sync, std::optional<SyncSettings>(settings));
    }

    // A size being worked out (a look at every file: seconds on a large library on a slow
    // disk) is stopped when the model goes, as at Quit: the model does not wait it out, and
    // its answer is not given.
    void aSelectionSizeInFlightStopsWhenTheModelGoes() {
        struct Seen {
            std::mutex mutex;
            std::condition_variable_any changed;
            bool started = false;
            bool stopped = false;
        };
        auto seen = std::make_shared<Seen>();
        AppModel::Options o = withServices();
        o.libraryReads->selectionSize = [seen](const MusicLibrary&, const SyncSettings&,
                                               std::stop_token stop) -> SelectionSize {
            std::unique_lock lock(seen->mutex);
            seen->started = true;
            seen->changed.notify_all();
            // A disk that never answers, but for the stop.
            seen->changed.wait(lock, stop, [] { return false; });
            seen->stopped = stop.stop_requested();
            throw Cancelled();
        };
        auto model = std::make_unique<AppModel>(o);
        model->setLibraryForTesting(std::make_shared<MusicLibrary>());
        SyncSettings all;
        all.entireLibrary = true;
        bool answered = false;
        model->selectionSize(all, model.get(), [&](SelectionSize) { answered = true; });
        {
            std::unique_lock lock(seen->mutex);
            QVERIFY(seen->changed.wait_for(lock, std::chrono::seconds(10), [&] { return seen->started; }));
        }
        model.reset();
        QVERIFY(seen->stopped);
        QVERIFY(!answered);
    }

    void selectionSizesComeBackLaterAndOnlyWhileTheirContextLives() {
        AppModel model(options());
        SelectionSize size{-1, -1};
        SyncSettings all;
        all.entireLibrary = true;
        model.selectionSize(all, &model, [&](SelectionSize s) { size = s; });
        QCOMPARE(size, SelectionSize{});  // no snapshot yet: nothing, at once

        auto library = std::make_shared<MusicLibrary>();
        for (int i = 0; i < 3; ++i) {
            LibraryTrack t;
            t.pid = "000000000000000" + std::to_string(i);
            t.title = "T" + std::to_string(i);
            t.artist = i == 0 ? "Solo" : "Duo";
            t.fileURL = (*dir / ("song" + std::to_string(i) + ".mp3")).string();
            if (i < 2) std::ofstream(t.fileURL) << std::string(1000 * (i + 1), 'x');  // the third is missing
            library->tracks.emplace(t.pid, t);
        }
        model.setLibraryForTesting(library);
        QCOMPARE(model.artists().size(), std::size_t(2));

        size = {-1, -1};
        model.selectionSize(all, &model, [&](SelectionSize s) { size = s; });
        QTRY_COMPARE(size, (SelectionSize{3, 3000}));

        {
            QObject gone;
            bool called = false;
            SyncSettings solo;
            solo.artists = {"Solo"};
            model.selectionSize(solo, &gone, [&](SelectionSize) { called = true; });
            QObject kept;
            SelectionSize soloSize;
            model.selectionSize(solo, &kept, [&](SelectionSize s) { soloSize = s; });
            QTRY_COMPARE(soloSize, (SelectionSize{1, 1000}));
            QVERIFY(called);  // both askers of one computation are answered
        }
        bool late = false;
        {
            QObject context;
            SyncSettings duo;
            duo.artists = {"Duo"};
            model.selectionSize(duo, &context, [&](SelectionSize) { late = true; });
        }
        QTest::qWait(300);
        QVERIFY(!late);  // its context went first

        // Asked again: the cached size, at once (the disk is not asked).
        std::filesystem::remove(*dir / "song0.mp3");
        size = {-1, -1};
        model.selectionSize(all, &model, [&](SelectionSize s) { size = s; });
        QCOMPARE(size, (SelectionSize{3, 3000}));
    }

    void syncStartsOnlyForAPairedConnectedRowThatIsNotRunning() {
        store->save(record("P1", "Paired, nowhere"), kToken);
        store->save(record("P2", "Paired, running"), kToken);
        AppModel model(options());
        model.setUsbDevicesForTesting({{"SER2", UsbPhone{"P2", "Paired, running", std::nullopt}},
                                       {"SER3", UsbPhone{"P3", "Not paired", std::nullopt}}});
        const SyncProgress halfway{SyncProgress::Phase::uploading, 5, 10, 50, 100, std::string("A")};
        model.setSyncStateForTesting("P2", SyncState::running(halfway));
        QSignalSpy states(&model, &AppModel::syncStatesChanged);
        using Start = AppModel::SyncStart;
        QCOMPARE(model.syncAllConnected(), (std::vector<std::pair<std::string, Start>>{{"P2", Start::alreadyRunning}}));
        QCOMPARE(model.sync(*model.row("P1")), Start::notConnected);
        QCOMPARE(model.sync(*model.row("P2")), Start::alreadyRunning);
        QCOMPARE(model.sync(*model.row("P3")), Start::notPaired);
        QCOMPARE(states.count(), 0);
        QCOMPARE(model.syncState("P1"), SyncState::idle());
        QCOMPARE(model.syncState("P2"), SyncState::running(halfway));
        QCOMPARE(model.syncState("P3"), SyncState::idle());
        model.stopSync("P2");  // no task of this model: nothing happens
        QVERIFY(model.isSyncing("P2"));
    }

    // sync() starts nothing the window's Sync and the tray's "Sync Now" would refuse, for
    // the reason they show; the stored selection is the one it reads.
    void syncRefusesWhenThereIsNothingToSync() {
        store->save(record("P1", "Alpha"), kToken);
        AppModel model(options());
        model.setUsbDevicesForTesting({{"SER1", UsbPhone{"P1", "Alpha", std::nullopt}}});
        auto songs = std::make_shared<MusicLibrary>();
        LibraryTrack track;
        track.pid = "0000000000000001";
        track.artist = "Ana";
        songs->tracks.emplace(track.pid, track);
        const auto empty = std::make_shared<MusicLibrary>();
        struct Case {
            const char* name;
            std::shared_ptr<const MusicLibrary> library;
            SyncSettings settings;
            std::optional<std::string> blocker;
        };
        const Case cases[] = {
            {"no songs", empty, SyncSettings{true, {}, {}}, "The music library has no songs to sync yet."},
            {"nothing chosen", songs, SyncSettings{}, "Choose artists or playlists to sync first."},
            {"an artist the library lacks", songs, SyncSettings{false, {}, {"Bo"}},
             "Choose artists or playlists to sync first."},
        };
        QSignalSpy states(&model, &AppModel::syncStatesChanged);
        for (const Case& c : cases) {
            model.setLibraryForTesting(c.library);
            model.setSettings(c.settings, "P1");
            QVERIFY2(model.syncBlocker(*model.row("P1")) == c.blocker, c.name);
            QVERIFY2(model.sync(*model.row("P1")) == AppModel::SyncStart::heldBack, c.name);
            model.syncAllConnected();
            QVERIFY2(states.count() == 0, c.name);
            QVERIFY2(!model.isSyncing("P1"), c.name);
        }
        // The selection being edited is asked about as it is shown.
        QCOMPARE(model.syncBlocker(*model.row("P1"), SyncSettings{false, {}, {"Ana"}}), std::nullopt);
    }

    void progressReportsMergeWithTheTitleHeldOnTheModelsClock() {
        auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
        AppModel::Options o = options();
        o.now = [&] { return now; };
        AppModel model(o);
        using Phase = SyncProgress::Phase;
        model.setSyncStateForTesting("R", SyncState::running({}));
        QSignalSpy states(&model, &AppModel::syncStatesChanged);
        model.mergeReport({Phase::uploading, 5, 10, 500, 1000, std::string("A")}, "R");
        model.mergeReport({Phase::uploading, 4, 10, 400, 1000, std::string("A")}, "R");  // behind: nothing
        QCOMPARE(states.count(), 1);
        now += std::chrono::milliseconds(300);
        model.mergeReport({Phase::uploading, 6, 10, 600, 1000, std::string("B")}, "R");
        QCOMPARE(model.syncState("R").progress()->currentTitle, std::optional<std::string>("A"));
        QCOMPARE(model.syncState("R").progress()->filesDone, std::int64_t(6));
        now += std::chrono::milliseconds(700);
        model.mergeReport({Phase::uploading, 7, 10, 700, 1000, std::string("C")}, "R");
        QCOMPARE(model.syncState("R").progress()->currentTitle, std::optional<std::string>("C"));
        model.mergeReport({Phase::deleting, 0, 0, 0, 0, std::nullopt}, "R");  // a late earlier phase
        QVERIFY(model.syncState("R").progress()->phase == Phase::uploading);
        model.setSyncStateForTesting("R", SyncState::stopped());
        model.mergeReport({Phase::done, 10, 10, 1000, 1000, std::nullopt}, "R");  // not running: ignored
        QCOMPARE(model.syncState("R"), SyncState::stopped());
    }

    // The session's stages before the runner: each one a change, told once; the runner's
    // reports keep the last.
    void stagesChangeTheRunningStateOnce() {
        AppModel model(options());
        using Stage = SyncSession::Stage;
        model.takeStage(Stage::connecting, "R");  // no sync runs: nothing
        QCOMPARE(model.syncState("R"), SyncState::idle());
        model.setSyncStateForTesting("R", SyncState{SyncState::Running{.stage = Stage::readingLibrary}});
        QSignalSpy states(&model, &AppModel::syncStatesChanged);
        model.takeStage(Stage::connecting, "R");
        model.takeStage(Stage::connecting, "R");
        QCOMPARE(states.count(), 1);
        model.takeStage(Stage::running, "R");
        model.mergeReport({SyncProgress::Phase::uploading, 1, 10, 100, 1000, std::nullopt}, "R");
        const SyncState state = model.syncState("R");
        const auto& running = std::get<SyncState::Running>(state.value);
        QCOMPARE(running.stage, std::optional(Stage::running));
        QCOMPARE(running.progress.filesDone, std::int64_t(1));
        QCOMPARE(states.count(), 3);
    }

    // Songs converted before the plan: the line over the sync's own progress, which stays
    // as it was; the last report ends it, and a runner's report that follows replaces it.
    void conversionReportsShowOverTheProgressUntilTheLastOne() {
        auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
        AppModel::Options o = options();
        o.now = [&] { return now; };
        AppModel model(o);
        model.mergeConversionReport({1, 0, 2, "A"}, "R");  // no sync runs: nothing
        QCOMPARE(model.syncState("R"), SyncState::idle());
        model.setSyncStateForTesting("R", SyncState::running({}));
        model.mergeConversionReport({2, 0, 2, "B"}, "R");
        model.mergeConversionReport({1, 0, 2, "A"}, "R");  // older
        QCOMPARE(model.syncState("R"), SyncState::running({}, ConversionProgress{2, 0, 2, "B"}));
        QCOMPARE(*model.syncState("R").progress(), SyncProgress{});
        model.mergeConversionReport({2, 2, 2, ""}, "R");
        QCOMPARE(model.syncState("R"), SyncState::running({}));
        QCOMPARE(model.syncState("R").converting(), nullptr);

        model.mergeConversionReport({1, 0, 1, "C"}, "R");
        using Phase = SyncProgress::Phase;
        model.mergeReport({Phase::uploading, 0, 1, 0, 100, std::string("C")}, "R");
        QCOMPARE(model.syncState("R").converting(), nullptr);
        QVERIFY(model.syncState("R").progress()->phase == Phase::uploading);
    }

    // "conversion.json" in the store's folder, the file the command line writes too.
    void conversionChoiceIsStoredBesideThePhones() {
        AppModel model(options());
        QVERIFY(!model.converts("P1"));
        model.setConverts("P1", true);
        QVERIFY(model.converts("P1"));
        QVERIFY(ConversionSettings(store->directory()).converts("P1"));
        QVERIFY(!model.converts("P2"));
        model.setConverts("P1", false);
        QVERIFY(!ConversionSettings(store->directory()).converts("P1"));
        // Kept in memory: the command line's change is seen when the choices are read
        // again (with the rows, or as a view opens), not at every question.
        ConversionSettings(store->directory()).setConverts("P2", true);
        QVERIFY(!model.converts("P2"));
        QSignalSpy changed(&model, &AppModel::conversionChanged);
        model.readStoredChoices();
        model.rebuildRows();
        QVERIFY(model.converts("P2"));
        QCOMPARE(changed.count(), 1);
    }

    void wavesStepWhileAnySyncRuns() {
        AppModel model(options());
        QSignalSpy waves(&model, &AppModel::menuBarWavesChanged);
        model.setSyncStateForTesting("A", SyncState::running({}));
        model.setSyncStateForTesting("B", SyncState::running({}));
        QCOMPARE(model.menuBarWaves(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(model.menuBarWaves(), 2, 2000);
        model.setSyncStateForTesting("A", SyncState::stopped());
        QVERIFY(model.isSyncing("B"));
        QVERIFY(model.menuBarWaves() >= 0);  // one sync still runs
        model.setSyncStateForTesting("B", SyncState::finished("Everything was already up to date.", {}));
        QCOMPARE(model.menuBarWaves(), -1);
        const int seen = waves.count();
        QTest::qWait(800);
        QCOMPARE(waves.count(), seen);  // no redraws once idle
    }

    // A poll asked for while one runs is run once after it, not alongside; a missing adb
    // lists no device and says so; a poll that sees the same devices changes nothing.
    void usbPollsOneAtATimeAndAMissingToolIsSaid() {
        store->save(record("P1", "Pixel"), kToken);
        auto door = std::make_shared<Door>();
        auto calls = std::make_shared<std::atomic<int>>(0);
        auto missing = std::make_shared<std::atomic<bool>>(false);
        AppModel::Options o = withServices();
        o.phoneWatch->listUsb = [door, calls, missing](const PhoneWatch::UsbDevices&, std::stop_token) {
            if (++*calls == 1) door->wait();
            if (*missing) throw ZorbitsError::adbNotFound();
            return PhoneWatch::UsbDevices{{"SER1", {std::string("P1"), "Pixel", std::nullopt}}};
        };
        AppModel model(o);
        QSignalSpy devices(&model, &AppModel::usbDevicesChanged);
        model.pollUSB();
        QTRY_VERIFY(door->waiting());
        model.pollUSB();
        model.pollUSB();
        door->open();
        QTRY_COMPARE(int(*calls), 2);
        QTRY_VERIFY(model.row("P1") && model.row("P1")->usbSerial == std::optional<std::string>("SER1"));
        QTest::qWait(50);
        QCOMPARE(int(*calls), 2);
        QCOMPARE(devices.count(), 1);
        QVERIFY(!model.usbToolMissing());

        *missing = true;
        model.pollUSB();
        QTRY_VERIFY(model.usbToolMissing());
        QVERIFY(model.usbDevices().empty());
        QVERIFY(model.row("P1") && !model.row("P1")->usbSerial);
    }

    // Only a phone that answers at its remembered address with its own id is listed there.
    void aRememberedAddressCountsOnlyWhenItsOwnPhoneAnswers() {
        store->save(record("P1", "Pixel"), kToken);
        store->save(record("P2", "Other"), kToken);
        const Transport::Address one{"127.0.0.1", 4001}, two{"127.0.0.1", 4002};
        AppModel::Options o = withServices();
        o.phoneWatch->rememberedAddresses = [=] {
            return std::map<std::string, Transport::Address>{{"P1", one}, {"P2", two}};
        };
        o.phoneWatch->hello = [=](const Transport::Address& address, std::stop_token) {
            Hello hello;
            hello.phoneId = address == one ? "P1" : "P3";  // the second address is another phone's now
            hello.phoneName = "Pixel at home";
            return hello;
        };
        AppModel model(o);
        model.start();
        QTRY_VERIFY(model.row("P1") && model.row("P1")->address == std::optional(one));
        QVERIFY(model.row("P2") && !model.row("P2")->address);
    }

    // The library read through its service: the first read is taken, an equal one changes
    // nothing, a failing one is said and keeps the snapshot shown.
    void libraryReadsTakeOnlyAChangedSnapshot() {
        auto fail = std::make_shared<std::atomic<bool>>(false);
        AppModel::Options o = withServices();
        o.libraryReads->load = [fail](LibraryScan, LibraryReads::Progress, std::stop_token) {
            if (*fail) throw std::runtime_error("the disk is gone");
            MusicLibrary library;
            LibraryTrack track;
            track.pid = "0000000000000001";
            track.title = "Song";
            track.artist = "Artist";
            library.tracks.emplace(track.pid, track);
            return LiveLibrary{std::move(library), std::nullopt, std::nullopt, std::nullopt};
        };
        o.libraryReads->unstarted = [] { return std::optional(false); };
        AppModel model(o);
        QSignalSpy changed(&model, &AppModel::libraryChanged);
        model.start();
        QTRY_VERIFY(model.library());
        QCOMPARE(model.artists().size(), std::size_t(1));
        const auto first = model.library();
        bool done = false;
        model.forgetMusicFolder("/music", &model, [&](std::optional<std::string> error) {
            QVERIFY(!error);
            done = true;
        });
        QTRY_VERIFY(done);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(model.library(), first);
        *fail = true;
        done = false;
        model.forgetMusicFolder("/music", &model, [&](std::optional<std::string>) { done = true; });
        QTRY_VERIFY(done);
        QCOMPARE(model.libraryError(), std::optional<std::string>("the disk is gone"));
        QCOMPARE(model.library(), first);
    }

    // A storage refresh held by the phone is stopped when the row's status changes (the
    // phone unplugged): it ends then, and no figures of a route gone are taken.
    void aStorageRefreshStopsWhenTheRowsStatusChanges() {
        store->save(record("P1", "Pixel"), kToken);
        auto plugged = std::make_shared<std::atomic<bool>>(true);
        auto asked = std::make_shared<std::atomic<bool>>(false);
        auto stopped = std::make_shared<std::atomic<bool>>(false);
        AppModel::Options o = withServices();
        o.phoneWatch->listUsb = [plugged](const PhoneWatch::UsbDevices&, std::stop_token) {
            if (!*plugged) return PhoneWatch::UsbDevices{};
            return PhoneWatch::UsbDevices{{"SER1", {std::string("P1"), "Pixel", std::nullopt}}};
        };
        o.syncTasks->fetchSpace = [asked, stopped](const Transport&, std::stop_token stop) -> PhoneSpace {
            *asked = true;
            // A phone that holds its answer, for a minute unless stopped.
            for (int i = 0; i < 12000 && !stop.stop_requested(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            *stopped = stop.stop_requested();
            return PhoneSpace{64, 32, 0, "Pixel", "1.0"};
        };
        AppModel model(o);
        model.pollUSB();
        QTRY_VERIFY(model.row("P1") && app::connected(*model.row("P1")));
        bool done = false;
        model.refreshSpace("P1", &model, [&] { done = true; });
        QTRY_VERIFY(*asked);
        *plugged = false;
        model.pollUSB();
        QTRY_VERIFY_WITH_TIMEOUT(done, 10000);
        QVERIFY(*stopped);
        QVERIFY(!app::connected(*model.row("P1")));
        QVERIFY(!model.space().contains("P1"));
    }

    // The read at start that ends after a sync's read (a slow first scan) was read before
    // it: the sync's snapshot stays shown, and the lists do not go back.
    void theStartReadDoesNotReplaceASyncsNewerSnapshot() {
        PairedPhone phone = record("P1", "Pixel");
        phone.sync = SyncSettings{true, {}, {}};
        store->save(phone, kToken);
        const auto libraryOf = [](const std::string& title) {
            MusicLibrary library;
            LibraryTrack track;
            track.pid = "0000000000000001";
            track.title = title;
            track.artist = "Artist";
            library.tracks.emplace(track.pid, track);
            return library;
        };
        auto release = std::make_shared<std::atomic<bool>>(false);
        auto returned = std::make_shared<std::atomic<bool>>(false);
        AppModel::Options o = withServices();
        o.libraryReads->load = [=](LibraryScan, LibraryReads::Progress, std::stop_token stop) {
            while (!*release && !stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            LiveLibrary live{libraryOf("Before the sync"), std::nullopt, std::nullopt, std::nullopt};
            *returned = true;
            return live;
        };
        o.phoneWatch->listUsb = [](const PhoneWatch::UsbDevices&, std::stop_token) {
            return PhoneWatch::UsbDevices{{"SER1", {std::string("P1"), "Pixel", std::nullopt}}};
        };
        o.syncTasks->run = [=](const Transport&, const PairedPhone&, const SyncSession::Options&,
                               const SyncSession::Callbacks&, std::function<void(const LiveLibrary&)> libraryRead,
                               std::stop_token) {
            libraryRead(LiveLibrary{libraryOf("Read by the sync"), std::nullopt, std::nullopt, std::nullopt});
            SyncSession::Outcome outcome;
            outcome.summary = "Everything was already up to date.";
            outcome.report.emplace();
            return outcome;
        };
        AppModel model(o);
        model.start();
        model.pollUSB();
        QTRY_VERIFY(model.row("P1") && app::connected(*model.row("P1")));
        QSignalSpy ended(&model, &AppModel::syncEnded);
        QCOMPARE(model.sync(*model.row("P1")), AppModel::SyncStart::started);
        QVERIFY(ended.wait(10000));
        QVERIFY(model.library());
        QCOMPARE(model.library()->tracks.begin()->second.title, std::string("Read by the sync"));
        *release = true;
        QTRY_VERIFY(*returned);
        QTest::qWait(200);  // its result handed over
        QCOMPARE(model.library()->tracks.begin()->second.title, std::string("Read by the sync"));
    }

    // A sync's runner reports from several threads at once; the model takes them in
    // batches, and tells how the sync ended: finished (the storage figures the session fetched
    // at its end in before the end is told), held at the delete guard, failed, or stopped.
    void syncEndsAsItsRunEnds_data() {
        QTest::addColumn<QString>("end");
        QTest::newRow("finished") << "finished";
        QTest::newRow("held") << "held";
        QTest::newRow("failed") << "failed";
        QTest::newRow("stopped") << "stopped";
    }
    void syncEndsAsItsRunEnds() {
        QFETCH(QString, end);
        PairedPhone phone = record("P1", "Pixel");
        phone.sync = SyncSettings{true, {}, {}};  // the whole library
        store->save(phone, kToken);
        constexpr int kThreads = 4, kReports = 200;
        AppModel::Options o = withServices();
        o.phoneWatch->listUsb = [](const PhoneWatch::UsbDevices&, std::stop_token) {
            return PhoneWatch::UsbDevices{{"SER1", {std::string("P1"), "Pixel", std::nullopt}}};
        };
        PhoneSpace figures;
        figures.total = 64;
        figures.free = 32;
        auto fetched = std::make_shared<std::atomic<int>>(0);
        o.syncTasks->fetchSpace = [figures, fetched](const Transport&, std::stop_token) {
            ++*fetched;
            return figures;
        };
        const std::string how = end.toStdString();
        o.syncTasks->run = [how, figures](const Transport& route, const PairedPhone& phone, const SyncSession::Options& options,
                                 const SyncSession::Callbacks& callbacks, std::function<void(const LiveLibrary&)>,
                                 std::stop_token stop) {
            if (phone.phoneId != "P1" || !std::holds_alternative<Transport::Usb>(route.route) || !options.guardDeletes)
                throw std::runtime_error("not the row's sync");
            callbacks.stage(SyncSession::Stage::running);
            std::vector<std::thread> threads;
            for (int t = 0; t < kThreads; ++t)
                threads.emplace_back([&, t] {
                    for (int i = 1; i <= kReports; ++i)
                        callbacks.progress({SyncProgress::Phase::uploading, i, kReports, i * 10, kReports * 10,
                                            std::string("Song ") + std::to_string(t)});
                });
            for (std::thread& thread : threads) thread.join();
            if (how == "held") throw TooManyDeletes(90, 100);
            if (how == "failed") throw std::runtime_error("the phone went away");
            if (how == "stopped") {
                while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                throw Cancelled();
            }
            SyncSession::Outcome outcome;
            if (options.fetchSpace) outcome.space = figures;
            outcome.summary = "Sent 200 songs.";
            outcome.report.emplace();
            return outcome;
        };
        AppModel model(o);
        model.pollUSB();
        QTRY_VERIFY(model.row("P1") && app::connected(*model.row("P1")));
        QSignalSpy states(&model, &AppModel::syncStatesChanged);
        QSignalSpy ended(&model, &AppModel::syncEnded);
        QSignalSpy held(&model, &AppModel::deletionsHeld);
        bool spaceAtEnd = false;
        connect(&model, &AppModel::syncEnded, this, [&] { spaceAtEnd = model.space().contains("P1"); });
        QCOMPARE(model.sync(*model.row("P1")), AppModel::SyncStart::started);
        QVERIFY(model.isSyncing("P1"));
        if (how == "stopped") {
            QTRY_COMPARE(model.syncState("P1").progress() ? model.syncState("P1").progress()->filesDone : 0,
                         std::int64_t(kReports));
            model.stopSync("P1");
        }
        QTRY_COMPARE(ended.count(), 1);
        QVERIFY(states.count() < kThreads * kReports);  // in batches
        const SyncState state = model.syncState("P1");
        if (how == "finished") {
            QCOMPARE(state, SyncState::finished("Sent 200 songs.", {}));
            QVERIFY(spaceAtEnd);
            QCOMPARE(int(*fetched), 0);  // the session's own connection fetched them
        } else if (how == "held") {
            QCOMPARE(held.count(), 1);
            QCOMPARE(held.first().at(1).toLongLong(), qint64(90));
            QVERIFY(std::holds_alternative<SyncState::Failed>(state.value));
        } else if (how == "failed") {
            QVERIFY(std::holds_alternative<SyncState::Failed>(state.value));
            QVERIFY(std::get<SyncState::Failed>(state.value).message.find("the phone went away") != std::string::npos);
        } else {
            QCOMPARE(state, SyncState::stopped());
            QTRY_VERIFY(model.space().contains("P1"));  // fetched after the end
        }
        QVERIFY(!model.anySyncing());
        QCOMPARE(model.menuBarWaves(), -1);
    }
};

QTEST_GUILESS_MAIN(AppModelTest)
#include "app_model_test.moc"
