// AutoSync: "Sync automatically when this phone connects" (app::AutoSyncSettings). When a
// paired row whose phone has it on becomes connected (by USB, on Wi-Fi or at its
// remembered address: it was not in the rows before, or there were none yet) and no sync
// of it ran within the quiet period (one of this app's by its end, any by the phone's last
// sync time), the model starts its sync as Sync Now would. Never while a sync of it runs,
// and never while the guard's refusal of its last sync (too many songs to remove) holds it:
// the refusal is stored when the model tells it, and ends when the user agrees in the
// window or a later sync of it goes through. Its end is told as any sync's (DesktopApp).
// GUI thread; the model must outlive it.
#pragma once

#include "desktop/model/app_model.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>

namespace zorbits::desktop {

class AutoSync : public QObject {
    Q_OBJECT

public:
    struct Options {
        std::chrono::minutes quietPeriod;
        std::function<std::chrono::system_clock::time_point()> now;  // null: the system clock
    };
    explicit AutoSync(AppModel& model, QObject* parent = nullptr);
    AutoSync(AppModel& model, Options options, QObject* parent = nullptr);

signals:
    // It started the row's sync.
    void started(const QString& rowId);
    // The row appeared but its sync can't start (AppModel::syncBlocker tells why).
    void passedOver(const QString& rowId);

private:
    void rowsChanged();
    std::chrono::system_clock::time_point now() const;

    AppModel& model_;
    Options options_;
    std::set<std::string> connected_;
    // When a sync of each row last ended in this app.
    std::map<std::string, std::chrono::system_clock::time_point> ended_;
};

}  // namespace zorbits::desktop
