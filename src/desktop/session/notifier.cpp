/*
 * Sends notifications over D-Bus and maps the service's numeric ids back to the caller's keys. A
 * note goes from notify() to send(), which asks for the service's capabilities and, once they are
 * known, makes the Notify call; answered() then stores the id and sends a note that waited. Each
 * key has a slot that lets one note at a time be on its way. The service's signals are matched
 * through keys_, which holds an id from its answer until it is closed or replaced.
 */
#include "desktop/session/notifier.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

#include <utility>

namespace zorbits::desktop {

namespace {
// Serves as both the bus name and the interface name in the calls below.
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
// Bounds each of the two calls in send(). A service that never answers gives an error reply, so
// the slot doesn't stay in `sending`.
constexpr int kCallTimeoutMs = 5000;

// These keys go out in the action list and come back in ActionInvoked, so both places have to use
// the same ones.
const QString kDefault = QStringLiteral("default");
const QString kShow = QStringLiteral("show");
const QString kProblems = QStringLiteral("problems");
}  // namespace

DesktopNotifier::DesktopNotifier(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(std::move(bus)) {
    // The service name as sender: only the service's own signals come through.
    bus_.connect(kService, kPath, kService, QStringLiteral("ActionInvoked"), this, SLOT(actionInvoked(uint, QString)));
    bus_.connect(kService, kPath, kService, QStringLiteral("NotificationClosed"), this,
                 SLOT(notificationClosed(uint, uint)));
}

DesktopNotifier::~DesktopNotifier() {
    bus_.disconnect(kService, kPath, kService, QStringLiteral("ActionInvoked"), this, SLOT(actionInvoked(uint, QString)));
    bus_.disconnect(kService, kPath, kService, QStringLiteral("NotificationClosed"), this,
                    SLOT(notificationClosed(uint, uint)));
}

bool DesktopNotifier::available() const {
    if (!bus_.isConnected() || !bus_.interface()) return false;
    // This asks the bus, not the service, who owns the name. A failed call gives an invalid reply,
    // which counts as unavailable.
    const auto reply = bus_.interface()->isServiceRegistered(kService);
    return reply.isValid() && reply.value();
}

uint DesktopNotifier::shownId(const QString& key) const { return slots_.value(key).id; }

bool DesktopNotifier::notify(const Note& note) {
    if (!available()) return false;
    Slot& slot = slots_[note.key];
    if (slot.sending) {
        // Only the latest waiting note is kept. If A, B and C come for one key while A is on its
        // way, C overwrites B and then replaces A.
        slot.next = note;  // replaces the one shown once that one has its id
        return true;
    }
    send(note);
    return true;
}

void DesktopNotifier::send(const Note& note) {
    // Stays set over both calls until answered() clears it, so that no second note for the key
    // overtakes this one.
    slots_[note.key].sending = true;
    const QDBusMessage ask = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("GetCapabilities"));
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(ask, kCallTimeoutMs), this);
    // The note is captured by value because the caller's may be gone when the reply comes. The
    // watcher is a child of this object, so no reply is handled after its destruction.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, note](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<QStringList> capabilities = *w;
        // If the question fails, the note is still sent, with a plain body and no actions.
        const QStringList caps = capabilities.isError() ? QStringList() : capabilities.value();
        // A service that reads markup in bodies gets the body escaped, so that a song title
        // or an error message shows as it is; the title is plain text for every service.
        const bool markup = caps.contains(QStringLiteral("body-markup"));
        QStringList actions;
        if (caps.contains(QStringLiteral("actions"))) {
            // The list alternates keys and labels.
            actions << kDefault << QStringLiteral("Show") << kShow << QStringLiteral("Show");
            if (note.problems) actions << kProblems << QStringLiteral("Show problems");
        }
        QVariantMap hints;
        hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("app.zorbits.desktop"));
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
        // The id to replace is read here, not when send() began: if that notification was closed
        // in between, it is 0 and this one is shown as new. The final -1 leaves the time on screen
        // to the service.
        call << QStringLiteral("Zorbits!") << slots_.value(note.key).id << QStringLiteral("app.zorbits.desktop")
             << note.title << (markup ? note.body.toHtmlEscaped() : note.body) << actions << hints << qint32(-1);
        auto* sent = new QDBusPendingCallWatcher(bus_.asyncCall(call, kCallTimeoutMs), this);
        connect(sent, &QDBusPendingCallWatcher::finished, this, [this, key = note.key](QDBusPendingCallWatcher* s) {
            s->deleteLater();
            const QDBusPendingReply<uint> id = *s;
            answered(key, id.isError() ? 0 : id.value());
        });
    });
}

void DesktopNotifier::answered(const QString& key, uint id) {
    Slot& slot = slots_[key];
    // The service may answer with another id than the one to be replaced. If 7 becomes 9, the
    // entry for 7 goes and 9 is added below; after an error the id is 0 and nothing is added.
    if (slot.id != 0 && slot.id != id) keys_.remove(slot.id);
    slot.id = id;
    slot.sending = false;
    if (id != 0) {
        keys_.insert(id, key);
        emit shown(key, id);
    }
    if (slot.next) {
        // Emptied before sending, or the answer to this note would find it still waiting and send
        // it again.
        const Note next = *std::exchange(slot.next, std::nullopt);
        send(next);
    }
}

void DesktopNotifier::actionInvoked(uint id, const QString& action) {
    const auto key = keys_.constFind(id);
    if (key == keys_.constEnd()) return;  // not one of ours
    if (action == kDefault || action == kShow)
        emit activated(*key, Action::show);
    else if (action == kProblems)
        emit activated(*key, Action::showProblems);
}

void DesktopNotifier::notificationClosed(uint id, uint) {
    const auto key = keys_.constFind(id);
    if (key == keys_.constEnd()) return;
    // Gone from the screen: the next one for its key is a new notification.
    auto slot = slots_.find(*key);
    // Cleared only if the slot still has this id, so that a close can't forget a newer
    // notification.
    if (slot != slots_.end() && slot->id == id) slot->id = 0;
    keys_.erase(key);
}

}  // namespace zorbits::desktop
