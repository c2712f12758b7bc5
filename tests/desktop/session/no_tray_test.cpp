// DesktopApp without a tray (offscreen has none): the window opens even for a start in the
// tray, the user is told once, and closing the window quits; "Open Zorbits!…" and a second
// start's request show the window again. "Quit Zorbits!" in the window's menu, which
// takes the window away at once.
#include "desktop/session/desktop_app.h"
#include "support/temp_dir.h"
#include "zorbits/pairing/file_secret_store.h"

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QSystemTrayIcon>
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
        DesktopApp app(model, window, nullptr);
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

        // The tray's "Music Sources…" shows the window for the dialog to open over it.
        window.hide();
        QSignalSpy folders(&app, &DesktopApp::musicFoldersRequested);
        app.tray().musicFoldersAction().trigger();
        QVERIFY(window.isVisible());
        QCOMPARE(folders.count(), 1);
    }

    // "Quit Zorbits!" (Ctrl+Q) ends the window's first menu, or has a menu of its own.
    void quitInTheWindow_data() {
        QTest::addColumn<bool>("hasMenu");
        QTest::addRow("after the first menu's entries") << true;
        QTest::addRow("a menu of its own") << false;
    }
    void quitInTheWindow() {
        QFETCH(bool, hasMenu);
        test::TempDir dir("zorbits-desktop-app");
        AppModel model(isolated(dir));
        QMainWindow window;
        if (hasMenu) {
            QMenu* phone = window.menuBar()->addMenu(QStringLiteral("&Phone"));
            phone->addAction(QStringLiteral("Close Window"));
            window.menuBar()->addMenu(QStringLiteral("&Help"));
        }
        DesktopApp app(model, window, nullptr);
        app.addQuitTo(*window.menuBar());
        const QList<QAction*> menus = window.menuBar()->actions();
        QCOMPARE(menus.size(), hasMenu ? 2 : 1);
        QCOMPARE(menus[0]->text(), hasMenu ? QStringLiteral("&Phone") : QStringLiteral("&Zorbits!"));
        const QList<QAction*> entries = menus[0]->menu()->actions();
        QCOMPARE(entries.size(), hasMenu ? 3 : 1);
        if (hasMenu) QVERIFY(entries[1]->isSeparator());
        QCOMPARE(entries.last(), &app.tray().quitAction());
        QCOMPARE(entries.last()->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
        // Chosen, it takes the window away at once, before the app winds down.
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        entries.last()->trigger();
        QVERIFY(!window.isVisible());
        QVERIFY(!app.tray().icon().isVisible());
    }
};

QTEST_MAIN(DesktopAppTest)
#include "no_tray_test.moc"
