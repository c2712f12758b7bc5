// Sync when the phone connects: AutoSync starts a paired phone's sync when the phone
// appears, only when it is chosen for the phone, no sync of it ran within the quiet period
// (by its last sync time or its last end in the app), none runs, and the guard's refusal
// does not hold it; and it keeps that refusal until a sync goes through. In most cases the
// phone appears by USB as a poll would report it; its sync then runs for real and fails at
// adb's forward (there is no device behind it), which is all the app needs to count it as
// ended. The last one plugs a real zorbits-phone in through the fake adb: the app's own
// poll finds it, and the sync it starts brings the library's songs onto it.
#include "desktop/session/auto_sync.h"
#include "desktop_fixture.h"
#include "support/sim_phone.h"
#include "zorbits/app/auto_sync.h"
#include "zorbits/core/bytes.h"
#include "zorbits/library/database.h"

#include <QSignalSpy>
#include <QTest>

#include <cstdlib>
#include <fstream>

using namespace zorbits;
using namespace zorbits::desktop;
using std::chrono::minutes;

namespace {

const std::chrono::sys_seconds kNow{std::chrono::seconds{1798639500}};

struct Pixel {
    desktop::test::DesktopFixture fixture;
    std::chrono::system_clock::time_point now = kNow;
    std::unique_ptr<AutoSync> autoSync;
    app::AutoSyncSettings settings{fixture.home()};

    explicit Pixel(std::optional<minutes> syncedAgo) {
        SyncSettings all;
        all.entireLibrary = true;
        std::optional<std::chrono::sys_seconds> last;
        if (syncedAgo) last = kNow - *syncedAgo;
        fixture.pair("phone-1", "Pixel", all, last);
        model().setLibraryForTesting(fixture.library({{"Artist", 2}}));
        autoSync = std::make_unique<AutoSync>(model(), AutoSync::Options{minutes(10), [this] { return now; }});
    }
    AppModel& model() { return fixture.model(); }
    void plugIn() { model().setUsbDevicesForTesting({{"SER1", {std::string("phone-1"), "Pixel", std::nullopt}}}); }
    void unplug() { model().setUsbDevicesForTesting({}); }
    // The sync it started ends (it fails at adb's forward).
    bool ends() {
        QSignalSpy ended(&model(), &AppModel::syncEnded);
        return model().isSyncing("phone-1") ? ended.wait(20000) : true;
    }
};

}  // namespace

class AutoSyncTest : public QObject {
    Q_OBJECT

private slots:
    void startsWhenThePhoneAppears_data() {
        QTest::addColumn<bool>("chosen");
        QTest::addColumn<int>("syncedAgo");  // minutes; -1: never
        QTest::addColumn<bool>("held");
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("starts");
        QTest::addRow("not chosen") << false << -1 << false << false << false;
        QTest::addRow("never synced") << true << -1 << false << false << true;
        QTest::addRow("synced 5 minutes ago") << true << 5 << false << false << false;
        QTest::addRow("synced 30 minutes ago") << true << 30 << false << false << true;
        QTest::addRow("held by the guard") << true << 30 << true << false << false;
        QTest::addRow("a sync of it runs") << true << -1 << false << true << false;
    }
    void startsWhenThePhoneAppears() {
        QFETCH(bool, chosen);
        QFETCH(int, syncedAgo);
        QFETCH(bool, held);
        QFETCH(bool, running);
        QFETCH(bool, starts);
        Pixel pixel(syncedAgo < 0 ? std::nullopt : std::optional<minutes>(syncedAgo));
        if (chosen) pixel.settings.setEnabled("phone-1", true);
        if (held) pixel.settings.hold("phone-1", kNow - minutes(syncedAgo));
        if (running) pixel.model().setSyncStateForTesting("phone-1", SyncState::running({}));
        QSignalSpy started(pixel.autoSync.get(), &AutoSync::started);
        pixel.plugIn();
        QCOMPARE(started.count(), starts ? 1 : 0);
        QCOMPARE(pixel.model().isSyncing("phone-1"), starts || running);
        if (running) pixel.model().setSyncStateForTesting("phone-1", std::nullopt);
        QVERIFY(pixel.ends());
    }

    // Once per appearance, and not again within the quiet period after its sync ended.
    void oncePerAppearance() {
        Pixel pixel(std::nullopt);
        pixel.settings.setEnabled("phone-1", true);
        QSignalSpy started(pixel.autoSync.get(), &AutoSync::started);
        pixel.plugIn();
        QCOMPARE(started.count(), 1);
        QVERIFY(pixel.ends());
        pixel.model().rebuildRows();  // still there: no new appearance
        pixel.unplug();
        pixel.now += minutes(3);
        pixel.plugIn();
        QCOMPARE(started.count(), 1);
        pixel.unplug();
        pixel.now += minutes(10);
        pixel.plugIn();
        QCOMPARE(started.count(), 2);
        QVERIFY(pixel.ends());
    }

    // The guard's refusal is kept (by the last sync time it came at) and ends with a sync
    // that goes through.
    void theGuardsRefusalHoldsItUntilASyncGoesThrough() {
        Pixel pixel(minutes(30));
        pixel.settings.setEnabled("phone-1", true);
        emit pixel.model().deletionsHeld(QStringLiteral("phone-1"), 300, 400);
        QVERIFY(pixel.settings.held("phone-1", kNow - minutes(30)));
        QSignalSpy started(pixel.autoSync.get(), &AutoSync::started);
        pixel.plugIn();
        QCOMPARE(started.count(), 0);

        pixel.model().setSyncStateForTesting("phone-1", SyncState::running({}));
        pixel.model().setSyncStateForTesting("phone-1", SyncState::finished("1 song added (1 KB).", {}));
        emit pixel.model().syncEnded(QStringLiteral("phone-1"));
        QVERIFY(!pixel.settings.held("phone-1", kNow - minutes(30)));
        pixel.model().setSyncStateForTesting("phone-1", std::nullopt);
        pixel.unplug();
        pixel.now += minutes(11);
        pixel.plugIn();
        QCOMPARE(started.count(), 1);
        QVERIFY(pixel.ends());
    }

    void aRealPhoneThatIsPluggedInIsSynced() {
        zorbits::test::TempDir adb("zorbits-auto-sync-adb");
        const char* shared = std::getenv("FAKE_ADB_DIR");
        const std::string before = shared ? shared : "";
        ::setenv("FAKE_ADB_DIR", adb.path().c_str(), 1);  // this test's answers, not the shared empty ones
        const auto write = [](const std::filesystem::path& path, const std::string& text) {
            std::ofstream(path, std::ios::trunc) << text;
        };
        write(adb / "devices.out", "List of devices attached\n\n");

        desktop::test::DesktopFixture fixture;
        fixture.scanAtStart = true;
        const auto music = fixture.home() / "songs" / "Album";
        std::filesystem::create_directories(music);
        for (const char* name : {"01 One.mp3", "02 Two.flac"}) {
            const std::string format = std::filesystem::path(name).extension().string().substr(1);
            std::filesystem::copy_file(std::filesystem::path(ZORBITS_FIXTURES_DIR) / "library" / ("tone." + format), music / name);
        }
        LibraryDatabase(fixture.home() / "library.db").addRoot(fixture.home() / "songs");

        zorbits::test::SimPhoneProcess phone(ZORBITS_PHONE_BINARY, {"--name", "Pixel 8"});
        const Zorbits::Exchange paired = phone.pairing(zorbits::test::SimPhoneProcess::kCode, fixture.store().macId());
        PairedPhone record;
        record.phoneId = paired.phoneId;
        record.name = paired.phoneName;
        record.keyFingerprintHex = hex(paired.fingerprint);
        record.pairedAt = desktop::test::pairedTime();
        record.sync = SyncSettings{true, {}, {}};
        fixture.store().save(record, paired.token);
        app::AutoSyncSettings(fixture.home()).setEnabled(paired.phoneId, true);

        AppModel& model = fixture.model();
        AutoSync autoSync(model);
        QSignalSpy started(&autoSync, &AutoSync::started);
        model.start();
        QTRY_VERIFY_WITH_TIMEOUT(model.library() && model.library()->tracks.size() == 2, 20000);
        QCOMPARE(started.count(), 0);

        QSignalSpy ended(&model, &AppModel::syncEnded);
        write(adb / "devices.out", "List of devices attached\nAUTO0001  device usb:1-1 product:p model:Pixel_8 device:p "
                                   "transport_id:1\n\n");
        write(adb / "forward.out", std::to_string(phone.port()) + "\n");
        model.pollUSB();
        QTRY_COMPARE_WITH_TIMEOUT(started.count(), 1, 20000);
        QCOMPARE(started.first().at(0).toString(), QString::fromStdString(paired.phoneId));
        QVERIFY(ended.wait(60000));
        const SyncState end = model.syncState(paired.phoneId);
        const auto* finished = std::get_if<SyncState::Finished>(&end.value);
        QVERIFY(finished);
        QVERIFY2(finished->summary.starts_with("2 songs added ("), finished->summary.c_str());
        QCOMPARE(phone.control("GET", "/state")["tracks"].size(), std::size_t(2));
        ::setenv("FAKE_ADB_DIR", before.c_str(), 1);
    }
};

QTEST_MAIN(AutoSyncTest)
#include "auto_sync_itest.moc"
