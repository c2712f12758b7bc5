// DesktopApp: what makes zorbits-desktop one program over its model: the tray, the main
// window shown from the tray or by a second start, the window alone when the session has
// no tray (said once; closing it then quits), and a desktop notification when a sync ends,
// or "Sync Now" passed over a connected phone, while the window is hidden: one per phone,
// each replacing the last; its "Show" opens the phone in the window, its "Show problems"
// (a sync with songs not synced) also the list of them; and the syncs that start by
// themselves when a phone connects (AutoSync). The model and the window belong to
// the caller and outlive this object. GUI thread.
#pragma once

#include "desktop/model/app_model.h"
#include "desktop/session/auto_sync.h"
#include "desktop/session/notifier.h"
#include "desktop/tray/tray.h"

#include <QObject>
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
    // `notifier` may be null (no session bus). setSayNoTray: how the user is told there is
    // no tray (a message box by default).
    DesktopApp(AppModel& model, QWidget& window, std::unique_ptr<DesktopNotifier> notifier, QObject* parent = nullptr);
    ~DesktopApp() override;

    // Shows the tray icon, or the window when there is no tray; with `hidden`, the window
    // is left closed while a tray is there. Starts the model. Returns whether a tray is there.
    bool start(bool hidden);

    // Shows the window, raised and active (the tray's "Open Zorbits!…", a second start).
    // `activationToken`: a second start's, which lets a Wayland compositor raise it.
    void showWindow(const QString& activationToken = {});
    // Shows the window with this row's phone selected (a notification's "Show"), and with
    // the songs its last sync left out listed (its "Show problems"), when the window is
    // the app's MainWindow.
    void showPhone(const QString& rowId, bool problems);

    // Ends the first menu of the window's menu bar with "Quit Zorbits!" (the tray's action,
    // so Ctrl+Q quits from the window too); a bar without menus gets a "Zorbits!" menu for it.
    void addQuitTo(QMenuBar& menuBar);

    Tray& tray() { return tray_; }
    DesktopNotifier* notifier() const { return notifier_.get(); }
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
    // The tray's "Music Sources…", after the window was shown: the window's owner opens
    // its dialog over it.
    void musicFoldersRequested();

private:
    void syncEnded(const QString& rowId);
    void syncPassedOver(const QStringList& rowIds);
    // Shows the row's notification unless the window is there to tell it.
    void notifyWhileHidden(const QString& rowId, const std::optional<std::pair<QString, QString>>& note,
                           bool problems = false);

    AppModel& model_;
    QWidget& window_;
    std::unique_ptr<DesktopNotifier> notifier_;
    Tray tray_;
    AutoSync autoSync_;
    std::function<void(QWidget&)> sayNoTray_;
    bool saidNoTray_ = false;
};

}  // namespace zorbits::desktop
