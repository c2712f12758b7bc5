/*
 * Builds the dialog whole in its constructor: a tinted figure beside the versioned title, a
 * selectable block of details, then a table of key sequences and what they do. The details come
 * from macros the build may define. collect walks the main window's menus recursively into a list
 * of pairs, and two fixed rows are added before the table is filled and sized from that list. The
 * menus are read once, so a shortcut changed later doesn't reach a dialog already built.
 */
#include "desktop/views/about_dialog.h"

#include "desktop/tray/menu_bar_icon.h"
#include "desktop/views/view_parts.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTableWidget>
#include <QVBoxLayout>

#include <vector>

#ifndef ZORBITS_VERSION
// This and the three below are fallbacks: a definition from the build wins, and it must be a
// quoted string literal, since QStringLiteral takes nothing else.
#define ZORBITS_VERSION "unknown"
#endif
#ifndef ZORBITS_LICENSE
#define ZORBITS_LICENSE "not stated"
#endif
#ifndef ZORBITS_README_PATH
#define ZORBITS_README_PATH "/usr/local/share/doc/zorbits/README.md"
#endif
#ifndef ZORBITS_MAN_PAGE_PATH
#define ZORBITS_MAN_PAGE_PATH "/usr/local/share/man/man1/zorbits.1"
#endif

namespace zorbits::desktop {

namespace {
// The menu actions with a shortcut, in menu order, with their menu's name ("Phone ›
// Connect by Address…").
void collect(QMenu* menu, const QString& path, std::vector<std::pair<QString, QString>>& out) {
    for (QAction* action : menu->actions()) {
        // The '&' marks the mnemonic in an action's text and would show as a plain character in a
        // table cell.
        const QString name = action->text().remove('&');
        // A submenu gets no row of its own: its title joins the path, so an entry two levels down
        // reads "A › B › C".
        if (action->menu()) {
            collect(action->menu(), path + name + QString::fromUtf8(" \u203a "), out);
            continue;
        }
        // shortcut() gives only an action's primary key sequence, so one with several is listed
        // once, under the first.
        if (action->shortcut().isEmpty() || action->isSeparator()) continue;
        out.emplace_back(action->shortcut().toString(QKeySequence::NativeText), path + name);
    }
}
}  // namespace

QString AboutDialog::version() { return QStringLiteral(ZORBITS_VERSION); }
QString AboutDialog::licence() { return QStringLiteral(ZORBITS_LICENSE); }
QString AboutDialog::readmePath() { return QStringLiteral(ZORBITS_README_PATH); }
QString AboutDialog::manPagePath() { return QStringLiteral(ZORBITS_MAN_PAGE_PATH); }

AboutDialog::AboutDialog(QWidget* window, QWidget* parent)
    : QDialog(parent), details_(new QLabel(this)), shortcuts_(new QTableWidget(this)) {
    setWindowTitle("About Zorbits!");
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    auto* head = new QHBoxLayout;
    auto* icon = new QLabel(this);
    {
        // Enlarges a figure kHeight units high to 48 logical pixels; with a screen ratio of 2 that
        // is 96 device pixels.
        const qreal dpr = devicePixelRatioF() * 48.0 / MenuBarIcon::kHeight;
        QImage figure = MenuBarIcon::tinted(MenuBarIcon::draw(MenuBarIcon::kNoSync, dpr), palette().color(QPalette::WindowText));
        // The image carries the screen's own ratio, not the enlarged scale above, so that 96
        // device pixels at ratio 2 take up 48 in the layout.
        figure.setDevicePixelRatio(devicePixelRatioF());
        icon->setPixmap(QPixmap::fromImage(figure));
    }
    head->addWidget(icon, 0, Qt::AlignTop);
    auto* title = new QLabel(QString("Zorbits! %1").arg(version()), this);
    title->setFont(sizedFont(font(), 20, QFont::DemiBold));
    title->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* titles = new QVBoxLayout;
    titles->addWidget(title);
    auto* what = new QLabel("Puts your music library onto your Android phones and brings their plays, skips and "
                            "ratings back.", this);
    what->setWordWrap(true);
    titles->addWidget(what);
    head->addLayout(titles, 1);
    layout->addLayout(head);

    details_->setWordWrap(true);
    details_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    details_->setText(QString("Licence: %1\nREADME: %2\nCommand line manual: %3 (man zorbits)")
                          .arg(licence(), readmePath(), manPagePath()));
    details_->setAccessibleName(details_->text());
    layout->addWidget(details_);

    auto* heading = new QLabel("Keyboard shortcuts", this);
    QFont bold = heading->font();
    bold.setWeight(QFont::DemiBold);
    heading->setFont(bold);
    layout->addWidget(heading);
    std::vector<std::pair<QString, QString>> keys;
    // With a null window, or one that is no QMainWindow, the cast gives null and the table holds
    // just the two fixed rows.
    if (auto* main = qobject_cast<QMainWindow*>(window))
        for (QAction* action : main->menuBar()->actions())
            if (action->menu()) collect(action->menu(), action->text().remove('&') + QString::fromUtf8(" \u203a "), keys);
    // These two rows aren't read from a menu, so their keys and texts must be kept in step by hand
    // with the code that handles them.
    keys.emplace_back(QKeySequence(Qt::CTRL | Qt::Key_S).toString(QKeySequence::NativeText), "Sync the selected phone");
    keys.emplace_back(QKeySequence(Qt::Key_Tab).toString(QKeySequence::NativeText), "Move to the next control");
    shortcuts_->setColumnCount(2);
    shortcuts_->setRowCount(static_cast<int>(keys.size()));
    shortcuts_->setHorizontalHeaderLabels({"Keys", "Does"});
    shortcuts_->setAccessibleName("Keyboard shortcuts");
    shortcuts_->verticalHeader()->hide();
    shortcuts_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    shortcuts_->setSelectionBehavior(QAbstractItemView::SelectRows);
    shortcuts_->setShowGrid(false);
    for (int row = 0; row < static_cast<int>(keys.size()); ++row) {
        // The table takes ownership of the items.
        shortcuts_->setItem(row, 0, new QTableWidgetItem(keys[static_cast<std::size_t>(row)].first));
        shortcuts_->setItem(row, 1, new QTableWidgetItem(keys[static_cast<std::size_t>(row)].second));
    }
    shortcuts_->resizeColumnsToContents();
    shortcuts_->horizontalHeader()->setStretchLastSection(true);
    // Rows are fitted only after the columns have their widths, and before their heights are added
    // up below.
    shortcuts_->resizeRowsToContents();
    // Header, frame at top and bottom, and all rows: a header of 24, a frame of 1 and ten rows of
    // 30 give 326, at which no row needs scrolling.
    int height = shortcuts_->horizontalHeader()->sizeHint().height() + 2 * shortcuts_->frameWidth();
    for (int row = 0; row < shortcuts_->rowCount(); ++row) height += shortcuts_->rowHeight(row);
    shortcuts_->setMinimumHeight(height);
    layout->addWidget(shortcuts_, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // Close has the reject role, so its click arrives as rejected, not accepted.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    const QFontMetrics fm(font());
    setMinimumWidth(fm.averageCharWidth() * 64);
}

}  // namespace zorbits::desktop
