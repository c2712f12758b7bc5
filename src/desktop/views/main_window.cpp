/*
 * Builds the main window and keeps its right-hand side in step with the model's selection. The
 * constructor lays out sidebar, detail stack and menus, then connects the model's row and
 * selection signals to syncDetail, which is the one place that creates, updates or drops the
 * detail page. A new page or another font leads to fitToFont, which sets the smallest window size
 * anew. The dialogs open without blocking and delete themselves on closing; the QPointers to two
 * of them then turn null.
 */
#include "desktop/views/main_window.h"

#include "desktop/views/about_dialog.h"
#include "desktop/session/autostart.h"
#include "desktop/views/connect_dialog.h"
#include "desktop/views/music_folders_dialog.h"
#include "desktop/views/music_sources_dialog.h"
#include "desktop/views/pair_view.h"
#include "desktop/views/phone_detail.h"
#include "desktop/views/phone_list.h"
#include "desktop/views/view_parts.h"

#include <QAction>
#include <QEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QSplitter>
#include <QStackedWidget>

namespace zorbits::desktop {

namespace {
// The sidebar's edge: a hairline the width of the handle, in the palette's quiet colour.
class HairlineHandle : public QSplitterHandle {
public:
    using QSplitterHandle::QSplitterHandle;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), colors::faint(palette(), colors::isDark(palette()) ? 0.28 : 0.16));
    }
};

class SidebarSplitter : public QSplitter {
public:
    using QSplitter::QSplitter;

protected:
    // QSplitter calls this for each handle it needs, which is the way to get a handle with its own
    // painting.
    QSplitterHandle* createHandle() override { return new HairlineHandle(orientation(), this); }
};
}  // namespace

// Each widget is the parent of ones after it, so the members must stay declared in this order:
// splitter_ before list_ and detailArea_, and that before noSelection_.
MainWindow::MainWindow(AppModel& model, QWidget* parent)
    : QMainWindow(parent),
      model_(model),
      splitter_(new SidebarSplitter(Qt::Horizontal, this)),
      list_(new PhoneList(model, splitter_)),
      detailArea_(new QStackedWidget(splitter_)),
      noSelection_(new EmptyState(Glyph::phone, "Select a phone", {}, detailArea_)) {
    setObjectName("main");
    setWindowTitle("Zorbits!");
    // There is no central widget yet, so this sets the design size alone; it comes before resize,
    // which starts from that minimum.
    fitToFont();
    resize(minimumSize().expandedTo(QSize(860, 600) * fontScale(font())));
    const double scale = fontScale(font());
    list_->setMinimumWidth(static_cast<int>(200 * scale));
    splitter_->addWidget(list_);
    splitter_->addWidget(detailArea_);
    splitter_->setChildrenCollapsible(false);
    splitter_->setHandleWidth(1);
    splitter_->setStretchFactor(0, 0);
    splitter_->setStretchFactor(1, 1);
    // The two widths add up to the 860 of the initial size; later growth goes to the detail, which
    // alone has a stretch factor.
    splitter_->setSizes({static_cast<int>(230 * scale), static_cast<int>(630 * scale)});
    detailArea_->addWidget(noSelection_);
    setCentralWidget(splitter_);

    QMenu* phones = menuBar()->addMenu("&Phone");
    QAction* byAddress = phones->addAction(QString::fromUtf8("Connect by Address\u2026"));
    byAddress->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    connect(byAddress, &QAction::triggered, this, &MainWindow::connectByAddress);
    phones->addSeparator();
    phones->addAction(makeStartAtLoginAction(this));
    phones->addSeparator();
    QAction* close = phones->addAction("Close Window");
    close->setShortcut(QKeySequence::Close);
    connect(close, &QAction::triggered, this, &QWidget::close);

    QMenu* library = menuBar()->addMenu("&Library");
    QAction* folders = library->addAction(QString::fromUtf8("Music Sources\u2026"));
    folders->setObjectName("musicFolders");
    connect(folders, &QAction::triggered, this, &MainWindow::showMusicFolders);

    QMenu* help = menuBar()->addMenu("&Help");
    QAction* about = help->addAction("&About Zorbits!");
    about->setObjectName("about");
    about->setShortcut(QKeySequence::HelpContents);
    connect(about, &QAction::triggered, this, &MainWindow::showAbout);

    connect(&model_, &AppModel::rowsChanged, this, &MainWindow::syncDetail);
    connect(&model_, &AppModel::selectedIdChanged, this, &MainWindow::syncDetail);
    syncDetail();
}

void MainWindow::fitToFont() {
    // The design's 760 x 520 at its own font size; larger with a larger font, and never
    // smaller than the detail's own layout needs, so no label or box is cut.
    const double scale = fontScale(font());
    QSize least = QSize(760, 520) * scale;
    // The central widget's hint leaves out the menu bar, so its height is added.
    if (centralWidget()) least = least.expandedTo(centralWidget()->minimumSizeHint() + QSize(0, menuBar()->sizeHint().height()));
    setMinimumSize(least);
}

void MainWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::ApplicationFontChange) fitToFont();
    QMainWindow::changeEvent(event);
}

void MainWindow::present() {
    // show() alone would leave a minimised window minimised.
    if (isMinimized()) showNormal();
    show();
    raise();
    activateWindow();
}

void MainWindow::connectByAddress() {
    auto* dialog = new ConnectDialog(model_, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
}

MusicSourcesDialog* MainWindow::musicSourcesDialog() const { return folders_; }

MusicFoldersDialog* MainWindow::musicFoldersDialog() const { return folders_ ? folders_->folders() : nullptr; }

AboutDialog* MainWindow::aboutDialog() const { return about_; }

void MainWindow::showAbout() {
    // Still set means still open, so the dialog is raised; once closed and deleted, the QPointer
    // is null and a new one is made.
    if (about_) {
        about_->raise();
        about_->activateWindow();
        return;
    }
    about_ = new AboutDialog(this, this);
    about_->setAttribute(Qt::WA_DeleteOnClose);
    about_->open();
}

void MainWindow::showMusicFolders() {
    if (folders_) {
        folders_->raise();
        folders_->activateWindow();
        return;
    }
    folders_ = new MusicSourcesDialog(model_, this);
    folders_->setAttribute(Qt::WA_DeleteOnClose);
    folders_->setWindowModality(Qt::WindowModal);
    folders_->open();
}

// Runs on every row or selection change, so it must be cheap to repeat and must not disturb a page
// that still fits.
void MainWindow::syncDetail() {
    const auto& selected = model_.selectedId();
    // A selected id whose row has gone from the model counts as no selection.
    const PhoneRow* row = selected ? model_.row(*selected) : nullptr;
    if (!row) {
        if (detail_) {
            // Deleted later, not at once, since a signal from the page itself may have led here.
            detail_->deleteLater();
            detailArea_->removeWidget(detail_);
            detail_ = nullptr;
            detailId_.clear();
        }
        detailArea_->setCurrentWidget(noSelection_);
        setWindowTitle("Zorbits!");
        return;
    }
    const QString id = qs(row->id);
    const bool paired = row->paired.has_value();
    // A change of pairing needs another kind of page: when a phone gets paired, its id stays the
    // same but PairView gives way to PhoneDetail.
    if (detail_ && id == detailId_ && paired == detailPaired_) {
        // The same row: update it in place, keeping tab, filters and typed code.
        if (auto* d = qobject_cast<PhoneDetail*>(detail_)) d->setRow(*row);
        if (auto* p = qobject_cast<PairView*>(detail_)) p->setRow(*row);
    } else {
        QWidget* fresh = paired ? static_cast<QWidget*>(new PhoneDetail(model_, *row, detailArea_))
                                : static_cast<QWidget*>(new PairView(model_, *row, detailArea_));
        // The new page is shown before the old one leaves the stack, so no other page appears in
        // between.
        detailArea_->addWidget(fresh);
        detailArea_->setCurrentWidget(fresh);
        if (detail_) {
            detailArea_->removeWidget(detail_);
            detail_->deleteLater();
        }
        detail_ = fresh;
        detailId_ = id;
        // Comes after the swap, so that the minimum reflects the new page and no longer the old.
        fitToFont();
        detailPaired_ = paired;
    }
    setWindowTitle(paired ? qs(row->name) : qs(row->name) + QString::fromUtf8(" \u2013 Not paired"));
}

}  // namespace zorbits::desktop
