// SingleInstance: one zorbits-desktop per user session. The first process owns the name
// app.zorbits.desktop on the session bus and exports /app/zorbits/desktop with the methods
// Activate and ActivateWithToken (interface app.zorbits.desktop); a later start calls one
// of them, which makes the first one show its window, and then exits. The token is the one
// the launcher gave the later start (XDG_ACTIVATION_TOKEN under Wayland): the compositor
// lets the first one raise its window with it. Without a session bus every start runs on
// its own. GUI thread; the connection must stay open while the object lives.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

namespace zorbits::desktop {

inline constexpr const char* kBusName = "app.zorbits.desktop";
inline constexpr const char* kBusPath = "/app/zorbits/desktop";
inline constexpr const char* kBusInterface = "app.zorbits.desktop";

class SingleInstance : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "app.zorbits.desktop")

public:
    enum class Claim {
        first,       // this process owns the name now
        activated,   // another process owns it and was asked to show its window
        noBus,       // no session bus (or the name could not be had): run alone
    };

    explicit SingleInstance(QDBusConnection bus, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Takes the name, or asks its owner to show its window (with this activation token,
    // when there is one).
    Claim claim(const QString& activationToken = {});

public slots:
    // Called over the bus by a second start.
    Q_SCRIPTABLE void Activate();
    Q_SCRIPTABLE void ActivateWithToken(const QString& token);

signals:
    // `activationToken`: empty when the second start had none.
    void activateRequested(const QString& activationToken);

private:
    QDBusConnection bus_;
    bool registered_ = false;
    bool owner_ = false;
};

}  // namespace zorbits::desktop
