/*
 * Ties the model, the main window, the tray, automatic syncs and notifications together. The
 * constructor connects their signals; start() then finds out whether there is a tray, shows the
 * window if needed and starts the model. A sync that ended or was passed over is turned into a
 * title and body, which notifyWhileHidden() sends on only if the window is hidden or minimized.
 * The way back is showPhone(), for an action chosen on a notification; it ends in showWindow(), as
 * the tray's requests do.
 */
#include "desktop/session/desktop_app.h"

#include "desktop/views/main_window.h"
#include "desktop/views/phone_detail.h"

#include <QAction>
#include <QSystemTrayIcon>
#include <QApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QWidget>

#include <cstdio>

namespace zorbits::desktop {

DesktopApp::DesktopApp(AppModel& model, QWidget& window, std::unique_ptr<DesktopNotifier> notifier, QObject* parent)
    : QObject(parent), model_(model), window_(window), notifier_(std::move(notifier)), tray_(model), autoSync_(model) {
    sayNoTray_ = [](QWidget& window) {
        std::fprintf(stderr, "zorbits-desktop: no system tray is available; Zorbits! runs in its window "
                             "(closing the window quits it)\n");
        // On the heap and shown with open(), which returns at once, so that start() goes on to the
        // model while the box is up. The box deletes itself when closed.
        auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Zorbits!"),
                                    QStringLiteral("No system tray is available, so Zorbits! stays in its window, "
                                                   "and closing the window quits it."),
                                    QMessageBox::Ok, &window);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    };
    connect(&tray_, &Tray::openWindowRequested, this, [this] { showWindow(); });
    connect(&tray_, &Tray::musicFoldersRequested, this, [this] {
        showWindow();
        emit musicFoldersRequested();
    });
    if (notifier_)
        connect(notifier_.get(), &DesktopNotifier::activated, this, [this](const QString& key, DesktopNotifier::Action action) {
            showPhone(key, action == DesktopNotifier::Action::showProblems);
        });
    connect(&tray_, &Tray::syncPassedOverFromTray, this, &DesktopApp::syncPassedOver);
    // AutoSync reports one row at a time, the tray a list, so the row is wrapped in a list of one
    // to take the same path.
    connect(&autoSync_, &AutoSync::passedOver, this, [this](const QString& rowId) { syncPassedOver({rowId}); });
    // Quit takes the window and the icon away at once; the work still running (a sync, a
    // phone being asked) is stopped as the model goes.
    connect(&tray_.quitAction(), &QAction::triggered, this, [this] {
        window_.hide();
        tray_.icon().hide();
    });
    connect(&model_, &AppModel::syncEnded, this, &DesktopApp::syncEnded);
}

DesktopApp::~DesktopApp() = default;

bool DesktopApp::start(bool hidden) {
    // The tray comes first because its answer settles the rest: with one, the program must outlive
    // its last window, and `hidden` can be honoured.
    const bool hasTray = tray_.show();
    // Without a tray the window is the only way in: it is shown, and closing it quits.
    QApplication::setQuitOnLastWindowClosed(!hasTray);
    if (!hasTray || !hidden) showWindow();
    if (!hasTray && !saidNoTray_) {
        // Kept across calls, so that a repeated start() without a tray doesn't tell the user
        // again. An empty sayNoTray_ tells nothing.
        saidNoTray_ = true;
        if (sayNoTray_) sayNoTray_(window_);
    }
    model_.start();
    return hasTray;
}

void DesktopApp::addQuitTo(QMenuBar& menuBar) {
    // value(0) is null for an empty bar, and insertMenu() then appends the new menu. If the first
    // entry is a plain action without a menu, the new menu goes in front of it.
    QAction* first = menuBar.actions().value(0);
    QMenu* menu = first ? first->menu() : nullptr;
    if (!menu) {
        menu = new QMenu(QStringLiteral("&Zorbits!"), &menuBar);
        menuBar.insertMenu(first, menu);
    } else {
        menu->addSeparator();
    }
    menu->addAction(&tray_.quitAction());
}

void DesktopApp::showWindow(const QString& activationToken) {
    // Qt's Wayland platform activates the window with the token in this variable, and then
    // clears it (xdg-activation); without one a compositor may leave the window behind.
    if (!activationToken.isEmpty() && QGuiApplication::platformName() == QStringLiteral("wayland"))
        qputenv("XDG_ACTIVATION_TOKEN", activationToken.toUtf8());
    // show() alone would leave a minimized window minimized.
    if (window_.isMinimized()) window_.showNormal();
    window_.show();
    window_.raise();
    window_.activateWindow();
    // start() calls this again after showing the window, and so does each later showWindow(), so
    // the model has to bear repeated starts.
    model_.start();
}

void DesktopApp::showPhone(const QString& rowId, bool problems) {
    const std::string id = rowId.toStdString();
    // The row may have gone since its notification was sent. The selection then stays as it is,
    // and the window opens all the same.
    if (model_.row(id)) model_.setSelectedId(id);
    showWindow();
    if (!problems) return;
    if (auto* main = qobject_cast<MainWindow*>(&window_))
        if (auto* detail = qobject_cast<PhoneDetail*>(main->detail())) detail->showProblems();
}

std::optional<std::pair<QString, QString>> DesktopApp::notificationFor(const QString& rowId) const {
    const std::string id = rowId.toStdString();
    const PhoneRow* row = model_.row(id);
    // A row can be gone by the time its sync ends; the program's name is then the title.
    const QString name = row ? QString::fromStdString(row->name) : QStringLiteral("Zorbits!");
    const SyncState state = model_.syncState(id);
    if (const auto* finished = std::get_if<SyncState::Finished>(&state.value))
        return std::pair{name, QString::fromStdString(finished->summary)};
    if (const auto* failed = std::get_if<SyncState::Failed>(&state.value))
        return std::pair{name, QString::fromStdString(failed->message)};
    return std::nullopt;  // stopped by the user: nothing to tell
}

std::optional<std::pair<QString, QString>> DesktopApp::passedOverNotificationFor(const QString& rowId) const {
    const PhoneRow* row = model_.row(rowId.toStdString());
    // The reason is asked of the model now, as the signal carries only row ids. If the blocker has
    // cleared in the meantime, no notification is made.
    const std::optional<std::string> reason = row ? model_.syncBlocker(*row) : std::nullopt;
    if (!reason) return std::nullopt;
    return std::pair{QString::fromStdString(row->name), QString::fromStdString("Not synced: " + *reason)};
}

void DesktopApp::syncEnded(const QString& rowId) {
    const SyncState state = model_.syncState(rowId.toStdString());
    const auto* finished = std::get_if<SyncState::Finished>(&state.value);
    // "Show problems" is offered only for a finished sync that lists some; a failed one has its
    // message as the body and no list to open.
    notifyWhileHidden(rowId, notificationFor(rowId), finished && !finished->problems.empty());
}

void DesktopApp::syncPassedOver(const QStringList& rowIds) {
    for (const QString& id : rowIds) notifyWhileHidden(id, passedOverNotificationFor(id));
}

void DesktopApp::notifyWhileHidden(const QString& rowId, const std::optional<std::pair<QString, QString>>& note,
                                   bool problems) {
    // A minimized window still counts as visible in Qt, hence the second test. A window merely
    // covered by others gets no notification.
    if (window_.isVisible() && !window_.isMinimized()) return;
    if (!note || !notifier_) return;
    // The row id is the notification's key: a later one for the same row replaces it, and it comes
    // back through activated as the row for showPhone(). The signal goes out only if notify() took
    // the note.
    if (notifier_->notify({rowId, note->first, note->second, problems})) emit notified(note->first, note->second);
}

}  // namespace zorbits::desktop
