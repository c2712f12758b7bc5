/*
 * Shows the model's state as a tray icon with a menu, and turns clicks into signals or calls on
 * the model and the application. updateMenu() gathers rows, sync states and fills, lets
 * trayMenuContent() work out the texts without touching a widget, and copies the result into the
 * actions; showSyncState() changes a single line when that is enough. For the icon, retint() picks
 * a colour and builds one frame per wave count, and updateIcon() chooses among them. The
 * constructor creates the actions before updateMenu() fills them and ends with retint(), which
 * sets the first icon.
 */
#include "desktop/tray/tray.h"

#include "desktop/tray/menu_bar_icon.h"
#include "zorbits/app/sync_view.h"
#include "zorbits/sync/fill_settings.h"

#include <QAction>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QIconEngine>
#include <QEvent>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QSystemTrayIcon>

#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <algorithm>
#include <memory>

namespace zorbits::desktop {

namespace {

// A frame's pixmaps with the name of the symbolic icon installed for it: a
// StatusNotifierItem host that draws themed icons takes the name (and draws it in the
// panel's colour), any other the pixmaps.
class NamedIconEngine : public QIconEngine {
public:
    NamedIconEngine(QIcon pixmaps, QString name) : pixmaps_(std::move(pixmaps)), name_(std::move(name)) {}
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        pixmaps_.paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return pixmaps_.actualSize(size, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return pixmaps_.pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        return pixmaps_.pixmap(size, scale, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override { return pixmaps_.availableSizes(mode, state); }
    QString iconName() override { return name_; }
    bool isNull() override { return pixmaps_.isNull(); }
    QString key() const override { return QStringLiteral("zorbits-named"); }
    // Both members are Qt values that copy cheaply; the caller owns the new engine.
    QIconEngine* clone() const override { return new NamedIconEngine(pixmaps_, name_); }

private:
    QIcon pixmaps_;
    QString name_;
};

// Whether the session bus has a StatusNotifierItem watcher (Qt then uses it, not XEmbed).
bool hasStatusNotifierWatcher() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The order matters: the interface is asked for only on an open connection, and the service
    // only through an interface that is there.
    return bus.isConnected() && bus.interface() &&
           bus.interface()->isServiceRegistered(QStringLiteral("org.kde.StatusNotifierWatcher")).value();
}

// The XEmbed tray manager's _NET_SYSTEM_TRAY_COLORS foreground, when the session has a
// tray manager on X11 that sets it.
std::optional<QColor> xembedTrayForeground() {
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    // There is no X11 interface when Qt runs on another platform such as Wayland; the caller then
    // keeps the palette's colour.
    if (!x11 || !x11->connection()) return std::nullopt;
    xcb_connection_t* c = x11->connection();
    // Waits for the server's answer. The 0 lets the server create a name it does not know yet, so
    // XCB_ATOM_NONE here means that the request failed. The reply is allocated by xcb and must be
    // freed; free() accepts a null one.
    const auto atom = [c](const char* name) -> xcb_atom_t {
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        std::free(reply);
        return a;
    };
    int screen = 0;
    // The screen is the number after a dot that follows the colon: ":0.1" gives 1 and ":0" leaves
    // 0. In "a.b:0" the last dot stands before the colon, so it belongs to the host name and the
    // screen stays 0.
    if (const char* display = std::getenv("DISPLAY"))
        if (const char* dot = std::strrchr(display, '.'); dot && std::strchr(display, ':') < dot) screen = std::atoi(dot + 1);
    const xcb_atom_t selection = atom(("_NET_SYSTEM_TRAY_S" + std::to_string(screen)).c_str());
    const xcb_atom_t colors = atom("_NET_SYSTEM_TRAY_COLORS");
    if (selection == XCB_ATOM_NONE || colors == XCB_ATOM_NONE) return std::nullopt;
    // The tray manager of a screen is the window that owns that screen's selection; the colours
    // are a property of this window.
    xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
    const xcb_window_t manager = owner ? owner->owner : static_cast<xcb_window_t>(XCB_WINDOW_NONE);
    std::free(owner);
    if (manager == XCB_WINDOW_NONE) return std::nullopt;
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, manager, colors, XCB_ATOM_CARDINAL, 0, 12), nullptr);
    std::vector<std::uint32_t> values;
    // A property that is not set comes back with format 0, so values stays empty and the result is
    // no colour.
    if (reply && reply->format == 32) {
        const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
        // The length is in bytes: 48 of them make 12 values. They are copied because the data lies
        // inside the reply, which is freed below.
        values.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return trayForegroundFromColors(values);
}

}  // namespace

std::optional<QColor> trayForegroundFromColors(const std::vector<std::uint32_t>& values) {
    // Four colours of three 16-bit channels each: foreground, error, warning, success.
    if (values.size() < 3) return std::nullopt;
    // Keeps the high byte of a 16-bit channel: 0x8080 becomes 128 and 0xffff becomes 255. Larger
    // values are cut to 0xffff first, so QColor gets no channel above 255.
    const auto channel = [](std::uint32_t v) { return static_cast<int>(std::min<std::uint32_t>(v, 0xffff) >> 8); };
    return QColor(channel(values[0]), channel(values[1]), channel(values[2]));
}

// Progress wins over everything else: a row at 42 percent reads "name: syncing 42%", with neither
// status nor fill. Both pointers may be null, which means no known state and no fill.
std::string trayLine(const PhoneRow& row, const SyncState* state, const FillSettings* fill) {
    if (const SyncProgress* progress = state ? state->progress() : nullptr)
        return row.name + ": syncing " + std::to_string(app::syncPercent(*progress)) + "%";
    std::string line = row.name + ": " + app::statusText(row);
    if (fill) line += "; fills the rest (" + std::string(Fill::orderText(fill->order)) + ")";
    return line;
}

// Works only from its arguments. One paired row without a blocker is enough to enable "Sync Now";
// the connected rows it would leave out are then listed in passedOver. With every paired row
// blocked, syncNowBlocker gives one reason instead, so the two are never filled together.
TrayMenuContent trayMenuContent(const std::vector<PhoneRow>& rows, const std::map<std::string, SyncState>& syncStates,
                                const std::function<std::optional<std::string>(const PhoneRow&)>& blocker,
                                const std::map<std::string, FillSettings>& fills) {
    TrayMenuContent content;
    std::optional<std::string> firstReason;     // of the first paired row
    std::optional<std::string> connectedReason;  // of the first connected one
    std::vector<std::string> heldBack;            // of the connected rows not syncing
    for (const PhoneRow& row : rows) {
        // Tray::showSyncState() finds a row's line by counting paired rows, so each paired row
        // must add exactly one line here, in the order of the rows.
        if (!row.paired) continue;
        const auto state = syncStates.find(row.id);
        const SyncProgress* progress = state != syncStates.end() ? state->second.progress() : nullptr;
        const auto fill = fills.find(row.paired->phoneId);
        content.lines.push_back(trayLine(row, state != syncStates.end() ? &state->second : nullptr,
                                         fill != fills.end() ? &fill->second : nullptr));
        std::optional<std::string> reason = blocker(row);
        if (!reason) {
            content.syncNowEnabled = true;
            continue;
        }
        if (app::connected(row)) {
            // A row that is syncing already is not reported as held back, even when it has a
            // blocker.
            if (!progress) heldBack.push_back(row.name + " won't sync: " + *reason);
            // This has to copy, since the reason may still be moved into firstReason below.
            if (!connectedReason) connectedReason = reason;
        }
        if (!firstReason) firstReason = std::move(reason);
    }
    if (content.lines.empty()) content.lines.push_back("No paired phones");
    if (content.syncNowEnabled) {
        content.passedOver = std::move(heldBack);
    } else {
        content.blockerShown = connectedReason.has_value();
        // A connected phone's reason goes before that of an earlier row that is away. If no
        // blocked phone is connected, the reason is still handed over but blockerShown is false,
        // so it appears in the tooltip and not as a menu line. Without paired rows there is no
        // reason at all.
        content.syncNowBlocker = connectedReason ? std::move(connectedReason) : std::move(firstReason);
    }
    return content;
}

QString literalActionText(const std::string& text) {
    QString out = QString::fromStdString(text);
    // In an action's text a single & marks the next letter as a mnemonic and a tab starts the
    // shortcut column, so a phone called "A & B" needs "A && B" to read as written.
    out.replace(QLatin1Char('&'), QStringLiteral("&&"));
    out.replace(QLatin1Char('\t'), QLatin1Char(' '));
    return out;
}

namespace {

// Tray hosts give the icon a square; every frame sits in the same square box so that the
// figure keeps its scale when the waves appear (the narrow one centred in it).
constexpr qreal kBoxPoints = MenuBarIcon::kWideWidth;

// Makes `actions` disabled lines of text (not commands) with these texts, before `before`.
void showLines(QMenu& menu, std::vector<QAction*>& actions, const std::vector<std::string>& texts, QAction* before) {
    // While the number of lines stays the same, the actions are kept and only their texts change;
    // otherwise all of them are replaced.
    if (actions.size() != texts.size()) {
        for (QAction* action : actions) {
            menu.removeAction(action);
            delete action;
        }
        actions.clear();
        for (std::size_t i = 0; i < texts.size(); ++i) {
            auto* action = new QAction(&menu);
            action->setEnabled(false);
            // Each new action goes directly before the same anchor, so the lines end up in the
            // order of texts.
            menu.insertAction(before, action);
            actions.push_back(action);
        }
    }
    for (std::size_t i = 0; i < texts.size(); ++i) actions[i]->setText(literalActionText(texts[i]));
}

QImage framed(const QImage& figure, qreal ratio) {
    QImage box(QSize(qRound(kBoxPoints * ratio), qRound(kBoxPoints * ratio)), QImage::Format_ARGB32_Premultiplied);
    box.setDevicePixelRatio(ratio);
    box.fill(Qt::transparent);
    const QSizeF size = figure.deviceIndependentSize();
    QPainter p(&box);
    // In points: the 18 x 18 figure goes to (4, 4) and the 26 x 18 one to (0, 4).
    p.drawImage(QPointF((kBoxPoints - size.width()) / 2, (kBoxPoints - size.height()) / 2), figure);
    return box;
}

}  // namespace

Tray::Tray(AppModel& model, QObject* parent)
    : QObject(parent), model_(model), menu_(std::make_unique<QMenu>()), icon_(std::make_unique<QSystemTrayIcon>()) {
    menu_->setTitle(QStringLiteral("Zorbits!"));
    // The phone lines are inserted before this separator, and the passed over ones before open_,
    // so both must exist before updateMenu() runs.
    firstSeparator_ = menu_->addSeparator();
    syncNow_ = menu_->addAction(QStringLiteral("Sync Now"));
    syncNowBlocker_ = menu_->addAction(QString());
    syncNowBlocker_->setEnabled(false);  // a line of text, not a command
    syncNowBlocker_->setVisible(false);
    // QMenu shows no tooltips by default, and the tooltip of "Sync Now" carries the reasons.
    menu_->setToolTipsVisible(true);
    open_ = menu_->addAction(QStringLiteral("Open Zorbits!\u2026"));
    musicFolders_ = menu_->addAction(QStringLiteral("Music Sources\u2026"));
    menu_->addSeparator();
    quit_ = menu_->addAction(QStringLiteral("Quit Zorbits!"));
    quit_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit_->setShortcutContext(Qt::ApplicationShortcut);

    connect(syncNow_, &QAction::triggered, this, &Tray::syncNow);
    connect(open_, &QAction::triggered, this, &Tray::openWindowRequested);
    connect(musicFolders_, &QAction::triggered, this, &Tray::musicFoldersRequested);
    // Queued, so that the quit runs from the event loop after the menu has finished with the
    // click.
    connect(quit_, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    connect(&model_, &AppModel::rowsChanged, this, &Tray::updateMenu);
    connect(&model_, &AppModel::syncStateChanged, this, &Tray::showSyncState);
    // What a sync needs: the library and its music folders (the selections come with the rows).
    connect(&model_, &AppModel::libraryChanged, this, &Tray::updateMenu);
    connect(&model_, &AppModel::libraryUnstartedChanged, this, &Tray::updateMenu);
    connect(&model_, &AppModel::conversionChanged, this, &Tray::updateMenu);
    connect(&model_, &AppModel::menuBarWavesChanged, this, &Tray::updateIcon);
    // The tooltip depends on whether a sync runs, which can change while the wave count does not.
    connect(&model_, &AppModel::syncStatesChanged, this, &Tray::updateIcon);
    // Showing the menu is the first appearance of a scene: the model starts its work then.
    connect(menu_.get(), &QMenu::aboutToShow, &model_, &AppModel::start);
    connect(icon_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) emit openWindowRequested();
    });
    icon_->setContextMenu(menu_.get());
    qApp->installEventFilter(this);

    updateMenu();
    retint();
}

Tray::~Tray() {
    // The application object may be gone already, in which case there is no filter left to remove.
    if (qApp) qApp->removeEventFilter(this);
    icon_->hide();
}

bool Tray::show() {
    // Asked again on each call, so a later show() can succeed once a tray has appeared.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return false;
    icon_->show();
    return true;
}

void Tray::setPanelForeground(std::optional<QColor> color) {
    panelForeground_ = color;
    // An invalid colour differs from any real one, so retint() cannot take its early return.
    // Passing no colour goes back to the detected one.
    frameColor_ = QColor();
    retint();
}

QString Tray::accessibleDescription() const { return MenuBarIcon::accessibleDescription(model_.anySyncing()); }

bool Tray::eventFilter(QObject* watched, QEvent* event) {
    // A filter on the application sees the events of its other objects too, hence the test of
    // watched. Nothing is swallowed: the base class's answer is returned.
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange) retint();
    return QObject::eventFilter(watched, event);
}

void Tray::showSyncState(const QString& rowId) {
    const std::string id = rowId.toStdString();
    const auto shown = shownRunning_.find(id);
    // Whether a row syncs changes what "Sync Now" passes over: the menu is worked out again.
    if (shown == shownRunning_.end() || shown->second != model_.isSyncing(id)) {
        updateMenu();
        return;
    }
    // The index among the paired rows, which is the index into lines_.
    std::size_t line = 0;
    for (const PhoneRow& row : model_.rows()) {
        if (!row.paired) continue;
        if (row.id == id) {
            const SyncState state = model_.syncState(id);
            // Uses the fills read by the last updateMenu(), so a progress step does not read them
            // from disk again.
            const auto fill = fills_.find(row.paired->phoneId);
            const QString text = literalActionText(trayLine(row, &state, fill != fills_.end() ? &fill->second : nullptr));
            // The rows may have grown since the lines were made, hence the bound; an unchanged
            // text is left alone.
            if (line < lines_.size() && lines_[line]->text() != text) lines_[line]->setText(text);
            return;
        }
        ++line;
    }
}

void Tray::updateMenu() {
    shownRunning_.clear();
    for (const PhoneRow& row : model_.rows())
        if (row.paired) shownRunning_[row.id] = model_.isSyncing(row.id);
    // The fills as fill.json has them now (the window and the command line write it).
    fills_ = FillSettingsStore(model_.store().directory()).all();
    const TrayMenuContent content = trayMenuContent(model_.rows(), model_.syncStates(),
                                                    [this](const PhoneRow& row) { return model_.syncBlocker(row); }, fills_);
    showLines(*menu_, lines_, content.lines, firstSeparator_);
    showLines(*menu_, passedOver_, content.passedOver, open_);
    syncNow_->setEnabled(content.syncNowEnabled);
    // A tooltip shows its text as it is; a menu line reads & as a shortcut's mark.
    QStringList tip;
    if (content.syncNowBlocker) tip.push_back(QString::fromStdString(*content.syncNowBlocker));
    for (const std::string& text : content.passedOver) tip.push_back(QString::fromStdString(text));
    syncNow_->setToolTip(tip.join(QLatin1Char('\n')));  // none: the action's text
    // blockerShown is true only when a connected row gave a reason, and syncNowBlocker then holds
    // it, so the dereference has a value.
    syncNowBlocker_->setText(content.blockerShown ? literalActionText(*content.syncNowBlocker) : QString());
    syncNowBlocker_->setVisible(content.blockerShown);
}

// The sources in rising order of precedence are the palette, the XEmbed tray and the colour given
// to setPanelForeground().
void Tray::retint() {
    // The figure in the panel's foreground: the XEmbed tray says it; elsewhere the
    // palette's window text stands in (a StatusNotifierItem host that draws themed icons
    // takes the symbolic icon by name instead).
    QColor color = QGuiApplication::palette().color(QPalette::Active, QPalette::WindowText);
    if (!hasStatusNotifierWatcher())
        if (const auto panel = xembedTrayForeground()) color = *panel;
    if (panelForeground_) color = *panelForeground_;
    // The same colour needs no new frames, except on the first run, when there are none yet.
    if (color == frameColor_ && !frames_[0].isNull()) return;
    frameColor_ = color;
    const qreal screenRatio = qApp ? qApp->devicePixelRatio() : 1.0;
    std::vector<qreal> ratios{1.0, 2.0};
    // A screen ratio of 1.5 adds a third pixmap to each frame; 1.0 and 2.0 are there already.
    if (std::find(ratios.begin(), ratios.end(), screenRatio) == ratios.end()) ratios.push_back(screenRatio);
    for (int waves = MenuBarIcon::kNoSync; waves <= MenuBarIcon::kMaxWaves; ++waves) {
        QIcon frame;
        for (const qreal ratio : ratios)
            frame.addPixmap(QPixmap::fromImage(framed(MenuBarIcon::tinted(MenuBarIcon::image(waves, ratio), color), ratio)));
        // The index is the wave count plus one, so -1 to 3 become 0 to 4. The QIcon takes
        // ownership of the engine.
        frames_[static_cast<std::size_t>(waves + 1)] = QIcon(new NamedIconEngine(frame, MenuBarIcon::themeIconName(waves)));
    }
    // -2 is a count the clamp in updateIcon() cannot give, so the icon is set again even when the
    // waves are unchanged; otherwise the old colour would stay.
    shownWaves_ = -2;
    updateIcon();
}

void Tray::updateIcon() {
    // The clamp keeps the index inside frames_: a count of 5 shows the frame for 3, at index 4.
    const int waves = std::clamp(model_.menuBarWaves(), MenuBarIcon::kNoSync, MenuBarIcon::kMaxWaves);
    if (waves != shownWaves_) {
        shownWaves_ = waves;
        icon_->setIcon(frames_[static_cast<std::size_t>(waves + 1)]);
    }
    const QString description = accessibleDescription();
    if (icon_->toolTip() != description) icon_->setToolTip(description);
}

void Tray::syncNow() {
    QStringList started;
    QStringList passedOver;
    // Outcomes other than these two are not reported, and an empty list sends no signal.
    for (const auto& [id, did] : model_.syncAllConnected()) {
        if (did == AppModel::SyncStart::started) started.push_back(QString::fromStdString(id));
        if (did == AppModel::SyncStart::heldBack) passedOver.push_back(QString::fromStdString(id));
    }
    if (!started.isEmpty()) emit syncStartedFromTray(started);
    if (!passedOver.isEmpty()) emit syncPassedOverFromTray(passedOver);
}

}  // namespace zorbits::desktop
