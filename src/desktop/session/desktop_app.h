// DesktopApp: what makes zorbits-desktop one program over its model: the tray, the main
// window shown from the tray or by a second start, the window alone when the session has
// no tray (said once; closing it then quits), and a desktop notification when a sync that
// "Sync Now" started ends, or when "Sync Now" passed over a connected phone, while the
// window is hidden. The model and the window belong to
// the caller and outlive this object. GUI thread.
#pragma once

#include "desktop/model/app_model.h"
#include "desktop/session/notifier.h"
#include "desktop/tray/tray.h"

#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QMenuBar;
class QWidget;

namespace zorbits::desktop {

class DesktopApp : public QObject {
    Q_OBJECT

public:
    // `notifier` may be absent (no session bus). `sayNoTray` tells the user there is no
    // tray (a message box by default).
    DesktopApp(AppModel& model, QWidget& window, std::optional<DesktopNotifier> notifier, QObject* parent = nullptr);
    ~DesktopApp() override;

    // Shows the tray icon, or the window when there is no tray; with `hidden`, the window
    // is left closed while a tray is there. Starts the model. Returns whether a tray is there.
    bool start(bool hidden);

    // Shows the window, raised and active (the tray's "Open Zorbits!…", a second start).
    void showWindow();

    // Ends the first menu of the window's menu bar with "Quit Zorbits!" (the tray's action,
    // so Ctrl+Q quits from the window too); a bar without menus gets a "Zorbits!" menu for it.
    void addQuitTo(QMenuBar& menuBar);

    Tray& tray() { return tray_; }
    // The notification that would be shown for this row's ended sync, if any: the row's
    // name and the summary or the failure's message. Empty when no notification is due.
    std::optional<std::pair<QString, QString>> notificationFor(const QString& rowId) const;
    // The notification for a row "Sync Now" passed over: its name and "Not synced: REASON".
    // Empty when nothing holds its sync back (any more).
    std::optional<std::pair<QString, QString>> passedOverNotificationFor(const QString& rowId) const;

    void setSayNoTray(std::function<void(QWidget& window)> say) { sayNoTray_ = std::move(say); }

signals:
    // A notification was sent (title, body).
    void notified(const QString& title, const QString& body);
    // The tray's "Music Folders…", after the window was shown: the window's owner opens
    // its dialog over it.
    void musicFoldersRequested();

private:
    void syncEnded(const QString& rowId);
    void syncPassedOver(const QStringList& rowIds);
    // Shows the notification unless the window is there to tell it.
    void notifyWhileHidden(const std::optional<std::pair<QString, QString>>& note);

    AppModel& model_;
    QWidget& window_;
    std::optional<DesktopNotifier> notifier_;
    Tray tray_;
    QSet<QString> startedFromTray_;
    std::function<void(QWidget&)> sayNoTray_;
    bool saidNoTray_ = false;
};

}  // namespace zorbits::desktop
