// PhoneDetail: the detail of a paired phone. A header (icon, name, storage or status),
// the General and Music tabs, and a footer with the storage bar or the running sync's
// progress beside Sync or Stop. The Music tab edits a local copy of the phone's selection
// and stores every change at once through AppModel::setSettings, as it does the choice to
// convert songs of other formats (AppModel::setConverts). Made afresh whenever the
// selection moves to another row; setRow keeps the local state while the same row stays.
// GUI thread.
#pragma once

#include "desktop/model/app_model.h"
#include "zorbits/sync/fill.h"

#include <QString>
#include <QWidget>

#include <cstdint>
#include <optional>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QDateTime;
class QDialog;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QListView;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QTimer;

namespace zorbits::desktop {

class CapacityBar;
class EmptyState;
class SearchField;
class SegmentButton;
class SelectionList;

class PhoneDetail : public QWidget {
    Q_OBJECT
public:
    enum class Tab { general, music };
    enum class PickerTab { artists, playlists };

    PhoneDetail(AppModel& model, PhoneRow row, QWidget* parent = nullptr);
    ~PhoneDetail() override;

    void setRow(const PhoneRow& row);
    const PhoneRow& row() const { return row_; }
    const SyncSettings& settings() const { return settings_; }
    void setSettings(SyncSettings settings);

    Tab tab() const { return tab_; }
    void setTab(Tab tab);
    PickerTab pickerTab() const { return pickerTab_; }
    void setPickerTab(PickerTab tab);

    // The date texts of the General tab in the user's locale.
    static QString lastSyncText(const std::optional<std::chrono::sys_seconds>& lastSync);
    static QString pairedSinceText(std::chrono::sys_seconds pairedAt);

    // For tests and screenshots: the parts a user reads and clicks.
    QLabel* headerDetail() const { return headerDetail_; }
    QLabel* summaryLabel() const { return summary_; }
    QRadioButton* entireButton() const { return entire_; }
    QRadioButton* selectedButton() const { return selected_; }
    QCheckBox* convertBox() const { return convert_; }
    // "Sync automatically when this phone connects" on the General tab.
    QCheckBox* autoSyncBox() const { return autoSync_; }
    QLabel* convertNote() const { return convertNote_; }
    QCheckBox* fillBox() const { return fill_; }
    QComboBox* fillOrder() const { return fillOrder_; }
    QCheckBox* fillAlbumsBox() const { return fillAlbums_; }
    QDoubleSpinBox* fillLeaveFree() const { return fillLeave_; }
    QLabel* fillNote() const { return fillNote_; }
    SegmentButton* artistsSegment() const { return artistsSegment_; }
    SegmentButton* playlistsSegment() const { return playlistsSegment_; }
    SearchField* artistSearch() const { return artistSearch_; }
    SearchField* playlistSearch() const { return playlistSearch_; }
    QListView* artistView() const { return artistView_; }
    QListView* playlistView() const { return playlistView_; }
    SelectionList* artistList() const { return artists_; }
    SelectionList* playlistList() const { return playlists_; }
    QLabel* artistEmptyLine() const { return artistEmpty_; }
    QLabel* playlistEmptyLine() const { return playlistEmpty_; }
    QProgressBar* progressBar() const { return progressBar_; }
    QLabel* progressLabel() const { return progressLabel_; }
    CapacityBar* capacityBar() const { return capacity_; }
    QLabel* footerStatus() const { return footerText_; }
    // "· 2 not synced" after a sync that left songs out: a button that lists them.
    QPushButton* problemsButton() const { return problems_; }
    // The list it opens (null while closed), the songs sorted by title.
    QDialog* problemsList() const { return problemsList_; }
    void showProblems();
    // The music folders' notes and the plays not written back, under the summary.
    QLabel* notesLabel() const { return notes_; }
    QPushButton* syncButton() const { return sync_; }
    QPushButton* stopButton() const { return stop_; }
    QPushButton* unpairButton() const { return unpair_; }
    QLabel* lastSyncLabel() const { return lastSync_; }
    QLabel* pairingLabel() const { return pairing_; }
    QLabel* phoneLabel() const { return phoneName_; }
    QStackedWidget* libraryStack() const { return libraryStack_; }
    // The spinner page: the library being read, or a music folder being added.
    QWidget* loadingState() const { return loading_; }
    EmptyState* libraryErrorState() const { return libraryError_; }
    // "No music yet", while the library is still to be started, with its button and the
    // failure of the last folder chosen there.
    EmptyState* noMusicState() const { return noMusic_; }
    QPushButton* chooseFolderButton() const { return chooseFolder_; }
    QLabel* chooseFolderError() const { return chooseFolderError_; }
    // A folder scan's counts under the spinner while a music folder is added or the
    // library is read at start.
    QLabel* scanCountLabel() const { return loadingCount_; }
    // The folder chooser, then the folder added, as "Choose Music Folder…" does.
    void chooseMusicFolder();
    QMessageBox* unpairConfirmation() const { return confirm_; }
    // The question after a sync held back by the delete guard, while it is open.
    QMessageBox* deletionsConfirmation() const { return confirmDeletes_; }
    // Asks whether to sync after all, removing `deletes` of the `onPhone` songs.
    void confirmDeletions(std::int64_t deletes, std::int64_t onPhone);
    // Shows the unpair confirmation, as the Unpair… button does.
    void confirmUnpair();

signals:
    // The selection summary was updated with the model's answer.
    void summaryShown();

protected:
    void changeEvent(QEvent* event) override;

private:
    QWidget* makeHeader();
    QWidget* makeTabBar();
    QWidget* makeGeneralTab();
    QWidget* makeMusicTab();
    QWidget* makeSelectionBox();
    QWidget* makeFooter();
    void refreshHeader();
    void refreshGeneral();
    void refreshLibrary();
    void refreshSelection();
    void refreshConversion();
    // The fill's row from the phone's stored choices (fill.json), and the capacity bar's
    // share of it; storeFill writes the row's choices.
    void readFill();
    void refreshFill();
    void storeFill();
    void refreshSummary();
    void refreshFooter();
    void restyleSyncButton();
    void storeSettings();
    void flushSettings();
    void toggle(bool artist, const std::string& id, bool on);

    AppModel& model_;
    PhoneRow row_;
    SyncSettings settings_;
    Tab tab_ = Tab::music;
    PickerTab pickerTab_ = PickerTab::artists;
    std::uint64_t summaryRequest_ = 0;
    bool storePending_ = false;
    QTimer* storeTimer_ = nullptr;
    std::string shownStatus_;

    QLabel* headerIcon_ = nullptr;
    QLabel* headerName_ = nullptr;
    QLabel* headerDetail_ = nullptr;
    SegmentButton* generalTab_ = nullptr;
    SegmentButton* musicTab_ = nullptr;
    QStackedWidget* tabs_ = nullptr;
    // General
    QLabel* phoneName_ = nullptr;
    QLabel* phoneStatus_ = nullptr;
    QLabel* lastSync_ = nullptr;
    QLabel* pairing_ = nullptr;
    QPushButton* unpair_ = nullptr;
    QMessageBox* confirm_ = nullptr;
    QMessageBox* confirmDeletes_ = nullptr;
    // Music
    QRadioButton* entire_ = nullptr;
    QRadioButton* selected_ = nullptr;
    QLabel* summary_ = nullptr;
    QCheckBox* convert_ = nullptr;
    QCheckBox* autoSync_ = nullptr;
    QLabel* convertNote_ = nullptr;
    QCheckBox* fill_ = nullptr;
    QComboBox* fillOrder_ = nullptr;
    QCheckBox* fillAlbums_ = nullptr;
    QLabel* fillLeaveLabel_ = nullptr;
    QDoubleSpinBox* fillLeave_ = nullptr;
    QPushButton* reshuffle_ = nullptr;
    QLabel* fillNote_ = nullptr;
    std::optional<FillSettings> storedFill_;      // as fill.json had it when last read
    std::optional<std::int64_t> selectionBytes_;
    std::optional<std::int64_t> libraryBytes_;  // of every song of the listed library, once measured  // of the selection as shown, once sized
    QStackedWidget* libraryStack_ = nullptr;
    EmptyState* libraryError_ = nullptr;
    QWidget* loading_ = nullptr;
    QLabel* loadingText_ = nullptr;
    QLabel* loadingCount_ = nullptr;  // a scan's progress under loadingText_
    QWidget* choices_ = nullptr;
    EmptyState* noMusic_ = nullptr;
    QPushButton* chooseFolder_ = nullptr;
    QLabel* chooseFolderError_ = nullptr;
    QWidget* selectionBox_ = nullptr;
    SegmentButton* artistsSegment_ = nullptr;
    SegmentButton* playlistsSegment_ = nullptr;
    QStackedWidget* pickerPages_ = nullptr;
    SearchField* artistSearch_ = nullptr;
    SearchField* playlistSearch_ = nullptr;
    SelectionList* artists_ = nullptr;
    SelectionList* playlists_ = nullptr;
    QListView* artistView_ = nullptr;
    QListView* playlistView_ = nullptr;
    QStackedWidget* artistStack_ = nullptr;
    QStackedWidget* playlistStack_ = nullptr;
    QLabel* artistEmpty_ = nullptr;
    QLabel* playlistEmpty_ = nullptr;
    std::shared_ptr<const MusicLibrary> listedLibrary_;
    // Footer
    QStackedWidget* footerLeft_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    QLabel* progressLabel_ = nullptr;
    CapacityBar* capacity_ = nullptr;
    QLabel* footerIcon_ = nullptr;
    QLabel* footerText_ = nullptr;
    QPushButton* problems_ = nullptr;
    QDialog* problemsList_ = nullptr;
    QLabel* notes_ = nullptr;
    QHBoxLayout* statusRow_ = nullptr;
    QPushButton* sync_ = nullptr;
    QPushButton* stop_ = nullptr;
};

}  // namespace zorbits::desktop
