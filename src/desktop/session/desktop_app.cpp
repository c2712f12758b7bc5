#include "desktop/session/desktop_app.h"


#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QWidget>

#include <cstdio>

namespace zorbits::desktop {

DesktopApp::DesktopApp(AppModel& model, QWidget& window, std::optional<DesktopNotifier> notifier, QObject* parent)
    : QObject(parent), model_(model), window_(window), notifier_(std::move(notifier)), tray_(model) {
    sayNoTray_ = [](QWidget& window) {
        std::fprintf(stderr, "zorbits-desktop: no system tray is available; Zorbits! runs in its window "
                             "(closing the window quits it)\n");
        auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Zorbits!"),
                                    QStringLiteral("No system tray is available, so Zorbits! stays in its window, "
                                                   "and closing the window quits it."),
                                    QMessageBox::Ok, &window);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    };
    connect(&tray_, &Tray::openWindowRequested, this, &DesktopApp::showWindow);
    connect(&tray_, &Tray::musicFoldersRequested, this, [this] {
        showWindow();
        emit musicFoldersRequested();
    });
    connect(&tray_, &Tray::syncStartedFromTray, this, [this](const QStringList& ids) {
        for (const QString& id : ids) startedFromTray_.insert(id);
    });
    connect(&tray_, &Tray::syncPassedOverFromTray, this, &DesktopApp::syncPassedOver);
    connect(&model_, &AppModel::syncEnded, this, &DesktopApp::syncEnded);
}

DesktopApp::~DesktopApp() = default;

bool DesktopApp::start(bool hidden) {
    const bool hasTray = tray_.show();
    // Without a tray the window is the only way in: it is shown, and closing it quits.
    QApplication::setQuitOnLastWindowClosed(!hasTray);
    if (!hasTray || !hidden) showWindow();
    if (!hasTray && !saidNoTray_) {
        saidNoTray_ = true;
        if (sayNoTray_) sayNoTray_(window_);
    }
    model_.start();
    return hasTray;
}

void DesktopApp::addQuitTo(QMenuBar& menuBar) {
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

void DesktopApp::showWindow() {
    if (window_.isMinimized()) window_.showNormal();
    window_.show();
    window_.raise();
    window_.activateWindow();
    model_.start();
}

std::optional<std::pair<QString, QString>> DesktopApp::notificationFor(const QString& rowId) const {
    const std::string id = rowId.toStdString();
    const PhoneRow* row = model_.row(id);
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
    const std::optional<std::string> reason = row ? model_.syncBlocker(*row) : std::nullopt;
    if (!reason) return std::nullopt;
    return std::pair{QString::fromStdString(row->name), QString::fromStdString("Not synced: " + *reason)};
}

void DesktopApp::syncEnded(const QString& rowId) {
    if (!startedFromTray_.remove(rowId)) return;
    notifyWhileHidden(notificationFor(rowId));
}

void DesktopApp::syncPassedOver(const QStringList& rowIds) {
    for (const QString& id : rowIds) notifyWhileHidden(passedOverNotificationFor(id));
}

void DesktopApp::notifyWhileHidden(const std::optional<std::pair<QString, QString>>& note) {
    if (window_.isVisible() && !window_.isMinimized()) return;
    if (!note || !notifier_) return;
    if (notifier_->notify(note->first, note->second)) emit notified(note->first, note->second);
}

}  // namespace zorbits::desktop
