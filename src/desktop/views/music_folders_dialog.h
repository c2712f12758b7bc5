// The music folders as the desktop app manages them: the folder chooser (the desktop's own
// folder dialog, through the portal where there is one) and MusicFoldersDialog, "Music
// Folders…": the library's music folders with their state and song counts, Add… (the
// chooser, then AppModel::addMusicFolder) and Remove (AppModel::forgetMusicFolder, after a
// confirmation), and below them what the scans left out of the library: the files that
// could not be read (as the database keeps them) and the playlist lines that name no song
// (as the latest scan found them). GUI thread.
#pragma once

#include "desktop/model/app_model.h"

#include <QDialog>

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QMessageBox;
class QPushButton;
class QStackedWidget;
class QTreeWidget;

namespace zorbits::desktop {

class EmptyState;
class Spinner;

// Asks the user for a folder of music; nothing when the dialog was cancelled.
std::optional<std::filesystem::path> chooseMusicFolder(QWidget* parent);
// Tests answer the chooser instead of a dialog (an empty function: the dialog again).
void setMusicFolderChooserForTesting(std::function<std::optional<std::filesystem::path>(QWidget*)> chooser);

// "present, 1,204 songs" / "Missing (not mounted?), 56 songs kept": a folder's state as listed.
QString musicFolderStateText(const MusicFolder& folder);

// "Scanning… 1,234 songs", then "Scanning… 1,234 songs, 56 read" once new or changed songs
// are being read: a running folder scan as the windows show it.
QString scanProgressText(const ScanProgress& progress);

class MusicFoldersDialog : public QDialog {
    Q_OBJECT
public:
    explicit MusicFoldersDialog(AppModel& model, QWidget* parent = nullptr);

    QTreeWidget* folderList() const { return list_; }
    QPushButton* addButton() const { return add_; }
    QPushButton* removeButton() const { return remove_; }
    QLabel* errorLabel() const { return error_; }
    // What was left out of the library, and its heading; hidden when nothing was.
    QTreeWidget* problemList() const { return problems_; }
    QLabel* problemTitle() const { return problemTitle_; }
    // What is being done beside the spinner: an add's scan, a removal.
    QLabel* workingLabel() const { return working_; }
    const std::vector<MusicFolder>& folders() const { return folders_; }
    // The removal's confirmation while it is open.
    QMessageBox* removeConfirmation() const { return confirm_; }

    // The chooser, then the folder added; as Add… does.
    void addFolder();
    // Asks to remove the selected folder, as Remove does (window-modal; returns at once).
    void confirmRemove();

signals:
    // The list was read again (after opening, adding or removing).
    void listed();

private:
    void reload();
    void showFolders(std::vector<MusicFolder> folders, std::vector<UnreadableFile> unreadable,
                     std::optional<std::string> error);
    void showProblems();
    void showError(const std::optional<std::string>& error);
    void refreshButtons();
    void refreshAdding();

    AppModel& model_;
    std::vector<MusicFolder> folders_;
    std::vector<UnreadableFile> unreadable_;
    QStackedWidget* stack_;
    QTreeWidget* list_;
    EmptyState* empty_;
    QLabel* problemTitle_;
    QTreeWidget* problems_;
    QLabel* error_;
    Spinner* spinner_;
    QLabel* working_;
    QPushButton* add_;
    QPushButton* remove_;
    QMessageBox* confirm_ = nullptr;
    bool removing_ = false;
};

}  // namespace zorbits::desktop
