// zorbits-desktop: the tray application. One per user session: a second start asks the
// first, over the session bus, to show its window and exits 0.
//   zorbits-desktop [--hidden]     --hidden: start in the tray, without opening the window
//   zorbits-desktop --help | --version
#include "desktop/model/app_model.h"
#include "desktop/session/desktop_app.h"
#include "desktop/views/focus_ring_style.h"
#include "desktop/views/main_window.h"
#include "desktop/session/notifier.h"
#include "desktop/session/single_instance.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDBusConnection>
#include <QMenuBar>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

namespace {

struct Options {
    bool hidden = false;
};

// Parses the command line without a display, so that --help and --version work anywhere.
// Returns an exit status when the program should stop here.
std::optional<int> parse(int argc, char** argv, Options& options) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zorbits-desktop"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ZORBITS_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Zorbits! in the system tray: pair phones and sync your music library onto them."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption hidden(QStringLiteral("hidden"), QStringLiteral("Start in the tray without opening the window."));
    parser.addOption(hidden);
    if (!parser.parse(QCoreApplication::arguments())) {
        std::fprintf(stderr, "zorbits-desktop: %s\nTry zorbits-desktop --help.\n", qPrintable(parser.errorText()));
        return 2;
    }
    if (parser.isSet(help)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    if (parser.isSet(version)) {
        std::printf("zorbits-desktop %s\n", ZORBITS_VERSION);
        return 0;
    }
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "zorbits-desktop: unexpected argument %s\nTry zorbits-desktop --help.\n",
                     qPrintable(parser.positionalArguments().first()));
        return 2;
    }
    options.hidden = parser.isSet(hidden);
    return std::nullopt;
}

bool hasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        if (const char* value = std::getenv(name); value && value[0]) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (const auto status = parse(argc, argv, options)) return *status;
    // The token a launcher gave this start, for the first one to raise its window with
    // (read before the platform may take it).
    const QString launchToken = qEnvironmentVariable("XDG_ACTIVATION_TOKEN");
    if (!hasDisplay()) {
        std::fputs("zorbits-desktop: no display to show the app on (DISPLAY and WAYLAND_DISPLAY are not set)\n", stderr);
        return 1;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("zorbits-desktop"));
    QApplication::setApplicationDisplayName(QStringLiteral("Zorbits!"));
    QApplication::setApplicationVersion(QStringLiteral(ZORBITS_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("app.zorbits.desktop"));
    QApplication::setQuitOnLastWindowClosed(false);
    // The user's style, with a focus ring that can be seen on every control.
    QApplication::setStyle(new zorbits::desktop::FocusRingStyle);

    QDBusConnection bus = QDBusConnection::sessionBus();
    zorbits::desktop::SingleInstance instance(bus);
    const auto claim = instance.claim(launchToken);
    if (claim == zorbits::desktop::SingleInstance::Claim::activated) return 0;
    if (claim == zorbits::desktop::SingleInstance::Claim::noBus)
        std::fputs("zorbits-desktop: no session bus; this start runs on its own\n", stderr);

    zorbits::desktop::AppModel model;
    zorbits::desktop::MainWindow window(model);
    std::unique_ptr<zorbits::desktop::DesktopNotifier> notifier;
    if (bus.isConnected()) notifier = std::make_unique<zorbits::desktop::DesktopNotifier>(bus);
    zorbits::desktop::DesktopApp desktop(model, window, std::move(notifier));
    desktop.addQuitTo(*window.menuBar());
    QObject::connect(&desktop, &zorbits::desktop::DesktopApp::musicFoldersRequested, &window,
                     &zorbits::desktop::MainWindow::showMusicFolders);
    QObject::connect(&instance, &zorbits::desktop::SingleInstance::activateRequested, &desktop,
                     &zorbits::desktop::DesktopApp::showWindow);
    desktop.start(options.hidden);
    return app.exec();
}
