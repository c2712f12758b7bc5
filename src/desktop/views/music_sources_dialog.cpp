/*
 * Turns a player choice into calls on AppModel and shows the answers, in the full dialog and in
 * the smaller offer of a first start. In the dialog a listing fills choices_, rows_ is built from
 * it, and the tree gets its items in the same order, so an item's index is also its row's. A use
 * or a stop marks the dialog busy, calls the model, and in the callback clears the busy state,
 * writes the note and lists again. The offer does one listing, keeps the player with the most
 * songs and passes it to the same model call.
 */
#include "desktop/views/music_sources_dialog.h"

#include "desktop/views/music_folders_dialog.h"
#include "desktop/views/view_parts.h"
#include "zorbits/app/plural.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace zorbits::desktop {

namespace {

// One static shared by the setter and choosePlayerStore, returned by reference so the setter can
// assign to it. It starts empty, which tests as false and leaves the real dialogs in use.
std::function<std::optional<std::string>(QWidget*, SourceKind)>& testChooser() {
    static std::function<std::optional<std::string>(QWidget*, SourceKind)> chooser;
    return chooser;
}

// The length goes along with the pointer, so the name needs no terminating zero.
QString player(SourceKind kind) { return QString::fromUtf8(playerName(kind).data(), static_cast<int>(playerName(kind).size())); }

// At most this many of a read's problems are listed under it.
constexpr std::size_t kProblemsShown = 4;

QLabel* heading(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

}  // namespace

// The result is text for MPD and a file name's bytes for the other kinds; the caller passes it on
// as the source's location either way.
std::optional<std::string> choosePlayerStore(QWidget* parent, SourceKind kind) {
    if (testChooser()) return testChooser()(parent, kind);
    if (kind == SourceKind::mpd) {
        bool ok = false;
        const QString address = QInputDialog::getText(
            parent, "MPD's Address", "The address MPD listens on: host:port, a socket's path, or password@host.",
            QLineEdit::Normal, "localhost:6600", &ok);
        // A blank address counts as cancelled, so an OK on spaces alone never reaches the model.
        if (!ok || address.trimmed().isEmpty()) return std::nullopt;
        return address.trimmed().toStdString();
    }
    QString filter;
    switch (kind) {
    case SourceKind::rhythmbox: filter = "Rhythmbox's library (rhythmdb.xml)"; break;
    case SourceKind::strawberry: filter = "Strawberry's library (strawberry.db)"; break;
    case SourceKind::clementine: filter = "Clementine's library (clementine.db)"; break;
    case SourceKind::beets: filter = "beets' library (*.db *.blb)"; break;
    // MPD has returned above; the case stays so that the switch names every kind it is written
    // for.
    case SourceKind::mpd: break;
    }
    // "All files" is offered after the player's own filter, so a store kept under another name can
    // still be picked.
    const QString chosen =
        QFileDialog::getOpenFileName(parent, QString("Choose %1's Library").arg(player(kind)), QDir::homePath(),
                                     filter + ";;All files (*)");
    if (chosen.isEmpty()) return std::nullopt;
    // encodeName gives the bytes the file system uses for the name, which need not be the UTF-8
    // that toStdString alone would give.
    return QFile::encodeName(chosen).toStdString();
}

void setPlayerStoreChooserForTesting(std::function<std::optional<std::string>(QWidget*, SourceKind)> chooser) {
    testChooser() = std::move(chooser);
}

QString sourceCountsText(const FoundSource& source) {
    // Counts decide the wording: when they are there, an error is not mentioned.
    if (source.counts)
        return QString("%1, %2").arg(qs(app::counted(source.counts->songs, "song")),
                                     qs(app::counted(source.counts->playlists, "playlist")));
    return QString("Can't be read: %1").arg(qs(source.error.value_or("unknown error")));
}

// Song counts of zero are dropped, while the playlist count is always given. With 4 added, 2
// updated, none unchanged or removed and 1 playlist the line reads "4 songs added, 2 updated, 1
// playlist"; with all four at zero it starts with "no songs".
QString sourceReadText(const app::UsedSource& used) {
    const SourceReadReport& r = used.report;
    QStringList parts;
    if (r.added > 0) parts << QString("%1 added").arg(qs(app::counted(r.added, "song")));
    if (r.updated > 0) parts << QString("%1 updated").arg(r.updated);
    if (r.unchanged > 0) parts << QString("%1 unchanged").arg(r.unchanged);
    if (r.removed > 0) parts << QString("%1 removed").arg(r.removed);
    if (parts.isEmpty()) parts << "no songs";
    parts << qs(app::counted(r.playlists, "playlist"));
    QString text = QString("%1's library: %2.").arg(player(used.kind), parts.join(", "));
    if (!r.problems.empty()) {
        text += "\n" + QString(r.problems.size() == 1 ? "Left out:" : "Left out (%1):").arg(r.problems.size());
        // Stops at the list's end or at kProblemsShown, whichever comes first. Six problems give
        // four lines and then "and 2 more"; exactly four give no such last line.
        for (std::size_t i = 0; i < r.problems.size() && i < kProblemsShown; ++i) text += "\n" + qs(r.problems[i]);
        if (r.problems.size() > kProblemsShown)
            text += QString::fromUtf8("\n\u2026 and %1 more").arg(r.problems.size() - kProblemsShown);
    }
    return text;
}

// stack_ has to be created before players_ and none_, which take it as their parent. Members are
// initialised in the order the class declares them, so keep stack_ ahead of both there.
MusicSourcesDialog::MusicSourcesDialog(AppModel& model, QWidget* parent)
    : QDialog(parent),
      model_(model),
      stack_(new QStackedWidget(this)),
      players_(new QTreeWidget(stack_)),
      none_(new EmptyState(Glyph::music, "No music player's library was found on this computer",
                           QString::fromUtf8("Rhythmbox, Strawberry, Clementine, beets and MPD are looked for in "
                                             "their standard places. Another Library\u2026 takes one elsewhere."),
                           stack_)),
      note_(new QLabel(this)),
      spinner_(new Spinner(16, this)),
      working_(new QLabel(this)),
      use_(new QPushButton("Use", this)),
      other_(new QPushButton(QString::fromUtf8("Another Library\u2026"), this)),
      stop_(new QPushButton("Stop Using", this)),
      folders_(new MusicFoldersDialog(model, this)) {
    setWindowTitle("Music Sources");
    resize(QSize(680, 600) * fontScale(font()));
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);

    layout->addWidget(heading("Music Player", this));
    auto* intro = new QLabel(
        "The songs, ratings, play counts and playlists of the player you use every day. Each sync reads it again "
        "when it changed, and plays and ratings from the phone go back into it.",
        this);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    players_->setColumnCount(3);
    players_->setHeaderLabels({"Player", "Library", "Songs"});
    players_->setRootIsDecorated(false);
    players_->setUniformRowHeights(true);
    players_->setAllColumnsShowFocus(true);
    players_->setAccessibleName("Music players");
    // The library column takes the spare width. Without this the last column would stretch as well
    // and take room from the paths.
    players_->header()->setStretchLastSection(false);
    players_->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    players_->header()->setSectionResizeMode(1, QHeaderView::Stretch);
    players_->header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    players_->setIconSize(QSize(16, 16));
    // Cutting in the middle keeps both the start of a path and its file name readable; the tooltip
    // has the whole of it.
    players_->setTextElideMode(Qt::ElideMiddle);
    stack_->addWidget(players_);
    stack_->addWidget(none_);
    // A few players at most: the folders below get the room.
    stack_->setMaximumHeight(static_cast<int>(170 * fontScale(font())));
    layout->addWidget(stack_);

    note_->setWordWrap(true);
    note_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    note_->hide();
    layout->addWidget(note_);

    auto* buttons = new QHBoxLayout;
    use_->setAccessibleName("Use this player's library");
    stop_->setAccessibleName("Stop using the player's library");
    auto* kinds = new QMenu(other_);
    for (const SourceKindInfo& info : sourceKinds()) {
        if (!info.open) continue;
        QAction* action = kinds->addAction(QString::fromUtf8("%1\u2026").arg(player(info.kind)));
        // The kind is copied into the lambda, which runs long after the loop's reference has gone.
        connect(action, &QAction::triggered, this, [this, kind = info.kind] { useOther(kind); });
    }
    // With a menu set, pressing the button opens it, so other_ needs no clicked connection of its
    // own.
    other_->setMenu(kinds);
    for (QPushButton* b : {use_, other_, stop_}) {
        // Push buttons in a QDialog are auto-default, so Enter in the player list could press one
        // of these as well as activate the row.
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    buttons->addSpacing(8);
    spinner_->hide();
    buttons->addWidget(spinner_);
    setTone(working_, Tone::secondary);
    working_->hide();
    buttons->addWidget(working_);
    buttons->addStretch(1);
    layout->addLayout(buttons);

    layout->addSpacing(6);
    layout->addWidget(heading("Music Folders", this));
    // The folders' own dialog, as a part of this one: its Close closes both.
    folders_->setWindowFlags(Qt::Widget);
    folders_->layout()->setContentsMargins(0, 0, 0, 0);
    // Found by object name, so renaming that label in the folders dialog would leave its own text
    // standing here without any error.
    if (auto* foldersIntro = folders_->findChild<QLabel*>("intro"))
        foldersIntro->setText("The songs in these folders are in the library too. Each sync looks in them for new, "
                              "changed and deleted songs first.");
    layout->addWidget(folders_, 1);
    // However the inner dialog ends, accepted or rejected, this one is accepted.
    connect(folders_, &QDialog::finished, this, &QDialog::accept);

    connect(use_, &QPushButton::clicked, this, &MusicSourcesDialog::useSelected);
    connect(stop_, &QPushButton::clicked, this, &MusicSourcesDialog::confirmStop);
    connect(players_, &QTreeWidget::itemSelectionChanged, this, &MusicSourcesDialog::refreshButtons);
    // Activating a row goes around the Use button and its enabled state, so useSelected makes the
    // same checks itself.
    connect(players_, &QTreeWidget::itemActivated, this, [this] { useSelected(); });
    reload();
}

void MusicSourcesDialog::reload() {
    model_.listSources(this, [this](app::SourceChoices choices, std::optional<std::string> error) {
        showChoices(std::move(choices), std::move(error));
    });
}

// Rebuilds rows_ and the tree together. After an error choices_ keeps its last good value, so the
// list is drawn again from that under the error note.
void MusicSourcesDialog::showChoices(app::SourceChoices choices, std::optional<std::string> error) {
    if (error) {
        showNote(qs(*error), true);
    } else {
        choices_ = std::move(choices);
    }
    // The selection is remembered by kind and location, because clear() deletes the items and a
    // new listing may put the players in another order.
    std::optional<std::pair<SourceKind, std::string>> selected;
    if (QTreeWidgetItem* item = players_->currentItem(); item && players_->indexOfTopLevelItem(item) >= 0) {
        // The index fits rows_, since the call before this one filled both in step.
        const Row& row = rows_[static_cast<std::size_t>(players_->indexOfTopLevelItem(item))];
        selected.emplace(row.source.kind, row.source.location);
    }
    rows_.clear();
    for (const FoundSource& f : choices_.found) rows_.push_back(Row{f, choices_.inUse(f)});
    // A chosen store that the search did not find still gets a row, after the found ones, so the
    // library in use can be seen.
    if (choices_.chosenElsewhere) rows_.push_back(Row{*choices_.chosenElsewhere, true});
    players_->clear();
    const QIcon music = glyphIcon(Glyph::music, colors::secondary(palette()));
    const QIcon inUse = glyphIcon(Glyph::check, colors::green(palette()));
    const QIcon warning = glyphIcon(Glyph::warning, colors::orange(palette()));
    for (const Row& row : rows_) {
        auto* item = new QTreeWidgetItem(players_);
        item->setText(0, row.inUse ? QString("%1 (in use)").arg(player(row.source.kind)) : player(row.source.kind));
        // An error outranks being in use: a chosen library that can't be read shows the warning,
        // not the check mark.
        item->setIcon(0, row.source.error ? warning : row.inUse ? inUse : music);
        if (row.inUse) {
            QFont bold = item->font(0);
            bold.setBold(true);
            item->setFont(0, bold);
        }
        item->setText(1, qs(row.source.location));
        item->setToolTip(1, qs(row.source.location));
        item->setText(2, sourceCountsText(row.source));
        if (row.source.error) {
            item->setForeground(2, colors::orange(palette()));
            item->setToolTip(2, qs(*row.source.error));
        }
        if (selected && selected->first == row.source.kind && selected->second == row.source.location)
            players_->setCurrentItem(item);
    }
    // Reached on the first listing and when the remembered row is gone. The position in rows_
    // serves as the tree index: if the third row is in use, item 2 is selected.
    if (!players_->currentItem() && players_->topLevelItemCount() > 0) {
        // The one in use, else the first found.
        const auto it = std::find_if(rows_.begin(), rows_.end(), [](const Row& r) { return r.inUse; });
        players_->setCurrentItem(players_->topLevelItem(it == rows_.end() ? 0 : static_cast<int>(it - rows_.begin())));
    }
    // The cast gives both branches one type; EmptyState and QTreeWidget pointers don't convert to
    // each other.
    stack_->setCurrentWidget(rows_.empty() ? static_cast<QWidget*>(none_) : players_);
    refreshButtons();
    // Sent after a failed listing too, so a listener can't take it as a sign of success.
    emit listed();
}

void MusicSourcesDialog::showNote(const QString& text, bool problem) {
    note_->setText(text);
    setTone(note_, problem ? Tone::orange : Tone::secondary);
    note_->setVisible(!text.isEmpty());
}

// An empty text ends the work. busy_ follows from the text alone, so the spinner, the label and
// the buttons can't disagree.
void MusicSourcesDialog::setWorking(const QString& what) {
    busy_ = !what.isEmpty();
    spinner_->setVisible(busy_);
    working_->setVisible(busy_);
    working_->setText(what);
    refreshButtons();
}

void MusicSourcesDialog::refreshButtons() {
    QTreeWidgetItem* item = players_->currentItem();
    const int index = item ? players_->indexOfTopLevelItem(item) : -1;
    // Selection signals can arrive while showChoices is replacing rows and items, so the index is
    // checked against rows_; the call at the end of showChoices sets the final state.
    const Row* row = index >= 0 && static_cast<std::size_t>(index) < rows_.size() ? &rows_[static_cast<std::size_t>(index)] : nullptr;
    use_->setEnabled(!busy_ && row && !row->inUse && !row->source.error);
    other_->setEnabled(!busy_);
    // Depends on the chosen source, not on the selected row: Stop Using works whichever player is
    // selected.
    stop_->setEnabled(!busy_ && choices_.chosen.has_value());
}

void MusicSourcesDialog::useSelected() {
    QTreeWidgetItem* item = players_->currentItem();
    const int index = item ? players_->indexOfTopLevelItem(item) : -1;
    if (busy_ || index < 0 || static_cast<std::size_t>(index) >= rows_.size()) return;
    // Copied, because use() takes the location by reference and a new listing replaces rows_.
    const Row row = rows_[static_cast<std::size_t>(index)];
    if (row.inUse || row.source.error) return;
    use(row.source.kind, row.source.location);
}

void MusicSourcesDialog::useOther(SourceKind kind) {
    if (busy_) return;
    const std::optional<std::string> location = choosePlayerStore(this, kind);
    if (!location) return;
    use(kind, *location);
}

// Both ways of choosing a library end here, and both have checked busy_ first. The old note is
// cleared at once so that it can't be taken for this read's outcome.
void MusicSourcesDialog::use(SourceKind kind, const std::string& location) {
    showNote({}, false);
    setWorking(QString::fromUtf8("Reading %1's library\u2026").arg(player(kind)));
    model_.useSource(kind, location, this, [this](std::optional<app::UsedSource> used, std::optional<std::string> error) {
        setWorking({});
        // A read that succeeded but left something out is shown in orange like a failure, though
        // with the full report.
        if (used) showNote(sourceReadText(*used), !used->report.problems.empty());
        else showNote(qs(error.value_or("unknown error")), true);
        // Listed again after a failure as well. changed() may be sent before the new rows arrive,
        // so a listener that needs them should wait for listed().
        reload();
        emit changed();
    });
}

void MusicSourcesDialog::confirmStop() {
    // confirm_ is set while the question is open, which keeps a second one from being opened over
    // it.
    if (confirm_ || busy_ || !choices_.chosen) return;
    // Taken as a copy and handed on to both lambdas, since choices_ may have been replaced by the
    // time the outcome is told.
    const QString name = player(choices_.chosen->kind);
    const QString title = QString("Stop using %1's library?").arg(name);
    confirm_ = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::NoButton, this);
    confirm_->setInformativeText(
        QString("Its songs that no music folder holds, and its playlists, leave the library, and the phones at their "
                "next sync. %1's own library is not touched.")
            .arg(name));
    QPushButton* yes = confirm_->addButton("Stop Using", QMessageBox::DestructiveRole);
    confirm_->addButton(QMessageBox::Cancel);
    // Enter cancels, so stopping takes a deliberate press.
    confirm_->setDefaultButton(QMessageBox::Cancel);
    confirm_->setWindowModality(Qt::WindowModal);
    connect(confirm_, &QMessageBox::finished, this, [this, yes, name] {
        // Escape or closing the box doesn't give this button, so both count as a no.
        const bool chosen = confirm_->clickedButton() == yes;
        // Deleted later because this runs inside the box's own signal. Clearing confirm_ lets the
        // question be asked again.
        confirm_->deleteLater();
        confirm_ = nullptr;
        if (!chosen) return;
        showNote({}, false);
        setWorking(QString::fromUtf8("Stopping\u2026"));
        model_.forgetSource(this, [this, name](std::optional<ForgottenSource> forgotten, std::optional<std::string> error) {
            setWorking({});
            if (forgotten)
                showNote(QString("The library no longer takes %1's library: %2 and %3 left it.")
                             .arg(name, qs(app::counted(forgotten->songs, "song")),
                                  qs(app::counted(forgotten->playlists, "playlist"))),
                         false);
            else if (error)
                showNote(qs(*error), true);
            reload();
            emit changed();
        });
    });
    confirm_->open();
}

// --- The first start's offer ----------------------------------------------------------------

PlayerOffer::PlayerOffer(AppModel& model, EmptyState* owner)
    : QWidget(owner),
      model_(model),
      owner_(owner),
      found_(new QLabel(this)),
      button_(new QPushButton(this)),
      note_(new WrappingLabel({}, 440, this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 8);
    layout->setSpacing(6);
    setTone(found_, Tone::secondary);
    layout->addWidget(found_, 0, Qt::AlignHCenter);
    layout->addWidget(button_, 0, Qt::AlignHCenter);
    note_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setTone(note_, Tone::orange);
    note_->hide();
    layout->addWidget(note_, 0, Qt::AlignHCenter);
    // Hidden explicitly, so showing the owner doesn't bring up an offer with no text; only a found
    // player shows it.
    hide();
    connect(button_, &QPushButton::clicked, this, &PlayerOffer::use);
    model_.listSources(this, [this](app::SourceChoices choices, std::optional<std::string>) {
        // Only players with counts and at least one song qualify, so offered_->counts is always
        // set when it is compared. With 300, 1,204 and 1,204 songs the second is kept, as a tie
        // doesn't replace the earlier one.
        for (const FoundSource& f : choices.found)
            if (f.counts && f.counts->songs > 0 && (!offered_ || f.counts->songs > offered_->counts->songs)) offered_ = f;
        if (offered_) {
            const QString name = player(offered_->kind);
            found_->setText(QString("%1's library on this computer: %2").arg(name, sourceCountsText(*offered_)));
            found_->setToolTip(qs(offered_->location));
            button_->setText(QString("Use %1's Library").arg(name));
            owner_->setDescription(QString("Use your %1 library, or choose the folder that holds your music.").arg(name));
            show();
        }
        // Sent whether or not there is an offer, so a listener can stop waiting in both cases.
        emit listed();
    });
}

void PlayerOffer::use() {
    if (!offered_) return;
    // Disabled until the callback, so a second click can't start another read meanwhile.
    button_->setEnabled(false);
    note_->hide();
    model_.useSource(offered_->kind, offered_->location, this,
                     [this](std::optional<app::UsedSource>, std::optional<std::string> error) {
                         // Enabled again after a failure too, so the user can retry. finished()
                         // follows in both cases, and the note is visible only when there was an
                         // error.
                         button_->setEnabled(true);
                         if (error) {
                             note_->setText(qs(*error));
                             note_->show();
                         }
                         emit finished();
                     });
}

}  // namespace zorbits::desktop
