// MainWindow: the app's one window: the phone list in a sidebar and, beside it, the
// selected phone's detail (PhoneDetail for a paired phone, PairView otherwise, "Select a
// phone" when nothing is selected). The detail belongs to one row id: it is made afresh
// when the selection moves to another row and kept, with its local state, while the same
// row stays selected. The Phone menu has "Connect by Address…" for networks where phones
// are not announced, and Start at Login; the Library menu has "Music Sources…"; the Help
// menu "About Zorbits!". GUI thread.
#pragma once

#include "desktop/model/app_model.h"

#include <QMainWindow>
#include <QPointer>
#include <QString>

class QSplitter;
class QStackedWidget;

namespace zorbits::desktop {

class AboutDialog;
class EmptyState;
class MusicFoldersDialog;
class MusicSourcesDialog;
class PhoneList;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(AppModel& model, QWidget* parent = nullptr);

    // Brings the window up in front (from the tray menu): shown, raised and activated.
    void present();

    PhoneList* phoneList() const { return list_; }
    // The current detail: a PhoneDetail, a PairView or the "Select a phone" panel.
    QWidget* detail() const { return detail_; }
    QSplitter* splitter() const { return splitter_; }
    // Opens "Connect by Address…" (window-modal; returns at once).
    void connectByAddress();
    // Opens "Music Sources…" (window-modal; returns at once), or raises it when open.
    void showMusicFolders();
    MusicSourcesDialog* musicSourcesDialog() const;
    // The music folders' part of it, while it is open.
    MusicFoldersDialog* musicFoldersDialog() const;
    // Opens "About Zorbits!" from the Help menu (or raises it): the version, the licence,
    // the README's and man page's places, the shortcuts.
    void showAbout();
    AboutDialog* aboutDialog() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void syncDetail();
    void fitToFont();
    AppModel& model_;
    QSplitter* splitter_;
    PhoneList* list_;
    QStackedWidget* detailArea_;
    EmptyState* noSelection_;
    QWidget* detail_ = nullptr;
    QString detailId_;
    bool detailPaired_ = false;
    QPointer<MusicSourcesDialog> folders_;
    QPointer<AboutDialog> about_;
};

}  // namespace zorbits::desktop
