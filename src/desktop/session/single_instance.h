// SingleInstance: one zorbits-desktop per user session. The first process owns the name
// app.zorbits.desktop on the session bus and exports /app/zorbits/desktop with the method
// Activate (interface app.zorbits.desktop); a later start calls Activate on it, which makes
// the first one show its window, and then exits. Without a session bus every start runs on
// its own. GUI thread; the connection must stay open while the object lives.
#pragma once

#include <QDBusConnection>
#include <QObject>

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

    // Takes the name, or asks its owner to show its window.
    Claim claim();

public slots:
    // Called over the bus by a second start.
    Q_SCRIPTABLE void Activate();

signals:
    void activateRequested();

private:
    QDBusConnection bus_;
    bool registered_ = false;
    bool owner_ = false;
};

}  // namespace zorbits::desktop
