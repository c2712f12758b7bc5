// Where the library's songs come from, as the desktop app lets the user choose it:
// MusicSourcesDialog, "Music Sources…": a music player's own library first (the players
// found on this computer with their song and playlist counts, the one in use marked, Use,
// Another Library… for a store elsewhere or an MPD at another address, Stop Using after a
// confirmation, and what the last read left out), then the music folders (the Music
// Folders dialog within it, whose Close closes both). PlayerOffer: a first start's offer of
// the player found on this computer, above "Choose Music Folder…". GUI thread.
#pragma once

#include "desktop/model/app_model.h"

#include <QDialog>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

class QLabel;
class QMessageBox;
class QPushButton;
class QStackedWidget;
class QTreeWidget;

namespace zorbits::desktop {

class EmptyState;
class MusicFoldersDialog;
class Spinner;

// Asks where the player's library is: its store file, or MPD's address; nothing when the
// dialog was cancelled.
std::optional<std::string> choosePlayerStore(QWidget* parent, SourceKind kind);
// Tests answer the chooser instead of a dialog (an empty function: the dialog again).
void setPlayerStoreChooserForTesting(std::function<std::optional<std::string>(QWidget*, SourceKind)> chooser);

// "1,204 songs, 12 playlists", or why the store can't be read.
QString sourceCountsText(const FoundSource& source);
// "Strawberry's library: 4 songs added, 1 playlist", then the problems, one a line (the
// first few, and how many more).
QString sourceReadText(const app::UsedSource& used);

class MusicSourcesDialog : public QDialog {
    Q_OBJECT
public:
    explicit MusicSourcesDialog(AppModel& model, QWidget* parent = nullptr);

    // One row per player: those found, then the one in use when it is elsewhere.
    QTreeWidget* playerList() const { return players_; }
    QPushButton* useButton() const { return use_; }
    QPushButton* otherButton() const { return other_; }
    QPushButton* stopButton() const { return stop_; }
    // The last use's read or failure (orange when something was left out or failed).
    QLabel* playerNote() const { return note_; }
    MusicFoldersDialog* folders() const { return folders_; }
    const app::SourceChoices& choices() const { return choices_; }
    QMessageBox* stopConfirmation() const { return confirm_; }

    // Uses the selected player's library, as Use does.
    void useSelected();
    // The chooser, then that store of `kind` used; as Another Library… does.
    void useOther(SourceKind kind);
    // Asks to stop using the player's library, as Stop Using does (window-modal).
    void confirmStop();

signals:
    // The players were listed again (after opening, a use, a stop).
    void listed();
    // A use or a stop ended, its outcome in playerNote().
    void changed();

private:
    struct Row {
        FoundSource source;
        bool inUse = false;
    };
    void reload();
    void showChoices(app::SourceChoices choices, std::optional<std::string> error);
    void use(SourceKind kind, const std::string& location);
    void showNote(const QString& text, bool problem);
    void setWorking(const QString& what);
    void refreshButtons();

    AppModel& model_;
    app::SourceChoices choices_;
    std::vector<Row> rows_;
    QStackedWidget* stack_;
    QTreeWidget* players_;
    EmptyState* none_;
    QLabel* note_;
    Spinner* spinner_;
    QLabel* working_;
    QPushButton* use_;
    QPushButton* other_;
    QPushButton* stop_;
    MusicFoldersDialog* folders_;
    QMessageBox* confirm_ = nullptr;
    bool busy_ = false;
};

// Shown in a first start's "No music yet" (`owner`) once a player's library with songs is
// found on this computer (the one with the most): its counts and "Use Strawberry's
// Library", which makes it the library's source; until then, and when none is found, it is
// hidden and the owner's text stays as it is.
class PlayerOffer : public QWidget {
    Q_OBJECT
public:
    PlayerOffer(AppModel& model, EmptyState* owner);

    const std::optional<FoundSource>& offered() const { return offered_; }
    QPushButton* button() const { return button_; }
    QLabel* note() const { return note_; }

signals:
    // The players were looked for (offered() tells what was found).
    void listed();
    // A use ended: the library is read again, or note() says why it failed.
    void finished();

private:
    void use();

    AppModel& model_;
    EmptyState* owner_;
    std::optional<FoundSource> offered_;
    QLabel* found_;
    QPushButton* button_;
    QLabel* note_;
};

}  // namespace zorbits::desktop
