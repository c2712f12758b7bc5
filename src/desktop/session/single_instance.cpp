#include "desktop/session/single_instance.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace zorbits::desktop {

namespace {
// A first instance that does not answer within this time is wedged: run alone then.
constexpr int kActivateTimeoutMs = 5000;
}

SingleInstance::SingleInstance(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(std::move(bus)) {}

SingleInstance::~SingleInstance() {
    if (owner_) bus_.unregisterService(QString::fromLatin1(kBusName));
    if (registered_) bus_.unregisterObject(QString::fromLatin1(kBusPath));
}

SingleInstance::Claim SingleInstance::claim(const QString& activationToken) {
    if (!bus_.isConnected() || !bus_.interface()) return Claim::noBus;
    // The object is there before the name, so a second start that sees the name can call it.
    if (!registered_)
        registered_ = bus_.registerObject(QString::fromLatin1(kBusPath), this, QDBusConnection::ExportScriptableSlots);
    if (!registered_) return Claim::noBus;
    // The owner may be quitting as we ask; a second round settles it.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto reply = bus_.interface()->registerService(QString::fromLatin1(kBusName),
                                                             QDBusConnectionInterface::DontQueueService,
                                                             QDBusConnectionInterface::DontAllowReplacement);
        if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
            owner_ = true;
            return Claim::first;
        }
        const auto activate = [this](const QString& method, const QVariantList& args) {
            QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kBusName), QString::fromLatin1(kBusPath),
                                                               QString::fromLatin1(kBusInterface), method);
            call.setArguments(args);
            return bus_.call(call, QDBus::Block, kActivateTimeoutMs);
        };
        QDBusMessage answer = activationToken.isEmpty()
                                  ? activate(QStringLiteral("Activate"), {})
                                  : activate(QStringLiteral("ActivateWithToken"), {activationToken});
        // A first one of an earlier version knows only Activate.
        if (answer.type() == QDBusMessage::ErrorMessage && answer.errorName() == QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"))
            answer = activate(QStringLiteral("Activate"), {});
        if (answer.type() == QDBusMessage::ReplyMessage) return Claim::activated;
    }
    return Claim::noBus;
}

void SingleInstance::Activate() { emit activateRequested({}); }

void SingleInstance::ActivateWithToken(const QString& token) { emit activateRequested(token); }

}  // namespace zorbits::desktop
