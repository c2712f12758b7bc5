// DesktopApp without a tray (offscreen has none): the window opens even for a start in the
// tray, the user is told once, and closing the window quits; "Open Zorbits!…" and a second
// start's request show the window again.
#include "desktop/desktop_app.h"
#include "support/temp_dir.h"
#include "zorbits/pairing/file_secret_store.h"

#include <QAction>
#include <QApplication>
#include <QTest>
#include <QWidget>

using namespace zorbits;
using namespace zorbits::desktop;

class DesktopAppTest : public QObject {
    Q_OBJECT

private slots:
    void withoutTrayTheWindowIsTheApp() {
        test::TempDir dir("zorbits-desktop-app");
        AppModel::Options options;
        options.store = std::make_shared<PairingStore>(dir / "home", std::make_unique<FileSecretStore>(dir / "tokens"));
        options.watchWiFi = false;
        options.scanAtStart = false;
        AppModel model(options);
        QWidget window;
        DesktopApp app(model, window, std::nullopt);
        int told = 0;
        app.setSayNoTray([&told](QWidget&) { ++told; });

        QVERIFY(!app.start(/*hidden=*/true));
        QVERIFY(window.isVisible());
        QVERIFY(QApplication::quitOnLastWindowClosed());
        QCOMPARE(told, 1);
        QVERIFY(!app.start(true));
        QCOMPARE(told, 1);  // once

        window.hide();
        app.tray().openAction().trigger();
        QVERIFY(window.isVisible());
        window.showMinimized();
        app.showWindow();
        QVERIFY(!window.isMinimized());
    }
};

QTEST_MAIN(DesktopAppTest)
#include "no_tray_test.moc"
