// DesktopNotifier: a desktop notification through the session's notification service
// (org.freedesktop.Notifications). When no such service runs on the bus nothing is sent
// (and nothing is started for it). Nothing waits on the service: its capabilities and the
// notification go out as asynchronous calls. GUI thread.
#pragma once

#include <QDBusConnection>
#include <QString>

namespace zorbits::desktop {

class DesktopNotifier {
public:
    explicit DesktopNotifier(QDBusConnection bus);

    // True while a notification service owns its name on the bus.
    bool available() const;
    // Shows `title` with `body` (plain text); false when no service runs (nothing sent).
    bool notify(const QString& title, const QString& body) const;

private:
    QDBusConnection bus_;
};

}  // namespace zorbits::desktop
