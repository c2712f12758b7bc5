// Desktop notifications on real notification services, each started for the test on an X
// server and a private bus of its own (tests/env/notifications-up.sh): dunst, which lists
// "actions" among its capabilities, and notify-osd, which does not. A sync that ends while
// the window is closed shows one notification per phone, each later one taking the place of
// the last; on dunst it offers "Show" and, after a sync with songs not synced, "Show
// problems", chosen through dunst's own context menu and click; notify-osd gets none (it
// would turn them into a dialog waiting for an answer). The picture of dunst's screen goes
// to <screenshots>/notification-dunst.png.
#include "desktop/session/desktop_app.h"
#include "desktop_fixture.h"
#include "desktop/session/notifier.h"
#include "desktop/views/main_window.h"
#include "desktop/views/phone_detail.h"
#include "support/private_env.h"

#include <QDBusMessage>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <memory>

using namespace zorbits::desktop;

namespace {

// A notification service on a display and bus of its own, for as long as the object lives.
struct Service {
    zorbits::test::PrivateTestEnv env;
    QString bus;
    explicit Service(const std::string& server)
        : env("notifications", {server}), bus(QString::fromStdString(env.vars().at("DBUS_SESSION_BUS_ADDRESS"))) {}

    // Runs a tool of the session (dunstctl, xwininfo, import) there; its output.
    QString run(const QString& program, const QStringList& args) const {
        QProcess p;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus);
        environment.insert(QStringLiteral("DISPLAY"), QString::fromStdString(env.vars().at("DISPLAY")));
        p.setProcessEnvironment(environment);
        p.start(program, args);
        if (!p.waitForFinished(15000)) return QStringLiteral("(%1 did not finish)").arg(program);
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }
    QString file(const char* name) const {
        QFile f(QString::fromStdString((env.runDir() / name).string()));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // What dunst's context menu picks next: the first entry holding this text.
    void pick(const std::string& text) const { std::ofstream(env.runDir() / "pick") << text; }
};

int connections = 0;

// The app over one paired phone, "Pixel" (phone-1), with its window closed, telling the
// service on `bus`.
struct App {
    QString connection = QStringLiteral("app-%1").arg(++connections);
    test::DesktopFixture fixture;
    AppModel& model;
    MainWindow window;
    DesktopApp app;

    explicit App(const QString& bus)
        : model((fixture.pair("phone-1", "Pixel", zorbits::SyncSettings{true, {}, {}}), fixture.model())), window(model),
          app(model, window, std::make_unique<DesktopNotifier>(QDBusConnection::connectToBus(bus, connection))) {
        app.setSayNoTray([](QWidget&) {});
    }
    ~App() { QDBusConnection::disconnectFromBus(connection); }

    // A sync of Pixel runs and ends so; the id the service gave its notification.
    uint syncEnds(const SyncState& end) {
        QSignalSpy shown(app.notifier(), &DesktopNotifier::shown);
        model.setSyncStateForTesting("phone-1", SyncState::running({}));
        model.setSyncStateForTesting("phone-1", end);
        emit model.syncEnded(QStringLiteral("phone-1"));
        if (!shown.wait(10000)) return 0;
        return shown.first().at(1).toUInt();
    }

    bool problemsListed() const {
        auto* detail = qobject_cast<PhoneDetail*>(window.detail());
        return detail && detail->problemsList() && detail->problemsList()->isVisible();
    }
    void closeWindow() {
        if (auto* detail = qobject_cast<PhoneDetail*>(window.detail()); detail && detail->problemsList())
            detail->problemsList()->close();
        window.close();
        model.setSelectedId(std::nullopt);
    }
};

// The actions of the last notification dunst printed ("key=label" each, sorted).
QStringList lastActions(const QString& log) {
    const qsizetype at = log.lastIndexOf(QStringLiteral("actions: {"));
    if (at < 0) return {};
    const qsizetype end = log.indexOf(QLatin1Char('}'), at);
    QStringList out;
    for (QString line : log.mid(at + 10, end - at - 10).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        line = line.trimmed();
        if (line.isEmpty()) continue;
        line.remove(QLatin1Char('"'));
        out << line.replace(QStringLiteral(": "), QStringLiteral("="));
    }
    out.sort();
    return out;
}

QString lastBody(const QString& log) {
    const qsizetype at = log.lastIndexOf(QStringLiteral("\tbody: '"));
    return at < 0 ? QString() : log.mid(at + 8, log.indexOf(QLatin1Char('\''), at + 8) - at - 8);
}

const SyncState withProblems = SyncState::finished("1 song added (400 KB).", {"Gamma Tone: the file is missing"});
const SyncState clean = SyncState::finished("3 songs added (1.2 MB).", {});

}  // namespace

class NotificationsTest : public QObject {
    Q_OBJECT

private slots:
    void withActions() {
        Service dunst("dunst");
        App pixel(dunst.bus);

        // One notification per phone: the second sync's takes the first one's place.
        const uint first = pixel.syncEnds(clean);
        QVERIFY(first != 0);
        QCOMPARE(lastActions(dunst.file("server.log")), (QStringList{"default=Show", "show=Show"}));
        const uint second = pixel.syncEnds(withProblems);
        QCOMPARE(second, first);
        QCOMPARE(dunst.run("dunstctl", {"count", "displayed"}), QStringLiteral("1"));
        QCOMPARE(lastBody(dunst.file("server.log")), QStringLiteral("1 song added (400 KB)."));
        QCOMPARE(lastActions(dunst.file("server.log")),
                 (QStringList{"default=Show", "problems=Show problems", "show=Show"}));
        QDir().mkpath(QStringLiteral(ZORBITS_SCREENSHOT_DIR));
        dunst.run("import", {"-window", "root", ZORBITS_SCREENSHOT_DIR "/notification-dunst.png"});

        // A signal that looks like the service's, from another connection, chooses nothing.
        {
            QDBusConnection other = QDBusConnection::connectToBus(dunst.bus, QStringLiteral("impostor"));
            QDBusMessage fake = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                           QStringLiteral("org.freedesktop.Notifications"),
                                                           QStringLiteral("ActionInvoked"));
            fake << second << QStringLiteral("problems");
            QVERIFY(other.send(fake));
            QTest::qWait(300);
            QVERIFY(!pixel.window.isVisible());
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("impostor"));

        // "Show problems" in dunst's context menu opens Pixel in the window with the list.
        dunst.pick("Show problems");
        dunst.run("dunstctl", {"context"});
        QTRY_VERIFY_WITH_TIMEOUT(pixel.window.isVisible(), 10000);
        QVERIFY(dunst.file("menu").contains(QStringLiteral("#Show problems (Pixel)")));
        QCOMPARE(pixel.model.selectedId(), std::optional<std::string>("phone-1"));
        QTRY_VERIFY(pixel.problemsListed());

        // Dismissed, the next one is a new notification; a click on it (its default
        // action) opens the phone without the list.
        pixel.closeWindow();
        dunst.run("dunstctl", {"close-all"});
        QTRY_COMPARE(dunst.run("dunstctl", {"count", "displayed"}), QStringLiteral("0"));
        QTRY_COMPARE(pixel.app.notifier()->shownId(QStringLiteral("phone-1")), 0u);
        const uint third = pixel.syncEnds(clean);
        QVERIFY(third != 0 && third != first);
        QCOMPARE(dunst.run("dunstctl", {"count", "displayed"}), QStringLiteral("1"));
        dunst.run("dunstctl", {"action", "0"});
        QTRY_VERIFY_WITH_TIMEOUT(pixel.window.isVisible(), 10000);
        QCOMPARE(pixel.model.selectedId(), std::optional<std::string>("phone-1"));
        QVERIFY(!pixel.problemsListed());
    }

    void withoutActions() {
        Service osd("notify-osd");
        App pixel(osd.bus);
        const uint first = pixel.syncEnds(withProblems);
        QVERIFY(first != 0);  // 0: shown as a dialog, where actions were sent
        QCOMPARE(pixel.syncEnds(clean), first);
        // notify-osd shows a notification with actions as a window of the app's name.
        const QString windows = osd.run("xwininfo", {"-root", "-tree"});
        QVERIFY2(!windows.contains(QStringLiteral("\"Zorbits!\"")), qPrintable(windows));
        QVERIFY(!pixel.window.isVisible());
    }
};

QTEST_MAIN(NotificationsTest)
#include "notifications_itest.moc"
