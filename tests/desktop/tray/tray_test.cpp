// The tray over a real AppModel (a pairing store in a temporary folder with file secrets,
// USB devices and sync states set as the model's workers would): the menu's entries, texts,
// enabling and order as rows and sync states change; the icon's frame and description while
// syncs run and end; "Sync Now". Screenshots of the menu go to the screenshot folder.
#include "desktop/tray/menu_bar_icon.h"
#include "screenshots.h"
#include "desktop/tray/tray.h"
#include "support/temp_dir.h"
#include "zorbits/pairing/file_secret_store.h"

#include <QAction>
#include <QMenu>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>

using namespace zorbits;
using namespace zorbits::desktop;

namespace {

struct Entry {
    QString text;  // empty for a separator
    bool enabled = true;
    bool operator==(const Entry&) const = default;
};

QList<Entry> entries(const QMenu& menu) {
    QList<Entry> out;
    for (const QAction* a : menu.actions()) {
        if (!a->isVisible()) continue;
        out.push_back(a->isSeparator() ? Entry{QString(), true} : Entry{a->text(), a->isEnabled()});
    }
    return out;
}

QString describe(const QList<Entry>& list) {
    QStringList parts;
    for (const Entry& e : list) parts << (e.text.isEmpty() ? QStringLiteral("----") : e.text + (e.enabled ? "" : " (off)"));
    return parts.join(QStringLiteral(" | "));
}

// The menu's fixed tail after the phone lines, with the line that tells why "Sync Now" is
// off when there is one.
QList<Entry> withTail(QList<Entry> lines, bool syncNow, const QString& why = {}) {
    lines << Entry{} << Entry{QStringLiteral("Sync Now"), syncNow};
    if (!why.isEmpty()) lines << Entry{why, false};
    lines << Entry{QStringLiteral("Open Zorbits!\u2026"), true} << Entry{QStringLiteral("Music Sources\u2026"), true}
          << Entry{} << Entry{QStringLiteral("Quit Zorbits!"), true};
    return lines;
}

Entry line(const char* text) { return {QString::fromUtf8(text), false}; }

SyncState running(std::int64_t done, std::int64_t total) {
    SyncProgress p;
    p.phase = SyncProgress::Phase::uploading;
    p.bytesDone = done;
    p.bytesTotal = total;
    return SyncState::running(p);
}

}  // namespace

class TrayTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TempDir> dir_;
    std::shared_ptr<PairingStore> store_;
    std::unique_ptr<AppModel> model_;
    std::unique_ptr<Tray> tray_;

    // With the entire library chosen unless told otherwise.
    void pairPhone(const std::string& id, const std::string& name, SyncSettings sync = SyncSettings{true, {}, {}}) {
        PairedPhone phone;
        phone.phoneId = id;
        phone.name = name;
        phone.sync = std::move(sync);
        phone.keyFingerprintHex = std::string(64, 'a');
        const std::vector<std::uint8_t> token(32, 7);
        store_->save(phone, token);
        model_->rebuildRows();
    }
    void plugIn(std::map<std::string, app::UsbPhone> devices) { model_->setUsbDevicesForTesting(std::move(devices)); }

private slots:
    void init() {
        dir_ = std::make_unique<test::TempDir>("zorbits-tray");
        store_ = std::make_shared<PairingStore>(dir_->path() / "home", std::make_unique<FileSecretStore>(dir_->path() / "tokens"));
        AppModel::Options options;
        options.store = store_;
        options.libraryPath = dir_->path() / "library.db";
        options.watchWiFi = false;
        options.scanAtStart = false;
        // The fake adb, which lists no device: a sync started here finds no phone at once
        // instead of reaching for a real server (desktop_fixture.h says why).
        options.getenv = [](const char* name) -> const char* {
            if (std::string_view(name) == "ZORBITS_ADB") return ZORBITS_FAKE_ADB;
            if (std::string_view(name) == "ZORBITS_HOME" || std::string_view(name) == "ZORBITS_LIBRARY") return nullptr;
            return std::getenv(name);
        };
        model_ = std::make_unique<AppModel>(std::move(options));
        tray_ = std::make_unique<Tray>(*model_);
    }
    void cleanup() {
        tray_.reset();
        model_.reset();
        store_.reset();
        dir_.reset();
    }

    void noPairedPhones() {
        // An unpaired device on USB is not a line of the menu.
        plugIn({{"SER1", {std::nullopt, "Pixel 7", std::nullopt}}});
        const auto expected = withTail({line("No paired phones")}, false);
        QVERIFY2(entries(tray_->menu()) == expected, qPrintable(describe(entries(tray_->menu()))));
        QCOMPARE(tray_->quitAction().shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
        QVERIFY(tray_->menu().grab().save(zorbits::test::screenshotDir() + "/tray-menu-no-phones.png"));
    }

    // One paired phone in each USB situation; only a usable connection enables "Sync Now".
    void pairedPhoneStatus_data() {
        QTest::addColumn<bool>("attached");
        QTest::addColumn<QString>("problem");
        QTest::addColumn<QString>("expectedLine");
        QTest::addColumn<bool>("syncNow");
        QTest::addRow("not connected") << false << QString() << "Pixel: Not connected" << false;
        QTest::addRow("app not open") << true << app::kOpenAppOnPhone << "Pixel: Open Zorbits! on the phone" << false;
        QTest::addRow("debugging not allowed") << true << app::kAllowUsbDebugging << "Pixel: Allow USB debugging on the phone"
                                               << false;
        QTest::addRow("usable") << true << QString() << "Pixel: Connected by USB" << true;
    }
    void pairedPhoneStatus() {
        QFETCH(bool, attached);
        QFETCH(QString, problem);
        QFETCH(QString, expectedLine);
        QFETCH(bool, syncNow);
        pairPhone("phone-1", "Pixel");
        if (attached)
            plugIn({{"SER1", {std::string("phone-1"), "Pixel", problem.isEmpty() ? std::nullopt : std::optional(problem.toStdString())}}});
        const auto expected = withTail({Entry{expectedLine, false}}, syncNow);
        QVERIFY2(entries(tray_->menu()) == expected, qPrintable(describe(entries(tray_->menu()))));
    }

    // The integer part of the percentage, never rounded up; 0 without a byte total.
    void syncingPercent_data() {
        QTest::addColumn<qint64>("done");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<QString>("expectedLine");
        QTest::addRow("no total") << qint64(0) << qint64(0) << "Pixel: syncing 0%";
        QTest::addRow("a quarter") << qint64(50) << qint64(200) << "Pixel: syncing 25%";
        QTest::addRow("almost") << qint64(199) << qint64(200) << "Pixel: syncing 99%";
        QTest::addRow("all") << qint64(200) << qint64(200) << "Pixel: syncing 100%";
        QTest::addRow("huge") << qint64(9'000'000'000'000'000'000) << qint64(9'100'000'000'000'000'000) << "Pixel: syncing 98%";
    }
    void syncingPercent() {
        QFETCH(qint64, done);
        QFETCH(qint64, total);
        QFETCH(QString, expectedLine);
        pairPhone("phone-1", "Pixel");
        plugIn({{"SER1", {std::string("phone-1"), "Pixel", std::nullopt}}});
        model_->setSyncStateForTesting("phone-1", running(done, total));
        const auto expected = withTail({Entry{expectedLine, false}}, true);
        QVERIFY2(entries(tray_->menu()) == expected, qPrintable(describe(entries(tray_->menu()))));
        if (QTest::currentDataTag() == QByteArray("a quarter"))
            QVERIFY(tray_->menu().grab().save(zorbits::test::screenshotDir() + "/tray-menu-syncing.png"));
    }

    // Lines come and go with the rows, in rows order; a name is shown as it is.
    void followsRowsAndStates() {
        pairPhone("phone-b", "Tom & Jerry\tPhone");
        QCOMPARE(entries(tray_->menu()).first().text, QStringLiteral("Tom && Jerry Phone: Not connected"));
        pairPhone("phone-a", "Alpha");
        plugIn({{"SER1", {std::string("phone-b"), "Tom & Jerry\tPhone", std::nullopt}}});
        QVERIFY2(entries(tray_->menu()) == withTail({line("Alpha: Not connected"), line("Tom && Jerry Phone: Connected by USB")}, true),
                 qPrintable(describe(entries(tray_->menu()))));
        model_->setSyncStateForTesting("phone-b", SyncState::finished("Synced 3 songs.", {}));
        QCOMPARE(entries(tray_->menu())[1].text, QStringLiteral("Tom && Jerry Phone: Connected by USB"));
        plugIn({});
        QVERIFY2(entries(tray_->menu()) == withTail({line("Alpha: Not connected"), line("Tom && Jerry Phone: Not connected")}, false),
                 qPrintable(describe(entries(tray_->menu()))));
        store_->remove("phone-a");
        store_->remove("phone-b");
        model_->rebuildRows();
        QVERIFY2(entries(tray_->menu()) == withTail({line("No paired phones")}, false), qPrintable(describe(entries(tray_->menu()))));
    }

    // The icon animates while either sync runs and is the narrow image the moment both ended.
    void twoSyncsOneEndsThenTheOther() {
        QCOMPARE(tray_->shownWaves(), -1);
        QCOMPARE(tray_->icon().toolTip(), QStringLiteral("Zorbits!"));
        pairPhone("phone-1", "One");
        pairPhone("phone-2", "Two");
        model_->setSyncStateForTesting("phone-1", running(0, 100));
        model_->setSyncStateForTesting("phone-2", running(0, 100));
        QCOMPARE(tray_->shownWaves(), 0);
        QCOMPARE(tray_->icon().toolTip(), QStringLiteral("Zorbits!, syncing"));
        QTRY_COMPARE_WITH_TIMEOUT(tray_->shownWaves(), 1, 2000);

        model_->setSyncStateForTesting("phone-1", SyncState::finished("Synced 1 song.", {}));
        QCOMPARE(tray_->icon().toolTip(), QStringLiteral("Zorbits!, syncing"));
        const int before = tray_->shownWaves();
        QVERIFY(before >= 0);
        QTRY_VERIFY_WITH_TIMEOUT(tray_->shownWaves() != before, 2000);  // still stepping
        QVERIFY(tray_->shownWaves() >= 0);

        QSignalSpy changes(model_.get(), &AppModel::menuBarWavesChanged);
        model_->setSyncStateForTesting("phone-2", SyncState::failed("The phone went away."));
        QCOMPARE(model_->menuBarWaves(), -1);
        QCOMPARE(tray_->shownWaves(), -1);
        QCOMPARE(tray_->icon().toolTip(), QStringLiteral("Zorbits!"));
        QCOMPARE(tray_->icon().icon().availableSizes().first(), QSize(26, 26));
        // And it stays narrow: no step comes after the end.
        QTest::qWait(500);
        QCOMPARE(changes.count(), 1);
        QCOMPARE(tray_->shownWaves(), -1);
    }

    // Two phones where One can sync: "Sync Now" is on, and a connected phone it would pass
    // over is named under it with the reason, in the menu and its tooltip; pressing it
    // starts One and says which one it passed over. A phone that is not connected stays as
    // its line tells it.
    void mixedPhones_data() {
        QTest::addColumn<bool>("twoChosen");       // the entire library, else nothing
        QTest::addColumn<bool>("twoConnected");
        QTest::addColumn<bool>("oneConverts");     // and the library holds only songs to convert
        QTest::addColumn<QString>("twoLine");
        QTest::addColumn<QString>("passedOver");  // empty: none
        QTest::addRow("both can sync") << true << true << false << "Two: Connected by USB" << QString();
        QTest::addRow("nothing chosen") << false << true << false << "Two: Connected by USB"
                                        << "Two won't sync: Choose artists or playlists to sync first.";
        QTest::addRow("nothing chosen, not connected") << false << false << false << "Two: Not connected" << QString();
        QTest::addRow("only One converts") << true << true << true << "Two: Connected by USB"
                                           << "Two won't sync: The music library has no songs to sync yet.";
    }
    void mixedPhones() {
        QFETCH(bool, twoChosen);
        QFETCH(bool, twoConnected);
        QFETCH(bool, oneConverts);
        QFETCH(QString, twoLine);
        QFETCH(QString, passedOver);
        pairPhone("phone-1", "One");
        pairPhone("phone-2", "Two", twoChosen ? SyncSettings{true, {}, {}} : SyncSettings{});
        std::map<std::string, app::UsbPhone> usb{{"SER1", {std::string("phone-1"), "One", std::nullopt}}};
        if (twoConnected) usb.emplace("SER2", app::UsbPhone{std::string("phone-2"), "Two", std::nullopt});
        plugIn(std::move(usb));
        if (oneConverts) {
            model_->setConverts("phone-1", true);
            auto library = std::make_shared<MusicLibrary>();
            library->skipped.push_back(SkippedTrack{"Song", "unsupported format"});
            model_->setLibraryForTesting(library);
        }
        const auto expected = withTail({line("One: Connected by USB"), Entry{twoLine, false}}, true, passedOver);
        QVERIFY2(entries(tray_->menu()) == expected, qPrintable(describe(entries(tray_->menu()))));
        QCOMPARE(tray_->syncNowAction().toolTip(), passedOver.isEmpty() ? QStringLiteral("Sync Now") : passedOver);
        if (QTest::currentDataTag() == QByteArray("nothing chosen"))
            QVERIFY(tray_->menu().grab().save(zorbits::test::screenshotDir() + "/tray-menu-one-wont-sync.png"));

        QSignalSpy started(tray_.get(), &Tray::syncStartedFromTray);
        QSignalSpy passed(tray_.get(), &Tray::syncPassedOverFromTray);
        tray_->syncNowAction().trigger();
        QCOMPARE(started.count(), 1);
        QStringList expectedStarted{QStringLiteral("phone-1")};
        if (passedOver.isEmpty() && twoConnected) expectedStarted << QStringLiteral("phone-2");
        QCOMPARE(started.first().first().toStringList(), expectedStarted);
        QCOMPARE(passed.count(), passedOver.isEmpty() ? 0 : 1);
        if (!passedOver.isEmpty()) QCOMPARE(passed.first().first().toStringList(), QStringList{QStringLiteral("phone-2")});
    }

    // Turning conversion on or off for a phone changes what "Sync Now" can do at once.
    void conversionChangesSyncNow() {
        pairPhone("phone-1", "One");
        plugIn({{"SER1", {std::string("phone-1"), "One", std::nullopt}}});
        auto library = std::make_shared<MusicLibrary>();
        library->skipped.push_back(SkippedTrack{"Song", "unsupported format"});
        model_->setLibraryForTesting(library);
        const QString noSongs = QStringLiteral("The music library has no songs to sync yet.");
        QVERIFY(!tray_->syncNowAction().isEnabled());
        model_->setConverts("phone-1", true);
        QVERIFY(tray_->syncNowAction().isEnabled());
        model_->setConverts("phone-1", false);
        QVERIFY(!tray_->syncNowAction().isEnabled());
        QCOMPARE(tray_->syncNowAction().toolTip(), noSongs);
    }

    // "Sync Now" starts the paired, connected rows and says which ones it started.
    void syncNowStartsConnectedRows() {
        pairPhone("phone-1", "One");
        pairPhone("phone-2", "Two");
        plugIn({{"SER1", {std::string("phone-1"), "One", std::nullopt}}});
        QSignalSpy started(tray_.get(), &Tray::syncStartedFromTray);
        QVERIFY(tray_->syncNowAction().isEnabled());
        tray_->syncNowAction().trigger();
        QCOMPARE(started.count(), 1);
        QCOMPARE(started.first().first().toStringList(), QStringList{QStringLiteral("phone-1")});
    }

    // "Sync Now" follows the model's rule: it is off while no connected phone's sync can
    // start, the reason under it and as its tooltip, and starts nothing when triggered.
    void syncNowTellsWhyNothingCanSync() {
        const QString noSongs = QStringLiteral("The music library has no songs to sync yet.");
        const QString choose = QStringLiteral("Choose artists or playlists to sync first.");
        pairPhone("phone-1", "One", SyncSettings{});
        pairPhone("phone-2", "Two");
        plugIn({{"SER1", {std::string("phone-1"), "One", std::nullopt}}});
        // Only One is connected, and nothing is chosen for it.
        QVERIFY2(entries(tray_->menu()) == withTail({line("One: Connected by USB"), line("Two: Not connected")}, false, choose),
                 qPrintable(describe(entries(tray_->menu()))));
        QCOMPARE(tray_->syncNowAction().toolTip(), choose);
        QVERIFY(tray_->menu().grab().save(zorbits::test::screenshotDir() + "/tray-menu-nothing-to-sync.png"));
        const QPalette original = QApplication::palette();
        QApplication::setPalette(zorbits::test::darkPalette());
        tray_->menu().setPalette(zorbits::test::darkPalette());  // a hidden menu takes it only when shown
        QVERIFY(tray_->menu().grab().save(zorbits::test::screenshotDir() + "/tray-menu-nothing-to-sync-dark.png"));
        QApplication::setPalette(original);
        tray_->menu().setPalette(QPalette());

        auto songs = std::make_shared<MusicLibrary>();
        LibraryTrack track;
        track.pid = "0000000000000001";
        track.artist = "Ana";
        songs->tracks.emplace(track.pid, track);
        model_->setLibraryForTesting(std::make_shared<MusicLibrary>());
        model_->setSettings(SyncSettings{true, {}, {}}, "phone-1");
        QVERIFY2(entries(tray_->menu()) == withTail({line("One: Connected by USB"), line("Two: Not connected")}, false, noSongs),
                 qPrintable(describe(entries(tray_->menu()))));
        QCOMPARE(tray_->syncNowAction().toolTip(), noSongs);

        model_->setLibraryForTesting(songs);
        QVERIFY2(entries(tray_->menu()) == withTail({line("One: Connected by USB"), line("Two: Not connected")}, true),
                 qPrintable(describe(entries(tray_->menu()))));
        QCOMPARE(tray_->syncNowAction().toolTip(), QStringLiteral("Sync Now"));
        model_->setSettings(SyncSettings{false, {}, {"Nobody"}}, "phone-1");
        QVERIFY(!tray_->syncNowAction().isEnabled());
        QCOMPARE(tray_->syncNowBlockerLine().text(), choose);

        // Nobody connected: the phone lines say it, the tooltip too.
        plugIn({});
        QVERIFY2(entries(tray_->menu()) == withTail({line("One: Not connected"), line("Two: Not connected")}, false),
                 qPrintable(describe(entries(tray_->menu()))));
        QCOMPARE(tray_->syncNowAction().toolTip(), QStringLiteral("Connect the phone by USB or Wi-Fi to sync."));
    }

    void openRequestsTheWindow() {
        QSignalSpy open(tray_.get(), &Tray::openWindowRequested);
        tray_->openAction().trigger();
        QCOMPARE(open.count(), 1);
    }

    void musicFoldersRequestsTheDialog() {
        QSignalSpy folders(tray_.get(), &Tray::musicFoldersRequested);
        tray_->musicFoldersAction().trigger();
        QCOMPARE(folders.count(), 1);
    }

    // The figure takes the palette's foreground colour, and a new palette re-tints it.
    void followsTheForegroundColour() {
        const QPalette original = QApplication::palette();
        const auto chin = [this] {
            // The narrow figure is centred in the 26-point square: its chin (9, 3.5) is at (13, 18.5).
            return tray_->icon().icon().pixmap(QSize(26, 26)).toImage().pixel(13, 18);
        };
        QCOMPARE(QColor(chin()), original.color(QPalette::Active, QPalette::WindowText));
        QPalette light = original;
        light.setColor(QPalette::WindowText, QColor(0xf0, 0xf0, 0xf0));
        QApplication::setPalette(light);
        QCOMPARE(QColor(chin()), QColor(0xf0, 0xf0, 0xf0));
        QApplication::setPalette(original);
        QCOMPARE(QColor(chin()), original.color(QPalette::Active, QPalette::WindowText));
    }

    // On a dark panel with a light app theme: the frame names the symbolic icon installed
    // for it (a StatusNotifierItem host draws that in its panel's colour), and an XEmbed
    // tray's own foreground colour wins over the palette's.
    void visibleOnADarkPanel() {
        QCOMPARE(tray_->icon().icon().name(), QStringLiteral("app.zorbits.desktop-symbolic"));
        pairPhone("phone-1", "One");
        model_->setSyncStateForTesting("phone-1", running(0, 100));
        QCOMPARE(tray_->icon().icon().name(), QStringLiteral("app.zorbits.desktop-syncing-0-symbolic"));
        model_->setSyncStateForTesting("phone-1", SyncState::finished("Synced 1 song.", {}));
        QCOMPARE(tray_->icon().icon().name(), QStringLiteral("app.zorbits.desktop-symbolic"));
        // The pixmaps stay for hosts that take them.
        QVERIFY(!tray_->icon().icon().pixmap(QSize(22, 22)).isNull());

        // _NET_SYSTEM_TRAY_COLORS: twelve 16-bit channels, the foreground first.
        QCOMPARE(trayForegroundFromColors({0xffff, 0xffff, 0xffff, 0xffff, 0, 0, 0xffff, 0xffff, 0, 0, 0xffff, 0}),
                 std::optional<QColor>(QColor(255, 255, 255)));
        QCOMPARE(trayForegroundFromColors({0x1234, 0x5678, 0x9abc}), std::optional<QColor>(QColor(0x12, 0x56, 0x9a)));
        QCOMPARE(trayForegroundFromColors({}), std::nullopt);
        const auto chin = [this] { return QColor(tray_->icon().icon().pixmap(QSize(26, 26)).toImage().pixel(13, 18)); };
        tray_->setPanelForeground(QColor(0xee, 0xee, 0xee));
        QCOMPARE(chin(), QColor(0xee, 0xee, 0xee));
        QCOMPARE(tray_->icon().icon().name(), QStringLiteral("app.zorbits.desktop-symbolic"));
        tray_->setPanelForeground(std::nullopt);
        QCOMPARE(chin(), QApplication::palette().color(QPalette::Active, QPalette::WindowText));
    }

    // The symbolic icons are the same figure: well-formed SVG of the frame's size, with as
    // many wave arcs as the frame has.
    void symbolicIconsAreTheFigure() {
        for (int waves = MenuBarIcon::kNoSync; waves <= MenuBarIcon::kMaxWaves; ++waves) {
            const QString svg = MenuBarIcon::svg(waves);
            QVERIFY(svg.startsWith("<svg xmlns=\"http://www.w3.org/2000/svg\""));
            QVERIFY(svg.contains(QString("width=\"%1\" height=\"18\"").arg(waves < 0 ? 18 : 26)));
            QCOMPARE(svg.count("stroke-width=\"1.3\""), std::max(waves, 0));
            QCOMPARE(svg.count("stroke-width=\"1.5\""), 1);
        }
    }

    // Offscreen there is no tray: show() says so and shows nothing.
    void noTrayNoIcon() {
        QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
        QVERIFY(!tray_->show());
        QVERIFY(!tray_->icon().isVisible());
    }
};

QTEST_MAIN(TrayTest)
#include "tray_test.moc"
