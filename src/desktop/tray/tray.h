// Tray: the app's QSystemTrayIcon (StatusNotifierItem where the session has a watcher, the
// XEmbed tray otherwise) and its menu, over AppModel. The icon shows the frame of
// AppModel::menuBarWaves() in the panel's foreground colour (an XEmbed tray's
// _NET_SYSTEM_TRAY_COLORS, else the palette's), and names the symbolic icon installed for
// the frame, which a StatusNotifierItem host draws in its own panel's colour; the menu lists the paired
// phones with their state and offers "Sync Now" (with the reason under it while a connected
// phone's sync can't start, and while another's can, each connected phone it passes over
// with its reason), "Open Zorbits!…", "Music Sources…" and "Quit Zorbits!".
// Both follow the model's signals. Owns its menu and icon; GUI thread; the model must
// outlive it.
#pragma once

#include "desktop/model/app_model.h"
#include "zorbits/sync/fill.h"

#include <QColor>
#include <QIcon>
#include <QObject>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace zorbits::desktop {

// What the menu shows above its first separator, and whether "Sync Now" can run.
struct TrayMenuContent {
    // "No paired phones", or one line per paired row in rows order: "NAME: syncing N%"
    // while its sync runs, else "NAME: STATUS".
    std::vector<std::string> lines;
    bool syncNowEnabled = false;  // the sync of some paired row can start (AppModel::syncBlocker)
    // While it can't: why not, as the first connected paired row's sync tells it, else the
    // first paired row's; nothing without a paired phone.
    std::optional<std::string> syncNowBlocker;
    // Whether that reason is a line of the menu under "Sync Now": when a connected phone is
    // held back (the phone lines say it of phones that are not connected).
    bool blockerShown = false;
    // While it can: "NAME won't sync: REASON" for each connected paired row, not syncing,
    // that it passes over, in rows order; lines of the menu under "Sync Now".
    std::vector<std::string> passedOver;
    bool operator==(const TrayMenuContent&) const = default;
};

// A paired row's line: "NAME: syncing N%" while its sync runs, else "NAME: STATUS", and
// with a fill on, "; fills the rest (highest rated)" after it.
std::string trayLine(const PhoneRow& row, const SyncState* state, const FillSettings* fill = nullptr);

// `blocker` is AppModel::syncBlocker; `fills` the phones' fills by phone id.
TrayMenuContent trayMenuContent(const std::vector<PhoneRow>& rows, const std::map<std::string, SyncState>& syncStates,
                                const std::function<std::optional<std::string>(const PhoneRow&)>& blocker,
                                const std::map<std::string, FillSettings>& fills = {});

// Text as a QAction shows it literally: "&" doubled (it would make a mnemonic), tabs as
// spaces (a tab starts the shortcut column).
QString literalActionText(const std::string& text);

// The foreground of an XEmbed tray's _NET_SYSTEM_TRAY_COLORS (twelve 16-bit channels:
// foreground, error, warning, success), or nothing when it holds too few.
std::optional<QColor> trayForegroundFromColors(const std::vector<std::uint32_t>& values);

class Tray : public QObject {
    Q_OBJECT

public:
    explicit Tray(AppModel& model, QObject* parent = nullptr);
    ~Tray() override;

    QSystemTrayIcon& icon() const { return *icon_; }
    QMenu& menu() const { return *menu_; }
    QAction& syncNowAction() const { return *syncNow_; }
    // The line under "Sync Now" that tells why it is disabled (hidden while not shown).
    QAction& syncNowBlockerLine() const { return *syncNowBlocker_; }
    QAction& openAction() const { return *open_; }
    QAction& musicFoldersAction() const { return *musicFolders_; }
    QAction& quitAction() const { return *quit_; }

    // The wave count the icon shows now, and its accessible description.
    int shownWaves() const { return shownWaves_; }
    QString accessibleDescription() const;

    // The colour the figure is drawn in, in place of the one the tray or palette gives
    // (nothing: theirs again).
    void setPanelForeground(std::optional<QColor> color);
    QColor figureColor() const { return frameColor_; }
    // Shows the icon; false (and nothing shown) when the session has no tray.
    bool show();

signals:
    void openWindowRequested();
    void musicFoldersRequested();
    // "Sync Now" started syncs of these rows (the paired, connected rows not already syncing).
    void syncStartedFromTray(const QStringList& rowIds);
    // "Sync Now" passed over these paired, connected rows, not syncing, whose sync can't
    // start (AppModel::syncBlocker tells why).
    void syncPassedOverFromTray(const QStringList& rowIds);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The menu is worked out whole when rows come or go and when what a sync needs
    // changes; a row's sync state changes its line in place.
    void updateMenu();
    void showSyncState(const QString& rowId);
    void updateIcon();
    void retint();
    void syncNow();

    AppModel& model_;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> icon_;
    std::vector<QAction*> lines_;
    std::vector<QAction*> passedOver_;  // under "Sync Now"
    std::map<std::string, bool> shownRunning_;  // whether each paired row synced at the last updateMenu
    std::map<std::string, FillSettings> fills_;  // the phones' fills at the last updateMenu
    QAction* firstSeparator_ = nullptr;
    QAction* syncNow_ = nullptr;
    QAction* syncNowBlocker_ = nullptr;
    QAction* open_ = nullptr;
    QAction* musicFolders_ = nullptr;
    QAction* quit_ = nullptr;
    // The five frames (-1 .. 3) in the current foreground colour; index waves + 1.
    std::array<QIcon, 5> frames_;
    QColor frameColor_;
    std::optional<QColor> panelForeground_;
    int shownWaves_ = -2;
};

}  // namespace zorbits::desktop
