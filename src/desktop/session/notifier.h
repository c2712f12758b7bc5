// DesktopNotifier: desktop notifications through the session's notification service
// (org.freedesktop.Notifications). When no such service runs on the bus nothing is sent
// (and nothing is started for it). Nothing waits on the service: its capabilities and the
// notification go out as asynchronous calls.
//
// Each notification is about something, its key (a phone's row): a later one with the same
// key replaces the one shown in place (replaces_id) rather than stacking beside it, and one
// sent while the previous is still on its way follows it. Where the service lists
// "actions" among its capabilities, a notification offers "Show" (also its default action,
// a click on it) and, when asked, "Show problems"; `activated` tells which was chosen, and
// only the service itself can choose. A service without "actions" gets none: some turn a
// notification with actions into a dialog that waits to be answered.
// GUI thread; the connection must stay open while the object lives.
#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>

#include <optional>

namespace zorbits::desktop {

class DesktopNotifier : public QObject {
    Q_OBJECT

public:
    enum class Action { show, showProblems };

    struct Note {
        QString key;
        QString title;
        QString body;          // plain text
        bool problems = false;  // offer "Show problems"
    };

    explicit DesktopNotifier(QDBusConnection bus, QObject* parent = nullptr);
    ~DesktopNotifier() override;

    // True while a notification service owns its name on the bus.
    bool available() const;
    // Shows the note, in place of the last one with its key; false when no service runs
    // (nothing sent).
    bool notify(const Note& note);
    // The service's id of the notification shown for this key (0: none, or not known yet).
    uint shownId(const QString& key) const;

signals:
    // The user chose this action of the notification with this key.
    void activated(const QString& key, zorbits::desktop::DesktopNotifier::Action action);
    // The service answered a notification for this key with its id.
    void shown(const QString& key, uint id);

private slots:
    void actionInvoked(uint id, const QString& action);
    void notificationClosed(uint id, uint reason);

private:
    struct Slot {
        uint id = 0;
        bool sending = false;
        std::optional<Note> next;  // sent once the one on its way has its id
    };
    void send(const Note& note);
    void answered(const QString& key, uint id);

    QDBusConnection bus_;
    QHash<QString, Slot> slots_;
    QHash<uint, QString> keys_;  // the service's id -> key, while shown
};

}  // namespace zorbits::desktop
