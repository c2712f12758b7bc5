// AboutDialog: "About Zorbits!" from the Help menu: the version, the licence, where the
// README and the command line's man page are installed, and the keyboard shortcuts of the
// window it belongs to (every menu action that has one, and Sync). GUI thread.
#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QTableWidget;

namespace zorbits::desktop {

class AboutDialog : public QDialog {
    Q_OBJECT
public:
    // `window` is read for its menu bar's shortcuts.
    explicit AboutDialog(QWidget* window, QWidget* parent = nullptr);

    static QString version();
    static QString licence();
    static QString readmePath();
    static QString manPagePath();

    QTableWidget* shortcutTable() const { return shortcuts_; }
    QLabel* detailsLabel() const { return details_; }

private:
    QLabel* details_;
    QTableWidget* shortcuts_;
};

}  // namespace zorbits::desktop
