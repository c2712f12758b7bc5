/*
 * Lists the library's music folders with what was left out of them, and lets the user add or
 * remove one. The model does the work: reload asks it for the folders, showFolders rebuilds the
 * list from the answer, and showProblems merges the unreadable files with the last scan's
 * findings. Changes go from addFolder and confirmRemove to the model, whose signals and callbacks
 * lead back to reload. Row i of the folder list stands for folders_[i], which selection and
 * removal depend on. While an add or a removal runs, refreshButtons keeps both buttons disabled.
 */
#include "desktop/views/music_folders_dialog.h"

#include "desktop/views/view_parts.h"
#include "zorbits/app/plural.h"
#include "zorbits/core/utf8.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>
#include <set>
#include <tuple>

namespace zorbits::desktop {

namespace {

// Returned by reference so that the setter can replace it. An empty function, the initial state,
// means the real dialog is used.
std::function<std::optional<std::filesystem::path>(QWidget*)>& testChooser() {
    static std::function<std::optional<std::filesystem::path>(QWidget*)> chooser;
    return chooser;
}

QString pathString(const std::filesystem::path& path) { return qs(pathText(path)); }

// The folder's own name, or the whole path for "/".
QString folderName(const std::filesystem::path& folder) {
    return folder.has_filename() ? qs(pathText(folder.filename())) : pathString(folder);
}

// Compares text only, without resolving links or "..". A path doesn't enclose itself, and the
// match must end at a separator: "/music" encloses "/music/a" but not "/music2/a". The test of the
// last character lets "/" work as an outer folder, so `outer` must not be empty.
bool encloses(const std::filesystem::path& outer, const std::filesystem::path& inner) {
    const std::string& o = outer.native();
    const std::string& i = inner.native();
    return i.size() > o.size() && i.compare(0, o.size(), o) == 0 && (o.back() == '/' || i[o.size()] == '/');
}

// Whether `path` is inside one of the folders (a folder removed since the scan takes its
// problems along; a music folder that can't be read says so in its own row).
bool inFolders(const std::vector<MusicFolder>& folders, const std::filesystem::path& path) {
    return std::any_of(folders.begin(), folders.end(), [&](const MusicFolder& f) { return encloses(f.folder, path); });
}

// The path from inside its music folder (the innermost that holds it), as the list shows it.
QString withinFolders(const std::vector<MusicFolder>& folders, const std::filesystem::path& path) {
    // A folder replaces the holder only if it lies inside it, so the order of the list doesn't
    // matter. With "/music" and "/music/jazz", the path "/music/jazz/a/b.m3u" becomes "a/b.m3u".
    const MusicFolder* holder = nullptr;
    for (const MusicFolder& f : folders)
        if (encloses(f.folder, path) && (!holder || encloses(holder->folder, f.folder))) holder = &f;
    return holder ? pathString(path.lexically_relative(holder->folder)) : pathString(path);
}

// One line of the problem list: the file (or the playlist's line) and why it is left out,
// sorted by path, then line.
struct Problem {
    std::filesystem::path path;
    // 0 for a whole file or folder, which puts it ahead of a playlist's lines; the largest value
    // for the row that sums up further lines, which puts it after them.
    std::size_t line = 0;
    QString what;
    QString why;
    bool unreadable = false;  // a file or folder, rather than a playlist's line
};

}  // namespace

std::optional<std::filesystem::path> chooseMusicFolder(QWidget* parent) {
    if (testChooser()) return testChooser()(parent);
    // The platform's own dialog (the portal's under Flatpak, KDE's or GNOME's otherwise).
    const QString chosen = QFileDialog::getExistingDirectory(parent, "Choose Music Folder", QDir::homePath());
    if (chosen.isEmpty()) return std::nullopt;
    // encodeName turns the text back into the bytes the file system uses, which is what the path
    // has to hold.
    return std::filesystem::path(QFile::encodeName(chosen).toStdString());
}

void setMusicFolderChooserForTesting(std::function<std::optional<std::filesystem::path>(QWidget*)> chooser) {
    testChooser() = std::move(chooser);
}

QString scanProgressText(const ScanProgress& progress) {
    QLocale locale;
    // Some locales, the C locale among them, leave out group separators by default; clearing the
    // option brings them back, as in "1,234".
    locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
    const QString found = QString::fromUtf8("Scanning\u2026 %1 %2")
                              .arg(locale.toString(static_cast<qlonglong>(progress.files)),
                                   progress.files == 1 ? QStringLiteral("song") : QStringLiteral("songs"));
    if (progress.read == 0) return found;
    // Both values go in through one arg() call, so a percent sign in the first can't be taken for
    // a placeholder.
    return QStringLiteral("%1, %2 read").arg(found, locale.toString(static_cast<qlonglong>(progress.read)));
}

QString musicFolderStateText(const MusicFolder& f) {
    const QString songs = qs(app::counted(f.songs, "song"));
    switch (f.state) {
    case MusicFolderState::present: return songs;
    case MusicFolderState::missing: return QString("Missing (not mounted?), %1 kept").arg(songs);
    case MusicFolderState::empty: return QString("Empty (not mounted?), %1 kept").arg(songs);
    case MusicFolderState::unreadable: return QString("Can't be read, %1 kept").arg(songs);
    }
    // Reached only by a value outside the enumerators; the switch has no default, so compilers can
    // warn when a new state isn't handled.
    return songs;
}

MusicFoldersDialog::MusicFoldersDialog(AppModel& model, QWidget* parent)
    : QDialog(parent),
      model_(model),
      stack_(new QStackedWidget(this)),
      list_(new QTreeWidget(stack_)),
      empty_(new EmptyState(Glyph::music, "No music folders", "Add the folder that holds your music.", stack_)),
      problemTitle_(new QLabel(this)),
      problems_(new QTreeWidget(this)),
      error_(new QLabel(this)),
      spinner_(new Spinner(16, this)),
      working_(new QLabel(this)),
      add_(new QPushButton(QString::fromUtf8("Add\u2026"), this)),
      remove_(new QPushButton("Remove", this)) {
    setWindowTitle("Music Folders");
    resize(QSize(640, 360) * fontScale(font()));
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    auto* intro = new QLabel("Your music library is made of the songs in these folders. Each sync looks in them for "
                             "new, changed and deleted songs first.", this);
    intro->setObjectName("intro");
    intro->setWordWrap(true);
    layout->addWidget(intro);

    list_->setColumnCount(2);
    list_->setHeaderLabels({"Folder", "Songs"});
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setAllColumnsShowFocus(true);
    list_->setAccessibleName("Music folders");
    list_->header()->setStretchLastSection(false);
    list_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    list_->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    list_->setIconSize(QSize(16, 16));
    list_->setTextElideMode(Qt::ElideMiddle);
    stack_->addWidget(list_);
    stack_->addWidget(empty_);
    layout->addWidget(stack_, 1);

    problemTitle_->setWordWrap(true);
    problemTitle_->setBuddy(problems_);
    problems_->setColumnCount(2);
    problems_->setHeaderLabels({"Left out", "Why"});
    problems_->setRootIsDecorated(false);
    problems_->setUniformRowHeights(true);
    problems_->setAllColumnsShowFocus(true);
    problems_->setAccessibleName("Left out of the library");
    problems_->header()->setStretchLastSection(false);
    problems_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    problems_->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    problems_->setIconSize(QSize(16, 16));
    problems_->setTextElideMode(Qt::ElideMiddle);
    problemTitle_->hide();
    problems_->hide();
    layout->addWidget(problemTitle_);
    layout->addWidget(problems_, 1);

    error_->setWordWrap(true);
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setTone(error_, Tone::orange);
    error_->hide();
    layout->addWidget(error_);

    auto* bottom = new QHBoxLayout;
    add_->setAccessibleName("Add music folder");
    remove_->setAccessibleName("Remove music folder");
    bottom->addWidget(add_);
    bottom->addWidget(remove_);
    bottom->addSpacing(8);
    spinner_->hide();
    bottom->addWidget(spinner_);
    setTone(working_, Tone::secondary);
    working_->hide();
    bottom->addWidget(working_);
    bottom->addStretch(1);
    auto* close = new QPushButton("Close", this);
    // In a dialog push buttons are auto-default, so Enter in the list could press one; that is
    // switched off for all three.
    close->setAutoDefault(false);
    add_->setAutoDefault(false);
    remove_->setAutoDefault(false);
    bottom->addWidget(close);
    layout->addLayout(bottom);

    connect(add_, &QPushButton::clicked, this, &MusicFoldersDialog::addFolder);
    connect(remove_, &QPushButton::clicked, this, &MusicFoldersDialog::confirmRemove);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    connect(list_, &QTreeWidget::itemSelectionChanged, this, &MusicFoldersDialog::refreshButtons);
    // The status line follows every change, but the list is fetched again only once no add is
    // running, whether it succeeded or failed.
    connect(&model_, &AppModel::addingFolderChanged, this, [this] {
        refreshAdding();
        if (!model_.addingFolder()) reload();
    });
    // A scan (a sync's, the start's) may have found files read at last, or new ones not.
    connect(&model_, &AppModel::lastScanChanged, this, &MusicFoldersDialog::reload);
    // An add may already be running when the dialog opens, so the status is set up here and not
    // left to the signal.
    refreshAdding();
    reload();
}

// The answer comes through a callback with `this` as its context; the list and the error are moved
// on, as the callback owns its arguments.
void MusicFoldersDialog::reload() {
    model_.listMusicFolders(this, [this](MusicFolderList list, std::optional<std::string> error) {
        showFolders(std::move(list.folders), std::move(list.unreadable), std::move(error));
    });
}

void MusicFoldersDialog::showFolders(std::vector<MusicFolder> folders, std::vector<UnreadableFile> unreadable,
                                     std::optional<std::string> error) {
    // The selection is remembered by path, because rows may shift. It has to be read before
    // folders_ is replaced: the row number still refers to the old vector.
    std::optional<std::filesystem::path> selected;
    if (QTreeWidgetItem* item = list_->currentItem(); item && list_->indexOfTopLevelItem(item) >= 0)
        selected = folders_[static_cast<std::size_t>(list_->indexOfTopLevelItem(item))].folder;
    // After an error the previous folders stay and are drawn again, so a failed request doesn't
    // empty the list.
    if (!error) {
        folders_ = std::move(folders);
        unreadable_ = std::move(unreadable);
    }
    list_->clear();
    const QIcon folderIcon = style()->standardIcon(QStyle::SP_DirIcon);
    const QIcon missingIcon = glyphIcon(Glyph::warning, colors::orange(palette()));
    for (const MusicFolder& f : folders_) {
        auto* item = new QTreeWidgetItem(list_);
        item->setText(0, pathString(f.folder));
        item->setToolTip(0, pathString(f.folder));
        item->setIcon(0, f.state == MusicFolderState::present ? folderIcon : missingIcon);
        item->setText(1, musicFolderStateText(f));
        if (f.state != MusicFolderState::present) item->setForeground(1, colors::orange(palette()));
        if (selected && f.folder == *selected) list_->setCurrentItem(item);
    }
    // The folder selected before may be gone, for instance just removed; the first row then takes
    // its place, so that Remove has something to act on.
    if (!list_->currentItem() && list_->topLevelItemCount() > 0) list_->setCurrentItem(list_->topLevelItem(0));
    stack_->setCurrentWidget(folders_.empty() ? static_cast<QWidget*>(empty_) : list_);
    showProblems();
    // A failed add or removal stays told until the next one.
    if (error) showError(error);
    refreshButtons();
    // Sent last, when list, problems and buttons all show the new state.
    emit listed();
}

void MusicFoldersDialog::showProblems() {
    std::vector<Problem> problems;
    // The paths already listed, so that the same file isn't listed again when the scan reports it
    // too.
    std::set<std::filesystem::path> unreadable;
    for (const UnreadableFile& f : unreadable_) {
        // The list may be older than the folders: a file whose music folder has been removed is
        // passed over.
        if (!inFolders(folders_, f.path)) continue;
        problems.push_back({f.path, 0, withinFolders(folders_, f.path), qs(f.reason), true});
        unreadable.insert(f.path);
    }
    // Counts every playlist line that names no song, including those the scan counted but didn't
    // keep as entries.
    std::int64_t lines = 0;
    // Without a scan so far, only the unreadable files are shown.
    if (const auto& scan = model_.lastScan()) {
        // Folders inside a music folder that could not be read (their files are not listed).
        for (const ScanProblem& p : scan->problems)
            if (!unreadable.contains(p.file) && inFolders(folders_, p.file))
                problems.push_back({p.file, 0, withinFolders(folders_, p.file), qs(p.message), true});
        for (const MissingPlaylistEntry& m : scan->missingEntries)
            if (inFolders(folders_, m.playlist))
                problems.push_back({m.playlist, m.line,
                                    QString("%1, line %2: %3").arg(withinFolders(folders_, m.playlist)).arg(m.line).arg(qs(m.entry)),
                                    qs(m.reason)});
        for (const MissingPlaylistLines& m : scan->missingCounts) {
            if (!inFolders(folders_, m.playlist)) continue;
            lines += m.lines;
            // The scan keeps a limited number of entries, and the rest are summed up in one row:
            // three lines beyond the limit give more = 3. The cast keeps the subtraction signed,
            // so a playlist below the limit comes out negative and adds no row.
            if (const auto more = m.lines - static_cast<std::int64_t>(ScanReport::kMissingEntriesKept); more > 0)
                problems.push_back({m.playlist, std::numeric_limits<std::size_t>::max(),
                                    QString("%1, %2").arg(withinFolders(folders_, m.playlist), qs(app::counted(more, "more line"))),
                                    more == 1 ? QString("names no song") : QString("name no song")});
        }
    }
    // Groups each playlist's rows together whichever loop they came from; rows with equal path and
    // line keep the order they were added in.
    std::stable_sort(problems.begin(), problems.end(), [](const Problem& a, const Problem& b) {
        return std::tie(a.path, a.line) < std::tie(b.path, b.line);
    });
    problems_->clear();
    const QIcon warning = glyphIcon(Glyph::warning, colors::orange(palette()));
    for (const Problem& p : problems) {
        auto* item = new QTreeWidgetItem(problems_);
        item->setText(0, p.what);
        item->setToolTip(0, pathString(p.path));
        item->setIcon(0, warning);
        item->setText(1, p.why);
    }
    const auto files = static_cast<std::int64_t>(unreadable.size());
    // Files and the scan's problems both carry the unreadable flag, so the files are taken off
    // again: with two files and one scan problem, 3 - 2 leaves one folder.
    const auto folders = static_cast<std::int64_t>(
        std::count_if(problems.begin(), problems.end(), [](const Problem& p) { return p.unreadable; })) - files;
    QStringList parts;
    if (files > 0) parts << qs(app::counted(files, "file")) + " that can't be read";
    if (folders > 0) parts << qs(app::counted(folders, "folder")) + " that can't be read";
    if (lines > 0) parts << qs(app::counted(lines, "playlist line")) + (lines == 1 ? " that names" : " that name") + " no song";
    problemTitle_->setText("Left out of the library: " + parts.join(", and ") + ".");
    problemTitle_->setVisible(!problems.empty());
    problems_->setVisible(!problems.empty());
    // Room for the problems too, as the font is large; within the screen. The window grows,
    // whether it is this dialog or Music Sources around it, by what this part lacks.
    const QSize wanted = QSize(640, 500) * fontScale(font());
    // An empty QSize is -1 by -1, so without problems nothing is lacking. With them, a part of 640
    // x 360 at font scale 1 lacks 0 x 140, and that much is added to the window around it. The
    // difference is never negative, so a part that is already large enough asks for no change.
    const QSize lack = size().expandedTo(problems.empty() ? QSize() : wanted) - size();
    QWidget* w = window();
    QSize room = w->size() + lack;
    if (const QScreen* s = w->screen()) room = room.boundedTo(s->availableGeometry().size());
    if (room != w->size()) w->resize(room);
}

void MusicFoldersDialog::showError(const std::optional<std::string>& error) {
    error_->setText(error ? qs(*error) : QString());
    error_->setVisible(error.has_value());
}

// Needed after each change of selection, of the folders or of a running operation, as the buttons
// depend on all three.
void MusicFoldersDialog::refreshButtons() {
    const bool busy = model_.addingFolder().has_value() || removing_;
    add_->setEnabled(!busy);
    remove_->setEnabled(!busy && list_->currentItem() != nullptr && !folders_.empty());
}

// An add takes precedence over a removal in the text. Until the model has progress to report, the
// folder's name stands in for the count. The buttons are refreshed at the end because they depend
// on the same state.
void MusicFoldersDialog::refreshAdding() {
    const auto& adding = model_.addingFolder();
    const bool working = adding.has_value() || removing_;
    spinner_->setVisible(working);
    working_->setVisible(working);
    if (adding && model_.addingProgress()) working_->setText(scanProgressText(*model_.addingProgress()));
    else if (adding) working_->setText(QString::fromUtf8("Adding songs from %1\u2026").arg(folderName(*adding)));
    else if (removing_) working_->setText(QString::fromUtf8("Removing\u2026"));
    refreshButtons();
}

// The callback only has to show an error: the new list comes through addingFolderChanged, which
// calls reload when the add is over.
void MusicFoldersDialog::addFolder() {
    if (model_.addingFolder() || removing_) return;
    const std::optional<std::filesystem::path> folder = chooseMusicFolder(this);
    if (!folder) return;
    // Cleared only once a folder is chosen, so cancelling the chooser leaves the last error
    // readable.
    showError(std::nullopt);
    model_.addMusicFolder(*folder, this, [this](std::optional<std::string> error) {
        if (error) showError(error);
    });
}

void MusicFoldersDialog::confirmRemove() {
    // One question at a time: confirm_ stays set from here until the box is finished.
    if (confirm_ || removing_) return;
    QTreeWidgetItem* item = list_->currentItem();
    const int index = item ? list_->indexOfTopLevelItem(item) : -1;
    if (index < 0 || static_cast<std::size_t>(index) >= folders_.size()) return;
    // A copy, since a reload may replace folders_ while the question is open; the handler below
    // keeps its own copy of the path for the same reason.
    const MusicFolder folder = folders_[static_cast<std::size_t>(index)];
    const QString title = QString::fromUtf8("Remove \u201c%1\u201d from the library?").arg(folderName(folder.folder));
    confirm_ = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::NoButton, this);
    // The innermost other folder that holds this one. Removing "/music/jazz/live" with "/music"
    // and "/music/jazz" in the list names "/music/jazz". A folder doesn't enclose itself, so it
    // can't be its own keeper.
    std::optional<std::filesystem::path> keeper;
    for (const MusicFolder& other : folders_)
        if (encloses(other.folder, folder.folder) && (!keeper || encloses(*keeper, other.folder))) keeper = other.folder;
    if (keeper)
        confirm_->setInformativeText(
            QString::fromUtf8("Its songs stay in the library as part of \u201c%1\u201d. The files on disk are not touched.")
                .arg(pathString(*keeper)));
    else
        confirm_->setInformativeText(
            QString("Its %1 the library, and the phones at their next sync. The files on disk are not touched.")
                .arg(folder.songs == 1 ? QString("song leaves") : qs(app::counted(folder.songs, "song")) + " leave"));
    QPushButton* yes = confirm_->addButton("Remove", QMessageBox::DestructiveRole);
    confirm_->addButton(QMessageBox::Cancel);
    // Enter falls on Cancel, so removing takes a deliberate choice.
    confirm_->setDefaultButton(QMessageBox::Cancel);
    confirm_->setWindowModality(Qt::WindowModal);
    // Runs however the box is closed; anything but a click on Remove, Escape included, leaves the
    // library alone.
    connect(confirm_, &QMessageBox::finished, this, [this, yes, folder = folder.folder] {
        const bool chosen = confirm_->clickedButton() == yes;
        // This handler runs inside the box's own signal, so the box may only be deleted later. The
        // clicked button is read before that, and clearing confirm_ allows the next question.
        confirm_->deleteLater();
        confirm_ = nullptr;
        if (!chosen) return;
        // Set before refreshAdding, which reads it to show the spinner and disable both buttons.
        removing_ = true;
        refreshAdding();
        showError(std::nullopt);
        // The flag is cleared first, so that refreshAdding enables the buttons again, after a
        // failure too. The reload that follows doesn't wipe the error, because showFolders touches
        // that line only when it has an error of its own.
        model_.forgetMusicFolder(folder, this, [this](std::optional<std::string> error) {
            removing_ = false;
            refreshAdding();
            if (error) showError(error);
            reload();
        });
    });
    // open() returns at once, so the rest of the program goes on while the question waits.
    confirm_->open();
}

}  // namespace zorbits::desktop
