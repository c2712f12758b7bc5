// DesktopApp without a tray (offscreen has none): the window opens even for a start in the
// tray, the user is told once, and closing the window quits; "Open Zorbits!…" and a second
// start's request show the window again. The window's "Zorbits!" menu.
#include "desktop/desktop_app.h"
#include "support/temp_dir.h"
#include "zorbits/pairing/file_secret_store.h"

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QWidget>

using namespace zorbits;
using namespace zorbits::desktop;

namespace {

// A model over a store of its own, watching nothing.
AppModel::Options isolated(const test::TempDir& dir) {
    AppModel::Options options;
    options.store = std::make_shared<PairingStore>(dir / "home", std::make_unique<FileSecretStore>(dir / "tokens"));
    options.watchWiFi = false;
    options.scanAtStart = false;
    return options;
}

}  // namespace

class DesktopAppTest : public QObject {
    Q_OBJECT

private slots:
    void withoutTrayTheWindowIsTheApp() {
        test::TempDir dir("zorbits-desktop-app");
        AppModel model(isolated(dir));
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

    // The window's first menu: "Start at Login", a separator, "Quit Zorbits!" (Ctrl+Q).
    void appMenu() {
        test::TempDir dir("zorbits-desktop-app");
        AppModel model(isolated(dir));
        QMainWindow window;
        window.menuBar()->addMenu(QStringLiteral("&Phone"));
        DesktopApp app(model, window, std::nullopt);
        app.addAppMenu(*window.menuBar());
        const QList<QAction*> menus = window.menuBar()->actions();
        QCOMPARE(menus.size(), 2);
        QCOMPARE(menus[0]->text(), QStringLiteral("&Zorbits!"));
        QCOMPARE(menus[1]->text(), QStringLiteral("&Phone"));
        const QList<QAction*> entries = menus[0]->menu()->actions();
        QCOMPARE(entries.size(), 3);
        QCOMPARE(entries[0]->text(), QStringLiteral("Start at Login"));
        QVERIFY(entries[0]->isCheckable());
        QVERIFY(entries[1]->isSeparator());
        QCOMPARE(entries[2], &app.tray().quitAction());
        QCOMPARE(entries[2]->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
    }
};

QTEST_MAIN(DesktopAppTest)
#include "no_tray_test.moc"
