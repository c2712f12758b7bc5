#include "desktop/session/notifier.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace zorbits::desktop {

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
}  // namespace

DesktopNotifier::DesktopNotifier(QDBusConnection bus) : bus_(std::move(bus)) {}

bool DesktopNotifier::available() const {
    if (!bus_.isConnected() || !bus_.interface()) return false;
    const auto reply = bus_.interface()->isServiceRegistered(kService);
    return reply.isValid() && reply.value();
}

bool DesktopNotifier::notify(const QString& title, const QString& body) const {
    if (!available()) return false;
    // A service that reads markup in bodies gets the body escaped, so that a song title or
    // an error message shows as it is; the title is plain text for every service.
    const QDBusMessage ask = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("GetCapabilities"));
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(ask, 5000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [bus = bus_, title, body](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<QStringList> capabilities = *w;
        const bool markup = !capabilities.isError() && capabilities.value().contains(QStringLiteral("body-markup"));
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
        QVariantMap hints;
        hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("app.zorbits.desktop"));
        call << QStringLiteral("Zorbits!") << quint32(0) << QStringLiteral("app.zorbits.desktop") << title
             << (markup ? body.toHtmlEscaped() : body) << QStringList() << hints << qint32(-1);
        QDBusConnection(bus).send(call);
    });
    return true;
}

}  // namespace zorbits::desktop
