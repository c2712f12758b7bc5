/*
 * Starts a phone's sync when its row becomes connected. rowsChanged() compares the connected
 * paired rows with those of the last call and puts each newcomer through the checks: the setting,
 * a running sync, a stored hold and the quiet period. The model's signals feed these checks: the
 * end of a sync records its time and, if it finished, releases the hold, while held deletions
 * store one.
 */
#include "desktop/session/auto_sync.h"

#include "zorbits/app/auto_sync.h"

#include <cstdio>
#include <exception>
#include <vector>

namespace zorbits::desktop {

AutoSync::AutoSync(AppModel& model, QObject* parent)
    : AutoSync(model, Options{app::AutoSyncSettings::kQuietPeriod, {}}, parent) {}

AutoSync::AutoSync(AppModel& model, Options options, QObject* parent)
    : QObject(parent), model_(model), options_(std::move(options)) {
    connect(&model_, &AppModel::rowsChanged, this, &AutoSync::rowsChanged);
    connect(&model_, &AppModel::syncEnded, this, [this](const QString& rowId) {
        const std::string id = rowId.toStdString();
        // Recorded however the sync ended, so a failed or stopped one starts the quiet period too.
        ended_[id] = now();
        const SyncState state = model_.syncState(id);
        const PhoneRow* row = model_.row(id);
        if (!row || !row->paired || !std::holds_alternative<SyncState::Finished>(state.value)) return;
        try {
            app::AutoSyncSettings(model_.store().directory()).release(row->paired->phoneId);
        } catch (const std::exception&) {
            // The hold ends all the same: the sync moved the phone's last sync time.
        }
    });
    connect(&model_, &AppModel::deletionsHeld, this, [this](const QString& rowId, qint64, qint64) {
        const PhoneRow* row = model_.row(rowId.toStdString());
        if (!row || !row->paired) return;
        const auto stored = model_.store().phone(row->paired->phoneId);
        try {
            // The hold is stored with the last sync time as it is now; rowsChanged() passes the
            // current one to held(), so a later sync that moves it ends the hold.
            app::AutoSyncSettings(model_.store().directory()).hold(row->paired->phoneId, stored ? stored->lastSync : std::nullopt);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "zorbits-desktop: can't keep %s from syncing by itself: %s\n", row->name.c_str(), e.what());
        }
    });
}

std::chrono::system_clock::time_point AutoSync::now() const {
    return options_.now ? options_.now() : std::chrono::system_clock::now();
}

void AutoSync::rowsChanged() {
    std::set<std::string> connected;
    // Copies rather than pointers, since a sync started in the loop below may rebuild the model's
    // rows.
    std::vector<PhoneRow> appeared;
    for (const PhoneRow& row : model_.rows()) {
        if (!row.paired || !app::connected(row)) continue;
        connected.insert(row.id);
        if (!connected_.contains(row.id)) appeared.push_back(row);
    }
    // A row that disconnects drops out of the set here, so its return counts as a new appearance.
    connected_ = std::move(connected);  // before any sync starts: it may rebuild the rows
    if (appeared.empty()) return;
    const app::AutoSyncSettings settings(model_.store().directory());
    const auto at = now();
    for (const PhoneRow& row : appeared) {
        const std::string& phoneId = row.paired->phoneId;
        if (!settings.enabled(phoneId) || model_.isSyncing(row.id)) continue;
        const auto stored = model_.store().phone(phoneId);
        const auto lastSync = stored ? stored->lastSync : std::nullopt;
        if (settings.held(phoneId, lastSync)) continue;
        std::optional<std::chrono::system_clock::time_point> ran;
        if (lastSync) ran = *lastSync;
        // The later of the two times counts. With a stored sync at 10:00, an end here at 10:20 and
        // a quiet period of 30 minutes, a phone appearing at 10:40 is skipped (20 < 30), and one
        // at 10:50 is synced (30 is not less than 30).
        if (const auto ended = ended_.find(row.id); ended != ended_.end() && (!ran || ended->second > *ran)) ran = ended->second;
        if (ran && at - *ran < options_.quietPeriod) continue;
        // Looked up again by id, because an earlier sync in this loop may have replaced or removed
        // the row.
        const PhoneRow* current = model_.row(row.id);
        if (!current) continue;
        switch (model_.sync(*current)) {
            case AppModel::SyncStart::started: emit started(QString::fromStdString(row.id)); break;
            case AppModel::SyncStart::heldBack: emit passedOver(QString::fromStdString(row.id)); break;
            default: break;
        }
    }
}

}  // namespace zorbits::desktop
