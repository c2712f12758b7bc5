// What zorbits-desktop says on the session bus, on a private bus started for the test
// (tests/env/keyring-up.sh): one instance per session (a second claim asks the first to
// show its window), and desktop notifications, received by a notification service that the
// test puts on the bus (recording what it is sent), or not sent when none runs: when a sync
// ends, or "Sync Now" passed over a connected phone, while the window is hidden, and only
// then. (notifications_itest.cpp has the real services.)
#include "desktop/session/desktop_app.h"
#include "desktop/session/notifier.h"
#include "desktop/session/single_instance.h"
#include "support/private_env.h"
#include "support/temp_dir.h"
#include "zorbits/pairing/file_secret_store.h"

#include <QDBusConnectionInterface>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <atomic>
#include <memory>
#include <thread>

using namespace zorbits::desktop;

// The service side of org.freedesktop.Notifications, as a desktop runs it.
class NotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Note {
        QString app, icon, title, body;
        uint replaces = 0;
        QVariantMap hints;
        int timeout = 0;
    };
    QStringList capabilities{QStringLiteral("body")};
    QList<Note> received;

public slots:
    Q_SCRIPTABLE QStringList GetCapabilities() { return capabilities; }
    Q_SCRIPTABLE uint Notify(const QString& app, uint replaces, const QString& icon, const QString& title,
                             const QString& body, const QStringList&, const QVariantMap& hints, int timeout) {
        received.push_back({app, icon, title, body, replaces, hints, timeout});
        return uint(received.size());
    }
};

class SessionBusTest : public QObject {
    Q_OBJECT

    std::unique_ptr<zorbits::test::PrivateTestEnv> bus_;
    QString address_;
    int connections_ = 0;

    QDBusConnection connect() {
        return QDBusConnection::connectToBus(address_, QStringLiteral("test-%1").arg(++connections_));
    }

    // The notification service on a connection of its own, for as long as the object lives.
    struct HostedService {
        QDBusConnection bus;
        NotificationService service;
        explicit HostedService(QDBusConnection c) : bus(std::move(c)) {
            bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service, QDBusConnection::ExportScriptableSlots);
            bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
        }
        ~HostedService() {
            bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
            bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
            QDBusConnection::disconnectFromBus(bus.name());
        }
    };

    // "TITLE: BODY" of each notification the service received, once one came, or after a
    // pause when none is due.
    static QStringList told(const HostedService& hosted, bool due) {
        if (!due)
            QTest::qWait(200);
        else if (!QTest::qWaitFor([&] { return !hosted.service.received.isEmpty(); }))
            return {};
        QStringList out;
        for (const auto& note : hosted.service.received) out << note.title + QStringLiteral(": ") + note.body;
        return out;
    }

    // A model over a store of its own with one paired phone, "Pixel" (phone-1).
    struct OnePhone {
        zorbits::test::TempDir dir{"zorbits-notify"};
        AppModel model;
        explicit OnePhone(zorbits::SyncSettings settings = {}) : model(options(dir, std::move(settings))) { model.rebuildRows(); }
        static AppModel::Options options(const zorbits::test::TempDir& dir, zorbits::SyncSettings settings) {
            auto store =
                std::make_shared<zorbits::PairingStore>(dir / "home", std::make_unique<zorbits::FileSecretStore>(dir / "tokens"));
            zorbits::PairedPhone phone;
            phone.phoneId = "phone-1";
            phone.name = "Pixel";
            phone.sync = std::move(settings);
            phone.keyFingerprintHex = std::string(64, 'a');
            store->save(phone, std::vector<std::uint8_t>(32, 7));
            AppModel::Options options;
            options.store = store;
            options.watchWiFi = false;
            options.scanAtStart = false;
            return options;
        }
    };

private slots:
    void initTestCase() {
        bus_ = std::make_unique<zorbits::test::PrivateTestEnv>("keyring");
        address_ = QString::fromStdString(bus_->vars().at("DBUS_SESSION_BUS_ADDRESS"));
        QVERIFY(connect().isConnected());
    }
    void cleanupTestCase() { bus_.reset(); }

    void noServiceNoNotification() {
        DesktopNotifier notifier(connect());
        QVERIFY(!notifier.available());
        QVERIFY(!notifier.notify({QStringLiteral("phone-1"), QStringLiteral("Pixel"), QStringLiteral("3 songs added (1.2 MB).")}));
    }

    // The title as it is; the body escaped only for a service that reads markup in it.
    void notificationsCarryTheText_data() {
        QTest::addColumn<bool>("markup");
        QTest::addColumn<QString>("body");
        QTest::addRow("plain service") << false << "Can't reach <Pixel> & co.";
        QTest::addRow("markup service") << true << "Can't reach &lt;Pixel&gt; &amp; co.";
    }
    void notificationsCarryTheText() {
        QFETCH(bool, markup);
        QFETCH(QString, body);
        HostedService hosted(connect());
        NotificationService& service = hosted.service;
        if (markup) service.capabilities << QStringLiteral("body-markup");

        DesktopNotifier notifier(connect());
        QVERIFY(notifier.available());
        QVERIFY(notifier.notify({QStringLiteral("phone-1"), QStringLiteral("Tom & <Jerry>"), QStringLiteral("Can't reach <Pixel> & co.")}));
        QTRY_COMPARE(service.received.size(), 1);
        const auto& note = service.received.first();
        QCOMPARE(note.app, QStringLiteral("Zorbits!"));
        QCOMPARE(note.icon, QStringLiteral("app.zorbits.desktop"));
        QCOMPARE(note.title, QStringLiteral("Tom & <Jerry>"));
        QCOMPARE(note.body, body);
        QCOMPARE(note.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("app.zorbits.desktop"));
        QCOMPARE(note.timeout, -1);
    }

    // A sync's end is told only while the window is hidden, and not for one the user
    // stopped; the next sync's replaces it.
    void syncEndNotification_data() {
        QTest::addColumn<bool>("windowShown");
        QTest::addColumn<int>("outcome");  // 0 finished, 1 failed, 2 stopped
        QTest::addColumn<QString>("body");  // empty: no notification
        QTest::addRow("finished, window hidden") << false << 0 << "3 songs added (1.2 MB).";
        QTest::addRow("failed, window hidden") << false << 1 << "The phone went away.";
        QTest::addRow("stopped") << false << 2 << QString();
        QTest::addRow("window shown") << true << 0 << QString();
    }
    void syncEndNotification() {
        QFETCH(bool, windowShown);
        QFETCH(int, outcome);
        QFETCH(QString, body);
        OnePhone pixel;
        AppModel& model = pixel.model;
        QWidget window;
        HostedService hosted(connect());
        DesktopApp app(model, window, std::make_unique<DesktopNotifier>(connect()));
        app.setSayNoTray([](QWidget&) {});
        QSignalSpy notified(&app, &DesktopApp::notified);
        if (windowShown) window.show();

        model.setSyncStateForTesting("phone-1", SyncState::running({}));
        const SyncState end = outcome == 0   ? SyncState::finished("3 songs added (1.2 MB).", {})
                              : outcome == 1 ? SyncState::failed("The phone went away.")
                                             : SyncState::stopped();
        model.setSyncStateForTesting("phone-1", end);
        emit model.syncEnded(QStringLiteral("phone-1"));

        QCOMPARE(told(hosted, !body.isEmpty()), body.isEmpty() ? QStringList() : QStringList{QStringLiteral("Pixel: ") + body});
        QCOMPARE(notified.count(), body.isEmpty() ? 0 : 1);
        if (body.isEmpty()) return;
        QCOMPARE(hosted.service.received[0].replaces, 0u);
        // The next sync's end takes its place.
        model.setSyncStateForTesting("phone-1", SyncState::running({}));
        model.setSyncStateForTesting("phone-1", end);
        emit model.syncEnded(QStringLiteral("phone-1"));
        QTRY_COMPARE(hosted.service.received.size(), 2);
        QCOMPARE(hosted.service.received[1].replaces, 1u);
    }

    // A connected phone "Sync Now" passed over is told at once, with why, while the window
    // is hidden; once its sync can start there is nothing to tell.
    void passedOverNotification_data() {
        QTest::addColumn<bool>("windowShown");
        QTest::addColumn<bool>("chosenSince");
        QTest::addColumn<QString>("body");  // empty: no notification
        QTest::addRow("window hidden") << false << false << "Not synced: Choose artists or playlists to sync first.";
        QTest::addRow("window shown") << true << false << QString();
        QTest::addRow("chosen since") << false << true << QString();
    }
    void passedOverNotification() {
        QFETCH(bool, windowShown);
        QFETCH(bool, chosenSince);
        QFETCH(QString, body);
        OnePhone pixel;  // nothing chosen
        pixel.model.setUsbDevicesForTesting({{"SER1", {std::string("phone-1"), "Pixel", std::nullopt}}});
        if (chosenSince) pixel.model.setSettings(zorbits::SyncSettings{true, {}, {}}, "phone-1");
        QWidget window;
        HostedService hosted(connect());
        DesktopApp app(pixel.model, window, std::make_unique<DesktopNotifier>(connect()));
        app.setSayNoTray([](QWidget&) {});
        QSignalSpy notified(&app, &DesktopApp::notified);
        if (windowShown) window.show();

        emit app.tray().syncPassedOverFromTray({QStringLiteral("phone-1")});
        QCOMPARE(told(hosted, !body.isEmpty()), body.isEmpty() ? QStringList() : QStringList{QStringLiteral("Pixel: ") + body});
        QCOMPARE(notified.count(), body.isEmpty() ? 0 : 1);
        if (body.isEmpty()) return;
    }

    // The first claim owns the name; a second, from another connection, makes the first
    // one asked to show its window, with the second one's activation token when it has
    // one; once the first is gone, the next claim owns it.
    void oneInstancePerSession() {
        auto first = std::make_unique<SingleInstance>(connect());
        QSignalSpy activated(first.get(), &SingleInstance::activateRequested);
        QCOMPARE(first->claim(), SingleInstance::Claim::first);

        // The second start blocks on its call, as a second process would, while this thread
        // answers for the first.
        std::atomic<int> second{-1};
        const QString address = address_;
        for (const QString& token : {QString(), QStringLiteral("launcher-token-1")}) {
            second = -1;
            std::thread starter([&second, address, token] {
                QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("second-start"));
                {
                    SingleInstance instance(bus);
                    second = static_cast<int>(instance.claim(token));
                }
                QDBusConnection::disconnectFromBus(QStringLiteral("second-start"));
            });
            QTRY_VERIFY_WITH_TIMEOUT(second != -1, 10000);
            starter.join();
            QCOMPARE(second.load(), static_cast<int>(SingleInstance::Claim::activated));
            QCOMPARE(activated.count(), 1);
            QCOMPARE(activated.takeFirst().at(0).toString(), token);
        }

        first.reset();
        SingleInstance next(connect());
        QCOMPARE(next.claim(), SingleInstance::Claim::first);
    }

    void noBusRunsAlone() {
        QDBusConnection none = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("none"));
        SingleInstance instance(none);
        QCOMPARE(instance.claim(), SingleInstance::Claim::noBus);
        QVERIFY(!DesktopNotifier(none).available());
    }
};

QTEST_MAIN(SessionBusTest)
#include "session_bus_itest.moc"
