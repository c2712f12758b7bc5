/*
 * Builds and keeps current one phone's page: header, General and Music tabs, and a footer that
 * starts, stops and reports syncs. A change of the selection goes through setSettings, which
 * queues one write for the end of the event loop's turn and redraws what depends on it;
 * flushSettings forces that write before a sync and on destruction. The fill settings differ:
 * storeFill writes them at once and readFill reads them back. Model signals lead to refresh
 * methods, which rewrite widgets from the model's state, blocking signals or comparing values so
 * their own updates aren't stored as the user's.
 */
#include "desktop/views/phone_detail.h"

#include "desktop/views/capacity_bar.h"
#include "desktop/views/icons.h"
#include "desktop/views/music_folders_dialog.h"
#include "desktop/views/music_sources_dialog.h"
#include "desktop/views/search_field.h"
#include "desktop/views/selection_list.h"
#include "desktop/views/view_parts.h"
#include "zorbits/app/auto_sync.h"
#include "zorbits/app/plural.h"
#include "zorbits/app/sync_view.h"
#include "zorbits/core/bytecount.h"
#include "zorbits/core/saturating.h"
#include "zorbits/core/utf8.h"
#include "zorbits/sync/fill_settings.h"
#include "zorbits/sync/sync_runner.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QLocale>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimeZone>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <random>

namespace zorbits::desktop {

namespace {

QWidget* separator(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(1);
    // A plain frame line is drawn in the widget's foreground colour, so this role is what sets the
    // line's shade.
    line->setForegroundRole(QPalette::Mid);
    return line;
}

QLabel* formLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont f = label->font();
    f.setWeight(QFont::DemiBold);
    label->setFont(f);
    // Top-aligned, so the label stands beside the first line of a cell that holds several rows of
    // controls.
    label->setAlignment(Qt::AlignRight | Qt::AlignTop);
    return label;
}

// The locale's long date without the weekday and with the month abbreviated: "Dec 30,
// 2026", "30 déc. 2026", "30.12.2026" where the long form is numeric already.
QString abbreviatedDateFormat(const QLocale& locale) {
    QString format = locale.dateFormat(QLocale::LongFormat);
    static const QRegularExpression weekday(QStringLiteral("d{3,4}[,.]?\\s*"));
    // "dddd, MMMM d, yyyy" becomes "MMMM d, yyyy" here and "MMM d, yyyy" below. The pattern needs
    // three or four d's, so the day of the month (d or dd) is left alone.
    format.remove(weekday);
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return format.trimmed();
}

QDateTime toDateTime(std::chrono::sys_seconds time) {
    // Stored times are seconds since the epoch; they are shown in the computer's own time zone.
    return QDateTime::fromSecsSinceEpoch(time.time_since_epoch().count(), QTimeZone::systemTimeZone());
}

std::optional<PhoneSpace> spaceOf(const AppModel& model, const std::string& id) {
    const auto& space = model.space();
    const auto it = space.find(id);
    // No entry means the model has no figures for this phone, and callers then fall back to the
    // row's name or status. The result is a copy, so it stays valid when the model's map changes.
    if (it == space.end()) return std::nullopt;
    return it->second;
}

// The selection box: a rounded frame whose top edge runs through the middle of the
// segmented control placed on it.
class SelectionFrame : public QWidget {
public:
    SelectionFrame(QWidget* segments, QWidget* parent) : QWidget(parent), segments_(segments) {
        // The control becomes a child of the frame but joins no layout, so the frame places it
        // itself. The filter is needed because a change in the control's wanted size is announced
        // to the control, not to the frame.
        segments_->setParent(this);
        segments_->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A segment's title grew or shrank ("Artists (2)"): centre the control again.
        if (watched == segments_ && event->type() == QEvent::LayoutRequest) placeSegments();
        // The event is watched, not consumed: the control still handles it.
        return QWidget::eventFilter(watched, event);
    }

protected:
    void resizeEvent(QResizeEvent*) override { placeSegments(); }
    void showEvent(QShowEvent*) override { placeSegments(); }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QPalette& pal = palette();
        // The top edge sits at half the control's height: with a control 24 high it is at 12.5.
        // The extra half pixel on every side centres the 1-wide pen on a pixel, which keeps the
        // lines sharp.
        const QRectF box = QRectF(rect()).adjusted(0.5, segments_->sizeHint().height() / 2.0 + 0.5, -0.5, -0.5);
        p.setPen(QPen(colors::faint(pal, colors::isDark(pal) ? 0.22 : 0.16), 1));
        p.setBrush(colors::faint(pal, colors::isDark(pal) ? 0.04 : 0.025));
        p.drawRoundedRect(box, 7, 7);
    }

private:
    void placeSegments() {
        const QSize hint = segments_->sizeHint();
        // Centred at the top: in a frame 600 wide, a control 180 wide starts at x = 210. It is
        // then raised, since the pages are added to the frame later and would otherwise be stacked
        // above it.
        segments_->setGeometry((width() - hint.width()) / 2, 0, hint.width(), hint.height());
        segments_->raise();
    }
    QWidget* segments_;
};

}  // namespace

QString PhoneDetail::lastSyncText(const std::optional<std::chrono::sys_seconds>& lastSync) {
    if (!lastSync) return "Never";
    const QLocale locale;
    const QDateTime when = toDateTime(*lastSync);
    // The date comes from the shortened long format and the time from the locale's short one, so
    // both follow the user's language and clock.
    return locale.toString(when.date(), abbreviatedDateFormat(locale)) + " " + locale.toString(when.time(), QLocale::ShortFormat);
}

QString PhoneDetail::pairedSinceText(std::chrono::sys_seconds pairedAt) {
    const QLocale locale;
    return "This phone has been paired with this computer since " +
           locale.toString(toDateTime(pairedAt).date(), abbreviatedDateFormat(locale)) +
           ". Unpairing leaves its music in place.";
}

// shownStatus_ is worked out from row_, not from the parameter, which has been moved from by then;
// row_ therefore has to be declared before shownStatus_. The status is remembered so that setRow
// can tell when it changes.
PhoneDetail::PhoneDetail(AppModel& model, PhoneRow row, QWidget* parent)
    : QWidget(parent), model_(model), row_(std::move(row)), shownStatus_(app::statusText(row_)) {
    // The choices as stored now: the command line may have changed them since the rows were read.
    model_.readStoredChoices();
    storeTimer_ = new QTimer(this);
    storeTimer_->setSingleShot(true);
    storeTimer_->setInterval(0);
    connect(storeTimer_, &QTimer::timeout, this, &PhoneDetail::flushSettings);
    // The lists come before the tabs because makeSelectionBox hands them to its views as models.
    // The footer comes last, and the refresh methods are first called once all the parts stand.
    artists_ = new SelectionList(this);
    playlists_ = new SelectionList(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(makeHeader());
    layout->addWidget(separator(this));
    layout->addWidget(makeTabBar());
    layout->addWidget(separator(this));
    tabs_ = new QStackedWidget(this);
    tabs_->addWidget(makeGeneralTab());
    tabs_->addWidget(makeMusicTab());
    layout->addWidget(tabs_, 1);
    layout->addWidget(separator(this));
    layout->addWidget(makeFooter());

    // Both lists end in the same method; the first argument says whether the id goes into the
    // artists or the playlists of the selection.
    connect(artists_, &SelectionList::toggled, this, [this](const std::string& id, bool on) { toggle(true, id, on); });
    connect(playlists_, &SelectionList::toggled, this, [this](const std::string& id, bool on) { toggle(false, id, on); });
    connect(&model_, &AppModel::spaceChanged, this, [this] {
        refreshHeader();
        refreshGeneral();
        refreshFooter();
    });
    connect(&model_, &AppModel::syncStateChanged, this, [this](const QString& rowId) {
        // The signal carries the id of the phone it is about, and changes of other phones must not
        // redraw this footer.
        if (rowId.toStdString() == row_.id) refreshFooter();
    });
    connect(&model_, &AppModel::deletionsHeld, this, [this](const QString& rowId, qint64 deletes, qint64 onPhone) {
        if (rowId.toStdString() == row_.id) confirmDeletions(deletes, onPhone);
    });
    // A changed library can alter the lists, the size of the same selection and whether a sync can
    // start, so all three are redrawn.
    connect(&model_, &AppModel::libraryChanged, this, [this] {
        refreshLibrary();
        refreshSummary();
        refreshFooter();
    });
    connect(&model_, &AppModel::libraryErrorChanged, this, &PhoneDetail::refreshLibrary);
    connect(&model_, &AppModel::libraryUnstartedChanged, this, [this] {
        refreshLibrary();
        refreshFooter();
    });
    connect(&model_, &AppModel::addingFolderChanged, this, &PhoneDetail::refreshLibrary);
    connect(&model_, &AppModel::readingProgressChanged, this, &PhoneDetail::refreshLibrary);

    // The stored selection, then every change stored at once.
    const auto stored = model_.store().phone(row_.id);
    // A phone the store doesn't know yet starts with default settings rather than failing.
    const SyncSettings loaded = stored ? stored->syncSettings() : SyncSettings{};
    setTab(Tab::music);
    setPickerTab(PickerTab::artists);
    refreshLibrary();
    // The stored choice is adopted directly instead of through setSettings, as the refreshes it
    // would make follow below anyway. It still goes through storeSettings, so it is written back
    // once on the next turn of the event loop.
    if (loaded != settings_) {
        settings_ = loaded;
        storeSettings();
    }
    refreshSelection();
    refreshConversion();
    readFill();
    refreshSummary();
    refreshHeader();
    refreshGeneral();
    refreshFooter();
    // Asked for last: the connections are made and the widgets exist, so a spaceChanged from here
    // on finds all it redraws.
    model_.refreshSpace(row_.id, this);
}

// --- Header and tab bar ---

QWidget* PhoneDetail::makeHeader() {
    auto* header = new QWidget(this);
    auto* layout = new QHBoxLayout(header);
    layout->setContentsMargins(18, 12, 18, 12);
    layout->setSpacing(12);
    // The icon and both texts stay empty here; refreshHeader fills them, again after each change
    // of row, space or palette.
    headerIcon_ = new QLabel(header);
    headerIcon_->setFixedWidth(44);
    headerIcon_->setAlignment(Qt::AlignCenter);
    layout->addWidget(headerIcon_);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    headerName_ = new QLabel(header);
    headerName_->setFont(sizedFont(font(), 22, QFont::Medium));
    headerName_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    headerDetail_ = new QLabel(header);
    headerDetail_->setFont(sizedFont(font(), 15));
    setTone(headerDetail_, Tone::secondary);
    lines->addWidget(headerName_);
    lines->addWidget(headerDetail_);
    layout->addLayout(lines);
    layout->addStretch(1);
    return header;
}

QWidget* PhoneDetail::makeTabBar() {
    auto* bar = new QWidget(this);
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(0, 7, 0, 7);
    layout->setSpacing(2);
    generalTab_ = new SegmentButton("General", SegmentButton::Style::tab, SegmentButton::Position::only, bar);
    musicTab_ = new SegmentButton("Music", SegmentButton::Style::tab, SegmentButton::Position::only, bar);
    layout->addStretch(1);
    layout->addWidget(generalTab_);
    layout->addWidget(musicTab_);
    layout->addStretch(1);
    // The button being switched off also emits toggled. Acting on that as well would select the
    // tab that is just being left, so only switching on counts.
    connect(generalTab_, &QAbstractButton::toggled, this, [this](bool on) {
        if (on) setTab(Tab::general);
    });
    connect(musicTab_, &QAbstractButton::toggled, this, [this](bool on) {
        if (on) setTab(Tab::music);
    });
    return bar;
}

void PhoneDetail::setTab(Tab tab) {
    tab_ = tab;
    // No button group ties the two buttons, so both states are set here. The button switched on
    // calls setTab again through its signal; that inner call finds it checked already, and
    // setChecked without a change emits nothing, so the loop ends after one round.
    generalTab_->setChecked(tab == Tab::general);
    musicTab_->setChecked(tab == Tab::music);
    // The indices follow the order in which the constructor adds the pages: General first, then
    // Music.
    tabs_->setCurrentIndex(tab == Tab::general ? 0 : 1);
}

void PhoneDetail::refreshHeader() {
    const bool connected = app::connected(row_);
    headerIcon_->setPixmap(
        glyphPixmap(connected ? Glyph::phone : Glyph::phoneSlash, 44, colors::secondary(palette()), devicePixelRatioF()));
    headerName_->setText(qs(row_.name));
    const auto space = spaceOf(model_, row_.id);
    // With figures from the phone the line reads like "Model · total (free Available)"; without
    // them the connection status takes its place, so the line is never left over from an earlier
    // state.
    if (space)
        headerDetail_->setText(qs(space->model) + QString::fromUtf8(" \u00b7 ") + qs(byteCount(space->total)) + " (" +
                               qs(byteCount(space->free)) + " Available)");
    else
        headerDetail_->setText(qs(app::statusText(row_)));
}

// --- General ---

QWidget* PhoneDetail::makeGeneralTab() {
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // A scroll bar only when the page is taller than the window (a large font, a low one).
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Created without a parent; the scroll area takes ownership in setWidget at the end.
    auto* page = new QWidget;
    page->setAutoFillBackground(false);
    auto* outer = new QHBoxLayout(page);
    outer->setContentsMargins(40, 28, 40, 28);
    auto* form = new QWidget(page);
    form->setMaximumWidth(620);
    auto* grid = new QGridLayout(form);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(0);
    grid->setColumnStretch(1, 1);

    grid->addWidget(formLabel("Phone:", form), 0, 0);
    auto* phone = new QVBoxLayout;
    phone->setSpacing(4);
    phoneName_ = new QLabel(form);
    phoneName_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    phoneStatus_ = new QLabel(form);
    setTone(phoneStatus_, Tone::secondary);
    phone->addWidget(phoneName_);
    phone->addWidget(phoneStatus_);
    grid->addLayout(phone, 0, 1);

    // The grid has no vertical spacing of its own, so the 18 above and below each line come from
    // this holder, which spans both columns.
    const auto spacedSeparator = [&](int row) {
        auto* holder = new QWidget(form);
        auto* l = new QVBoxLayout(holder);
        l->setContentsMargins(0, 18, 0, 18);
        l->addWidget(separator(holder));
        grid->addWidget(holder, row, 0, 1, 2);
    };
    spacedSeparator(1);
    grid->addWidget(formLabel("Last Sync:", form), 2, 0);
    lastSync_ = new QLabel(form);
    auto* syncColumn = new QVBoxLayout;
    syncColumn->setSpacing(8);
    syncColumn->addWidget(lastSync_);
    autoSync_ = new QCheckBox("Sync automatically when this phone connects", form);
    autoSync_->setAccessibleName(autoSync_->text());
    syncColumn->addWidget(autoSync_);
    grid->addLayout(syncColumn, 2, 1);
    connect(autoSync_, &QCheckBox::toggled, this, [this](bool on) {
        // Without a pairing there is no phone id to store the choice under. refreshGeneral sets
        // the box with its signals blocked, so a toggle that gets here is the user's.
        if (!row_.paired) return;
        try {
            app::AutoSyncSettings(model_.store().directory()).setEnabled(row_.paired->phoneId, on);
        } catch (const std::exception& e) {
            QMessageBox::warning(this, "Zorbits!", QString("Can't change automatic syncing: %1").arg(e.what()));
            // The write failed, so the box goes back to its former state. Unblocked, that would
            // come in as a new toggle and try to write the opposite value.
            const QSignalBlocker quiet(autoSync_);
            autoSync_->setChecked(!on);
        }
    });
    spacedSeparator(3);
    grid->addWidget(formLabel("Pairing:", form), 4, 0);
    auto* pairing = new QVBoxLayout;
    pairing->setSpacing(12);
    pairing_ = new QLabel(form);
    pairing_->setWordWrap(true);
    unpair_ = new QPushButton(QString::fromUtf8("Unpair\u2026"), form);
    unpair_->setAccessibleName(QString::fromUtf8("Unpair\u2026"));
    pairing->addWidget(pairing_);
    pairing->addWidget(unpair_, 0, Qt::AlignLeft);
    grid->addLayout(pairing, 4, 1);
    // The empty last row takes up the spare height, which keeps the other rows together at the
    // top.
    grid->setRowStretch(5, 1);
    // Never narrower than its longest line needs (a large font).
    form->setMaximumWidth(std::max(620, form->minimumSizeHint().width()));
    // A weight of 100 against 1 on either side gives the form nearly all the width until it
    // reaches its maximum; what is left beyond that is split between the sides, which centres it.
    outer->addStretch(1);
    outer->addWidget(form, 100);
    outer->addStretch(1);
    scroll->setWidget(page);
    connect(unpair_, &QPushButton::clicked, this, &PhoneDetail::confirmUnpair);
    return scroll;
}

void PhoneDetail::refreshGeneral() {
    const auto space = spaceOf(model_, row_.id);
    // With figures from the phone the line shows its model and app version; otherwise the row's
    // name has to do.
    phoneName_->setText(space ? qs(space->model) + ", Zorbits! " + qs(space->appVersion) : qs(row_.name));
    phoneStatus_->setText(qs(app::statusText(row_)));
    const auto stored = model_.store().phone(row_.id);
    lastSync_->setText(lastSyncText(stored ? stored->lastSync : std::nullopt));
    if (row_.paired) pairing_->setText(pairedSinceText(row_.paired->pairedAt));
    // Read from the settings directory again at each refresh, so a change made elsewhere shows up.
    // An unpaired row counts as off without a lookup, since it has no phone id.
    const bool autoSyncs = row_.paired && app::AutoSyncSettings(model_.store().directory()).enabled(row_.paired->phoneId);
    if (autoSync_->isChecked() != autoSyncs) {
        // Setting the box must not run the toggled handler, which would write the value just read
        // straight back.
        const QSignalBlocker quiet(autoSync_);
        autoSync_->setChecked(autoSyncs);
    }
}

void PhoneDetail::confirmDeletions(std::int64_t deletes, std::int64_t onPhone) {
    // A newer question replaces the one on screen, as its counts are the current ones. The old box
    // is deleted later rather than at once, in case one of its own signals is still being handled.
    if (confirmDeletes_) confirmDeletes_->deleteLater();
    // The counts go in first and the name last: each arg call searches the text made so far, so a
    // "%2" inside a phone's name would otherwise be taken for a placeholder.
    confirmDeletes_ = new QMessageBox(QMessageBox::Warning, "Remove Songs from " + qs(row_.name) + "?",
                                      QString("Remove %1 of the %2 songs on %3?").arg(deletes).arg(onPhone).arg(qs(row_.name)),
                                      QMessageBox::NoButton, this);
    confirmDeletes_->setInformativeText(
        QString("This sync would remove %1 of the %2 songs on the phone, so it stopped before changing anything "
                "there. If a music folder was removed and added back, or a disk with music is not mounted, check "
                "Library \u203a Music Sources\u2026 first.")
            .arg(deletes)
            .arg(onPhone));
    QPushButton* go = confirmDeletes_->addButton("Sync and Remove", QMessageBox::DestructiveRole);
    confirmDeletes_->addButton(QMessageBox::Cancel);
    // Return and Escape both cancel; removing songs takes a deliberate click on the other button.
    confirmDeletes_->setDefaultButton(QMessageBox::Cancel);
    confirmDeletes_->setWindowModality(Qt::WindowModal);
    QMessageBox* box = confirmDeletes_;
    // The handler captures the box itself, because confirmDeletes_ may point to a newer one by the
    // time this one finishes. For the same reason the member is cleared only if it still names
    // this box. The count is captured too, as the number the user agreed to.
    connect(box, &QMessageBox::finished, this, [this, box, go, deletes] {
        const bool chosen = box->clickedButton() == go;
        box->deleteLater();
        if (confirmDeletes_ == box) confirmDeletes_ = nullptr;
        if (!chosen) return;
        // The sync reads the stored choices, so a change still waiting for the timer is written
        // first.
        flushSettings();
        // Agreed: the phone syncs by itself again when it connects.
        if (row_.paired) try {
                // Failing to lift the hold on automatic syncing doesn't stop the sync the user has
                // just asked for, so the exception ends here.
                app::AutoSyncSettings(model_.store().directory()).release(row_.paired->phoneId);
            } catch (const std::exception&) {
            }
        // The row is looked up again because it may have changed or gone while the question was
        // open; without a row nothing is started. Passing the count tells the model how many
        // deletions were agreed to.
        if (const PhoneRow* current = model_.row(row_.id)) model_.sync(*current, deletes);
    });
    confirmDeletes_->open();
}

void PhoneDetail::confirmUnpair() {
    // One question at a time, and none during a sync: refreshFooter disables the button then, but
    // the state is asked again here in case it has just changed.
    if (confirm_ || model_.isSyncing(row_.id)) return;
    confirm_ = new QMessageBox(QMessageBox::Warning, "Unpair " + qs(row_.name) + "?",
                               "Unpair " + qs(row_.name) + "?", QMessageBox::NoButton, this);
    confirm_->setInformativeText("The music already on the phone stays there. To sync again you'll need a new code from the phone.");
    QPushButton* yes = confirm_->addButton("Unpair", QMessageBox::DestructiveRole);
    confirm_->addButton(QMessageBox::Cancel);
    confirm_->setDefaultButton(QMessageBox::Cancel);
    confirm_->setWindowModality(Qt::WindowModal);
    // The box sizes itself to its texts; its window title, the same question, needs the
    // room of a title bar besides (the window buttons on either side).
    if (auto* grid = qobject_cast<QGridLayout*>(confirm_->layout())) {
        QFont bold = confirm_->font();
        bold.setBold(true);
        // Eight line heights are added for the window buttons: a title 200 wide in a font 16 high
        // asks for 200 + 128 = 328.
        const int titleWidth = QFontMetrics(bold).horizontalAdvance(confirm_->windowTitle()) + 8 * QFontMetrics(bold).height();
        // A spacer of that width and no height, in a new row across all columns, widens the box
        // without moving its contents. If the box's layout isn't a grid, it keeps its own width.
        grid->addItem(new QSpacerItem(titleWidth, 0, QSizePolicy::Minimum, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                      grid->columnCount());
    }
    connect(confirm_, &QMessageBox::finished, this, [this, yes] {
        // The answer is read before the box is let go. Unpairing is the last statement, with the
        // member already cleared, so nothing here touches the view after a call that may have
        // replaced it.
        const bool chosen = confirm_->clickedButton() == yes;
        confirm_->deleteLater();
        confirm_ = nullptr;
        // The model may replace this view while unpairing; it holds its own copy of the row.
        if (chosen) model_.unpair(row_);
    });
    confirm_->open();
}

// --- Music ---

QWidget* PhoneDetail::makeMusicTab() {
    auto* page = new QWidget(this);
    auto* outer = new QHBoxLayout(page);
    outer->setContentsMargins(40, 22, 40, 24);
    auto* column = new QWidget(page);
    column->setMaximumWidth(760);
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(18);

    auto* grid = new QGridLayout;
    grid->setContentsMargins(60, 0, 0, 0);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(14);
    grid->addWidget(formLabel("Sync:", column), 0, 0);
    auto* choices = new QVBoxLayout;
    choices->setSpacing(6);
    entire_ = new QRadioButton("Entire music library", column);
    selected_ = new QRadioButton("Selected artists and playlists", column);
    entire_->setAccessibleName(entire_->text());
    selected_->setAccessibleName(selected_->text());
    // The group makes the two buttons exclusive, so the state of entire_ alone tells which is
    // chosen and the handler below listens to that one.
    auto* group = new QButtonGroup(column);
    group->addButton(entire_);
    group->addButton(selected_);
    summary_ = new QLabel(column);
    summary_->setFont(calloutFont(font()));
    setTone(summary_, Tone::secondary);
    choices->addWidget(entire_);
    choices->addWidget(selected_);
    choices->addWidget(summary_);
    grid->addLayout(choices, 0, 1);
    // Songs of other formats: a choice of this phone's, stored at once beside its selection.
    grid->addWidget(formLabel("Formats:", column), 1, 0);
    auto* formats = new QVBoxLayout;
    formats->setSpacing(4);
    convert_ = new QCheckBox(QString::fromUtf8("Convert other formats (Ogg, Opus, \u2026) for this phone"), column);
    convert_->setAccessibleName(convert_->text());
    convert_->setToolTip(QString::fromUtf8(
        "Songs in Ogg Vorbis, Opus, WMA, Musepack, WavPack, Monkey\u2019s Audio and TTA are converted with ffmpeg "
        "(to AAC, or FLAC from lossless ones) and kept, so each is converted only once."));
    convertNote_ = new QLabel(column);
    convertNote_->setFont(calloutFont(font()));
    convertNote_->setWordWrap(true);
    formats->addWidget(convert_);
    formats->addWidget(convertNote_);
    // Into the stretching column too: the choices above keep their own width.
    grid->addLayout(formats, 1, 1, 1, 2);
    // The fill: the rest of the phone after the selection, stored at once in fill.json.
    grid->addWidget(formLabel("Fill:", column), 2, 0);
    auto* fillRows = new QVBoxLayout;
    fillRows->setSpacing(6);
    auto* fillLine = new QHBoxLayout;
    fillLine->setSpacing(8);
    fill_ = new QCheckBox("Fill the rest of the phone after the selection", column);
    fill_->setAccessibleName("Fill the rest of the phone");
    fill_->setToolTip(QString::fromUtf8(
        "After the selection, the phone\u2019s free space is filled with other songs of the library in this order. "
        "A song already on the phone stays while it ranks within the fill and a tenth more, so the phone doesn\u2019t "
        "change at every sync."));
    fillOrder_ = new QComboBox(column);
    fillOrder_->setAccessibleName("Fill order");
    fillOrder_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    fillOrder_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    for (const FillOrder order : {FillOrder::highestRated, FillOrder::mostPlayed, FillOrder::recentlyAdded,
                                  FillOrder::longestUnplayed, FillOrder::shuffle}) {
        // The user sees the order's description with a capital; the item's data holds the order's
        // stored name. storeFill parses that name and refreshFill searches for it, so neither
        // depends on the wording or on the position in the list.
        QString text = qs(std::string(Fill::orderText(order)));
        text[0] = text[0].toUpper();
        fillOrder_->addItem(text, qs(std::string(Fill::orderName(order))));
    }
    fillLine->addWidget(fill_);
    fillLine->addStretch(1);
    auto* orderLine = new QHBoxLayout;
    orderLine->setSpacing(8);
    auto* fillOptions = new QHBoxLayout;
    fillOptions->setSpacing(8);
    fillAlbums_ = new QCheckBox("Whole albums", column);
    fillAlbums_->setAccessibleName(fillAlbums_->text());
    fillLeaveLabel_ = new QLabel("Leave free:", column);
    fillLeave_ = new QDoubleSpinBox(column);
    fillLeave_->setAccessibleName("Leave free");
    fillLeave_->setRange(0, 10000);
    fillLeave_->setDecimals(1);
    fillLeave_->setSingleStep(0.5);
    fillLeave_->setSuffix(" GB");
    // The box counts in units of 1e9 bytes with one decimal; storeFill and refreshFill convert
    // with the same factor.
    fillLeave_->setToolTip("Beside the 500 MB always kept spare");
    fillLeaveLabel_->setBuddy(fillLeave_);
    reshuffle_ = new QPushButton("Reshuffle", column);
    reshuffle_->setAccessibleName("Reshuffle");
    orderLine->addSpacing(24);
    orderLine->addWidget(fillOrder_);
    orderLine->addWidget(reshuffle_);
    orderLine->addStretch(1);
    fillOptions->addSpacing(24);
    fillOptions->addWidget(fillAlbums_);
    fillOptions->addSpacing(12);
    fillOptions->addWidget(fillLeaveLabel_);
    fillOptions->addWidget(fillLeave_);
    fillOptions->addStretch(1);
    fillNote_ = new QLabel(column);
    fillNote_->setFont(calloutFont(font()));
    fillNote_->setWordWrap(true);
    fillRows->addLayout(fillLine);
    fillRows->addLayout(orderLine);
    fillRows->addLayout(fillOptions);
    fillRows->addWidget(fillNote_);
    grid->addLayout(fillRows, 2, 1, 1, 2);
    // Connected only after the controls are filled: the first item added to a combo box makes it
    // current and emits currentIndexChanged, which would otherwise store a fill while the page is
    // being built.
    connect(fill_, &QCheckBox::toggled, this, [this] { storeFill(); });
    connect(fillOrder_, &QComboBox::currentIndexChanged, this, [this] { storeFill(); });
    connect(fillAlbums_, &QCheckBox::toggled, this, [this] { storeFill(); });
    connect(fillLeave_, &QDoubleSpinBox::valueChanged, this, [this] { storeFill(); });
    connect(reshuffle_, &QPushButton::clicked, this, [this] {
        FillSettingsStore fills(model_.store().directory());
        try {
            fills.change(row_.id, [](std::optional<FillSettings>& f) {
                // With no fill stored for this phone there is nothing to shuffle, and the entry
                // stays absent.
                if (!f) return;
                std::random_device random;
                // Two 32-bit draws make one 64-bit seed, the first in the upper half: draws of 1
                // and 2 give 0x0000000100000002. The other fields of the fill stay as they are.
                f->seed = (static_cast<std::uint64_t>(random()) << 32) ^ random();
            });
        } catch (const std::exception& e) {
            setTone(fillNote_, Tone::orange);
            fillNote_->setText(QString::fromUtf8("The fill couldn\u2019t be stored: ") + qs(e.what()));
            return;
        }
        // Read back from the store, so that the page works with what was really written.
        readFill();
    });
    grid->setColumnStretch(2, 1);
    // Hidden while there is no library to choose from.
    choices_ = new QWidget(column);
    choices_->setLayout(grid);
    stack->addWidget(choices_);
    connect(convert_, &QCheckBox::toggled, this, [this](bool on) {
        // refreshConversion and this handler agree on the model's value, so a toggle that changes
        // nothing is not stored.
        if (on == model_.converts(row_.id)) return;
        model_.setConverts(row_.id, on);
        refreshConversion();
        refreshFooter();  // whether Sync can start depends on it
    });
    connect(entire_, &QRadioButton::toggled, this, [this](bool on) {
        // refreshSelection checks these buttons after it has taken over new settings. The values
        // are equal then, and the handler stops here instead of storing them again.
        if (on == settings_.entireLibrary) return;
        // The chosen artists and playlists are copied along unchanged, so going to the entire
        // library and back brings the same selection up again.
        SyncSettings next = settings_;
        next.entireLibrary = on;
        setSettings(std::move(next));
    });

    // One of four pages is shown at a time: no music, an error, the lists, or the waiting page.
    // refreshLibrary picks it by widget and not by index, so the order in which they are added
    // below doesn't matter to it.
    libraryStack_ = new QStackedWidget(column);
    libraryError_ = new EmptyState(Glyph::music, "Can't read the music library", {}, libraryStack_);
    loading_ = new QWidget(libraryStack_);
    auto* loadingLayout = new QVBoxLayout(loading_);
    loadingLayout->addStretch(1);
    auto* spinner = new Spinner(24, loading_);
    loadingLayout->addWidget(spinner, 0, Qt::AlignHCenter);
    loadingText_ = new QLabel(QString::fromUtf8("Reading your music library\u2026"), loading_);
    setTone(loadingText_, Tone::secondary);
    loadingLayout->addWidget(loadingText_, 0, Qt::AlignHCenter);
    loadingCount_ = new QLabel(loading_);
    setTone(loadingCount_, Tone::secondary);
    loadingCount_->hide();
    loadingLayout->addWidget(loadingCount_, 0, Qt::AlignHCenter);
    loadingLayout->addStretch(1);
    // A first start without a library: the way to one.
    noMusic_ = new EmptyState(Glyph::music, "No music yet", "Choose the folder that holds your music.", libraryStack_);
    // A music player's library found on this computer is offered first.
    noMusic_->addBelow(new PlayerOffer(model_, noMusic_));
    chooseFolder_ = new QPushButton(QString::fromUtf8("Choose Music Folder\u2026"), noMusic_);
    chooseFolder_->setAccessibleName("Choose Music Folder");
    // Both the offer and this button sit below the text; the error line follows them, hidden until
    // adding a folder fails.
    noMusic_->addBelow(chooseFolder_);
    chooseFolderError_ = new WrappingLabel({}, 440, noMusic_);
    chooseFolderError_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setTone(chooseFolderError_, Tone::orange);
    chooseFolderError_->hide();
    noMusic_->addBelow(chooseFolderError_);
    connect(chooseFolder_, &QPushButton::clicked, this, &PhoneDetail::chooseMusicFolder);
    selectionBox_ = makeSelectionBox();
    libraryStack_->addWidget(noMusic_);
    libraryStack_->addWidget(libraryError_);
    libraryStack_->addWidget(selectionBox_);
    libraryStack_->addWidget(loading_);
    stack->addWidget(libraryStack_, 1);

    outer->addStretch(1);
    outer->addWidget(column, 100);
    outer->addStretch(1);
    return page;
}

QWidget* PhoneDetail::makeSelectionBox() {
    // Created without a parent, since SelectionFrame adopts the control in its constructor.
    auto* segments = new QWidget;
    auto* segmentLayout = new QHBoxLayout(segments);
    segmentLayout->setContentsMargins(0, 0, 0, 0);
    segmentLayout->setSpacing(0);
    artistsSegment_ = new SegmentButton("Artists", SegmentButton::Style::segmented, SegmentButton::Position::first, segments);
    playlistsSegment_ = new SegmentButton("Playlists", SegmentButton::Style::segmented, SegmentButton::Position::last, segments);
    segmentLayout->addWidget(artistsSegment_);
    segmentLayout->addWidget(playlistsSegment_);
    segments->setAccessibleName("Choose by");
    auto* box = new SelectionFrame(segments, this);
    connect(artistsSegment_, &QAbstractButton::toggled, this, [this](bool on) {
        if (on) setPickerTab(PickerTab::artists);
    });
    connect(playlistsSegment_, &QAbstractButton::toggled, this, [this](bool on) {
        if (on) setPickerTab(PickerTab::playlists);
    });

    auto* layout = new QVBoxLayout(box);
    // The frame's top edge runs at half the control's height, so the margin starts from there: a
    // control 24 high gives 12 + 22 = 34, which leaves 22 between the edge and the search field.
    const int half = segments->sizeHint().height() / 2;
    layout->setContentsMargins(10, half + 22, 10, 10);
    pickerPages_ = new QStackedWidget(box);
    layout->addWidget(pickerPages_);

    // Builds one searchable page, called once for artists and once for playlists. The members are
    // passed by reference so that the same code can create the widgets and leave them in the right
    // fields.
    const auto page = [&](SearchField*& search, const QString& prompt, SelectionList* list, QListView*& view,
                          QStackedWidget*& listStack, QLabel*& empty) {
        auto* widget = new QWidget(pickerPages_);
        auto* l = new QVBoxLayout(widget);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(10);
        search = new SearchField(prompt, widget);
        l->addWidget(search);
        listStack = new QStackedWidget(widget);
        view = new QListView(listStack);
        view->setModel(list);
        view->setItemDelegate(new SelectionRow(view));
        // The view may measure one row and use that height for all, which keeps a long library
        // quick to lay out. It holds as long as the delegate gives every row the same height.
        view->setUniformItemSizes(true);
        view->setAlternatingRowColors(true);
        // What is chosen lives in the list model as ticks; a selection of the view's own beside it
        // would only confuse the two.
        view->setSelectionMode(QAbstractItemView::NoSelection);
        view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The prompt without its first word and space (7 characters) names the list: "Search
        // Artists" gives "Artists".
        view->setAccessibleName(prompt.mid(QStringLiteral("Search ").size()));
        view->setSpacing(0);
        view->setStyleSheet(QString());
        // The list is page 0 and the empty message page 1; refreshSelection switches between them
        // by these numbers.
        listStack->addWidget(view);
        auto* emptyPage = new QFrame(listStack);
        emptyPage->setFrameShape(QFrame::StyledPanel);
        auto* el = new QVBoxLayout(emptyPage);
        empty = new QLabel(emptyPage);
        empty->setWordWrap(true);
        setTone(empty, Tone::secondary);
        el->addWidget(empty);
        el->addStretch(1);
        listStack->addWidget(emptyPage);
        l->addWidget(listStack, 1);
        pickerPages_->addWidget(widget);
        // The list is captured by value. The other parameters are references that belong to this
        // call, so a handler that runs later must not hold on to them.
        connect(search, &SearchField::valueChanged, this, [this, list](const QString& text) {
            list->setFilter(text);
            // The filter may have left no rows or brought some back, so the choice between list
            // and empty message is made again.
            refreshSelection();
        });
    };
    // Artists become page 0 and playlists page 1, the indices setPickerTab uses.
    page(artistSearch_, "Search Artists", artists_, artistView_, artistStack_, artistEmpty_);
    page(playlistSearch_, "Search Playlists", playlists_, playlistView_, playlistStack_, playlistEmpty_);
    return box;
}

void PhoneDetail::setPickerTab(PickerTab tab) {
    // Works as setTab does: the nested call from the button's signal finds everything set and ends
    // there.
    pickerTab_ = tab;
    artistsSegment_->setChecked(tab == PickerTab::artists);
    playlistsSegment_->setChecked(tab == PickerTab::playlists);
    pickerPages_->setCurrentIndex(tab == PickerTab::artists ? 0 : 1);
}

void PhoneDetail::chooseMusicFolder() {
    if (model_.addingFolder()) return;
    // The namespace is needed: without it the name would mean this method, which takes no
    // argument. The dialog gives no folder when it is cancelled, and an earlier error then stays
    // on screen.
    const std::optional<std::filesystem::path> folder = desktop::chooseMusicFolder(this);
    if (!folder) return;
    chooseFolderError_->hide();
    // The callback handles both outcomes: an error is shown below the button, and success empties
    // and hides the line.
    model_.addMusicFolder(*folder, this, [this](std::optional<std::string> error) {
        chooseFolderError_->setText(error ? qs(*error) : QString());
        chooseFolderError_->setVisible(error.has_value());
    });
}

// Picks the page to show, and the order of the tests is the priority: a folder being added, no
// library started, an error, a library not read yet, and last the lists. Each case returns, so the
// lists are filled only when none of the others holds. The choices above the stack depend on the
// unstarted state alone.
void PhoneDetail::refreshLibrary() {
    choices_->setVisible(!model_.libraryUnstarted());
    if (const auto& adding = model_.addingFolder()) {
        // A path that ends in a separator, or a bare root, has no file name and is shown whole;
        // "/home/music" is shown as "music".
        const QString name = adding->has_filename() ? qs(pathText(adding->filename())) : qs(pathText(*adding));
        loadingText_->setText(QString::fromUtf8("Adding songs from %1\u2026").arg(name));
        const auto& progress = model_.addingProgress();
        loadingCount_->setText(progress ? scanProgressText(*progress) : QString());
        loadingCount_->setAccessibleName(loadingCount_->text());
        loadingCount_->setVisible(progress.has_value());
        libraryStack_->setCurrentWidget(loading_);
        return;
    }
    // Adding a folder uses the same waiting page with its own text, so the usual text is put back
    // here.
    loadingText_->setText(QString::fromUtf8("Reading your music library\u2026"));
    // The start's scan of the music folders, while the first read waits for it.
    const auto& reading = model_.readingProgress();
    loadingCount_->setText(reading ? scanProgressText(*reading) : QString());
    loadingCount_->setAccessibleName(loadingCount_->text());
    loadingCount_->setVisible(reading.has_value());
    if (model_.libraryUnstarted()) {
        libraryStack_->setCurrentWidget(noMusic_);
        return;
    }
    if (model_.libraryError()) {
        libraryError_->setDescription(qs(*model_.libraryError()));
        libraryStack_->setCurrentWidget(libraryError_);
        return;
    }
    const auto& library = model_.library();
    if (!library) {
        libraryStack_->setCurrentWidget(loading_);
        return;
    }
    libraryStack_->setCurrentWidget(selectionBox_);
    // This method also runs for progress and error signals. Filling the lists again for a library
    // they already show would be wasted work, so it stops here.
    if (library == listedLibrary_) return;
    listedLibrary_ = library;
    // What the whole library holds (measured off the GUI thread): the most a fill can take.
    libraryBytes_.reset();
    // Settings with the entire library on and nothing chosen stand for all songs. Until the answer
    // comes libraryBytes_ is empty, and refreshFill then leaves the fill's share without this
    // limit.
    model_.selectionSize(SyncSettings{true, {}, {}}, this, [this, library](SelectionSize size) {
        // The answer may belong to a library that has been replaced since; its size must not limit
        // the fill of the new one.
        if (library != listedLibrary_) return;
        libraryBytes_ = size.bytes;
        refreshFill();
    });
    std::vector<SelectionList::Item> artists;
    artists.reserve(model_.artists().size());
    // An artist has no separate id: the name is both the key in the settings and the text shown.
    // Playlists use their pid as the key and may share a name.
    for (const auto& artist : model_.artists()) artists.push_back({artist.name, qs(artist.name), artist.songCount, {}});
    artists_->setItems(std::move(artists));
    const QColor iconColor = colors::secondary(palette());
    const QIcon gear = glyphIcon(Glyph::gear, iconColor);
    const QIcon list = glyphIcon(Glyph::list, iconColor);
    std::vector<SelectionList::Item> playlists;
    playlists.reserve(library->playlists.size());
    for (const auto& playlist : library->playlists)
        playlists.push_back({playlist.pid, qs(playlist.displayName()), static_cast<std::int64_t>(playlist.trackPids.size()),
                             playlist.isSmart ? gear : list});
    playlists_->setItems(std::move(playlists));
    // New items know nothing of the selection, so the ticks and the counts in the titles are
    // applied again.
    refreshSelection();
}

void PhoneDetail::refreshConversion() {
    const bool on = model_.converts(row_.id);
    if (convert_->isChecked() != on) {
        // Blocked so that showing the stored value doesn't count as a click on the box.
        const QSignalBlocker quiet(convert_);
        convert_->setChecked(on);
    }
    // Without ffmpeg the songs are left out, each with its reason, until it is installed.
    const bool missing = on && !model_.ffmpegInstalled();
    setTone(convertNote_, Tone::orange);
    convertNote_->setText(missing ? QString::fromUtf8("ffmpeg isn\u2019t installed: these songs are left out until it is.")
                                  : QString());
    convertNote_->setVisible(missing);
}

void PhoneDetail::storeFill() {
    FillSettingsStore fills(model_.store().directory());
    try {
        fills.change(row_.id, [this](std::optional<FillSettings>& f) {
            // An unticked box removes the phone's entry altogether, so "no fill" and "no entry"
            // are the same state; refreshFill ticks the box from that alone.
            if (!fill_->isChecked()) {
                f.reset();
                return;
            }
            // Starts from the stored fill and not from a new one: the seed and a fixed size have
            // no control here, and they would be lost at every change otherwise.
            FillSettings next = f.value_or(FillSettings{});
            next.order = Fill::parseOrder(fillOrder_->currentData().toString().toStdString()).value_or(FillOrder::highestRated);
            next.wholeAlbums = fillAlbums_->isChecked();
            // The conversion cuts off decimals, and a product such as 0.3 * 1e9 can fall just
            // below the whole number. Adding 0.5 first gives the nearest byte count, so 2.5 GB is
            // stored as 2500000000.
            next.leaveFree = static_cast<std::int64_t>(fillLeave_->value() * 1e9 + 0.5);
            f = next;
        });
    } catch (const std::exception& e) {
        // The controls go back to storedFill_, which still holds the last values read. This has to
        // come before the message, because refreshFill writes its own text into the same note.
        refreshFill();
        setTone(fillNote_, Tone::orange);
        fillNote_->setText(QString::fromUtf8("The fill couldn\u2019t be stored: ") + qs(e.what()));
        fillNote_->setVisible(true);
        return;
    }
    readFill();
}

void PhoneDetail::readFill() {
    // storedFill_ is the page's copy of what the store holds; refreshFill draws from it without
    // touching the disk, so it can run as often as the footer does.
    storedFill_ = FillSettingsStore(model_.store().directory()).find(row_.id);
    refreshFill();
}

void PhoneDetail::refreshFill() {
    // It needs both ends of the page: the checkbox is built with the Music tab and the capacity
    // bar later with the footer. Before both exist there is nothing to show.
    if (!fill_ || !capacity_) return;
    const std::optional<FillSettings>& f = storedFill_;
    {
        // All four are blocked together, because any one of them would call storeFill while the
        // others still show old values, and that mixture would be stored. The block ends with
        // these braces.
        const QSignalBlocker a(fill_), b(fillOrder_), c(fillAlbums_), d(fillLeave_);
        fill_->setChecked(f.has_value());
        // Without a stored fill the other controls keep what they last showed, merely disabled,
        // and ticking the box again starts from those values.
        if (f) {
            // findData gives -1 for an order the list doesn't hold; the first entry is shown then
            // instead of an empty box.
            fillOrder_->setCurrentIndex(std::max(0, fillOrder_->findData(qs(std::string(Fill::orderName(f->order))))));
            fillAlbums_->setChecked(f->wholeAlbums);
            fillLeave_->setValue(static_cast<double>(f->leaveFree) / 1e9);
        }
    }
    for (QWidget* w : std::initializer_list<QWidget*>{fillOrder_, fillAlbums_, fillLeaveLabel_, fillLeave_, reshuffle_})
        w->setEnabled(f.has_value());
    // A new seed makes a difference to the shuffled order alone, so the button is shown just for
    // that.
    reshuffle_->setVisible(f && f->order == FillOrder::shuffle);
    // A fixed size from the command line stands instead of the free space.
    fillLeaveLabel_->setVisible(!f || !f->upTo);
    fillLeave_->setVisible(!f || !f->upTo);

    // The capacity bar shows the fill's share beside the selection's, as the next sync
    // leaves the phone.
    const auto space = spaceOf(model_, row_.id);
    std::optional<CapacityBar::Planned> planned;
    // Nothing is planned without a fill or the phone's figures, nor with the entire library
    // selected, where no other songs are left. The bar is then given an empty plan, which takes
    // away an earlier one.
    if (f && space && !settings_.entireLibrary) {
        // Until the selection has been measured, the music now on the phone stands in for it.
        const std::int64_t selection = selectionBytes_.value_or(space->music);
        // No more than the library holds besides the selection.
        std::int64_t share = CapacityBar::fillShare(*space, selection, SyncRunner::reserveBytes, f->upTo, f->leaveFree);
        // With a library of 80 GB and a selection of 30 GB, at most 50 GB can follow, however much
        // room the phone has. A selection larger than the last measured library gives 0, not a
        // negative share.
        if (libraryBytes_) share = std::min(share, std::max<std::int64_t>(saturatingSub(*libraryBytes_, selection), 0));
        planned = CapacityBar::Planned{selection, share};
    }
    capacity_->setPlanned(planned);
    setTone(fillNote_, Tone::secondary);
    QString note;
    // The first case that fits wins: nothing to fill with, a fixed size, then the estimate. If
    // none fits, the note is empty and hidden, so it takes no room.
    if (f && settings_.entireLibrary)
        note = "The entire library is selected: there is nothing more to fill with.";
    else if (f && f->upTo)
        note = "Up to " + qs(byteCount(*f->upTo)) + ", chosen again at each sync.";
    else if (planned)
        note = QString::fromUtf8("About %1 of songs, chosen again at each sync.").arg(qs(byteCount(planned->fill)));
    fillNote_->setText(note);
    fillNote_->setVisible(!note.isEmpty());
}

void PhoneDetail::refreshSelection() {
    const bool entire = settings_.entireLibrary;
    // Checking a radio button unchecks the other, so it is enough to switch one on. entire_ then
    // emits toggled with the value settings_ already has, and its handler ignores it; that is why
    // no signals are blocked here.
    if (entire_->isChecked() != entire) (entire ? entire_ : selected_)->setChecked(true);
    // At the start neither button is checked. If the settings ask for a selection, the line above
    // sees entire_ unchecked as it should be and does nothing, so the second button is switched on
    // here.
    if (!entire_->isChecked() && !selected_->isChecked()) selected_->setChecked(true);
    artists_->setEntireLibrary(entire);
    playlists_->setEntireLibrary(entire);
    artists_->setChosen(settings_.artists);
    playlists_->setChosen(settings_.playlistIds);
    const auto title = [&](const QString& name, std::size_t n) {
        // Two chosen artists give "Artists (2)". With none chosen, or with the entire library,
        // where the choice has no effect, the plain name stands.
        return (n == 0 || entire) ? name : name + " (" + QString::number(n) + ")";
    };
    artistsSegment_->setText(title("Artists", settings_.artists.size()));
    playlistsSegment_->setText(title("Playlists", settings_.playlistIds.size()));
    // A new title changes the width the control wants. This leads to the layout request that
    // SelectionFrame waits for in order to centre it again.
    artistsSegment_->updateGeometry();
    playlistsSegment_->updateGeometry();
    // The empty lines, with the query as typed (trimmed) between typographic quotes.
    const auto emptyLine = [&](SelectionList* list, QStackedWidget* stack, QLabel* line, const char* what, bool any) {
        // No rows can mean an empty library or a filter that matches nothing. The count of all
        // items, passed as the last argument, tells the two apart and picks the sentence.
        const bool none = list->rowCount() == 0;
        stack->setCurrentIndex(none ? 1 : 0);
        if (!none) return;
        // Both values go in with one call, so a query that contains "%2" is shown as typed and not
        // replaced.
        line->setText(any ? QString::fromUtf8("No %1 match \u201c%2\u201d.").arg(what, list->query())
                          : QString("No %1 in the library yet.").arg(what));
    };
    emptyLine(artists_, artistStack_, artistEmpty_, "artists", artists_->itemCount() > 0);
    emptyLine(playlists_, playlistStack_, playlistEmpty_, "playlists", playlists_->itemCount() > 0);
}

void PhoneDetail::setSettings(SyncSettings settings) {
    // The clicks on radio buttons and list rows meet here. Equal settings end the matter at once,
    // which saves a write and keeps widget signals from going round in circles.
    if (settings == settings_) return;
    settings_ = std::move(settings);
    storeSettings();
    refreshSelection();
    refreshSummary();
    refreshFooter();
}

void PhoneDetail::storeSettings() {
    // Stored as soon as this turn of the event loop is over: the ticked box is painted
    // first, and a burst of changes in one turn is written once.
    if (storePending_) return;
    // Further changes in this turn just alter settings_; the one write to come takes whatever it
    // holds at that moment.
    storePending_ = true;
    storeTimer_->start();
}

void PhoneDetail::flushSettings() {
    // Called by the timer, and directly where the stored choice must be current. The flag makes
    // both ways fit together: if the write was made early, the timer finds nothing pending and
    // does nothing.
    if (!storePending_) return;
    storePending_ = false;
    model_.setSettings(settings_, row_.id);
}

// The model is used here, so it has to outlive the view.
PhoneDetail::~PhoneDetail() {
    // A change made just before the view goes is not lost.
    flushSettings();
}

void PhoneDetail::toggle(bool artist, const std::string& id, bool on) {
    // Works on a copy and leaves the comparison to setSettings. Ticking what is already chosen
    // adds no second entry, so the copy equals the original and nothing is stored.
    SyncSettings next = settings_;
    auto& ids = artist ? next.artists : next.playlistIds;
    if (on) {
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    } else {
        // Removes every occurrence, so a list that was stored with duplicates is cleared by one
        // click too.
        ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
    }
    setSettings(std::move(next));
}

void PhoneDetail::refreshSummary() {
    // Counted up before the test for an empty selection, so that a pending answer is outdated in
    // that case as well. If requests 4 and 5 are under way and 4 answers last, its number no
    // longer matches and the newer figures stay.
    const std::uint64_t request = ++summaryRequest_;
    if (settings_.isEmpty()) {
        summary_->setText("Choose artists or playlists below.");
        selectionBytes_ = 0;
        // An empty selection needs no measuring. The footer redraws the fill with a selection of 0
        // bytes and decides anew whether a sync can start.
        refreshFooter();
        emit summaryShown();
        return;
    }
    // The answer comes from a worker; only the latest request's answer is shown, and the
    // previous text stays until then.
    model_.selectionSize(settings_, this, [this, request](SelectionSize size) {
        if (request != summaryRequest_) return;
        summary_->setText(qs(app::counted(size.songs, "song")) + ", " + qs(byteCount(size.bytes)));
        selectionBytes_ = size.bytes;
        // The fill's share depends on the size just learnt, so the estimate and the capacity bar
        // follow.
        refreshFill();
        emit summaryShown();
    });
}

// --- Footer ---

QWidget* PhoneDetail::makeFooter() {
    auto* footer = new QWidget(this);
    auto* layout = new QHBoxLayout(footer);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(20);
    footerLeft_ = new QStackedWidget(footer);

    auto* running = new QWidget(footerLeft_);
    auto* runningLayout = new QVBoxLayout(running);
    runningLayout->setContentsMargins(0, 0, 0, 0);
    runningLayout->setSpacing(6);
    progressBar_ = new QProgressBar(running);
    // Ten steps for each percent: refreshFooter sets 42% as 420.
    progressBar_->setRange(0, 1000);
    progressBar_->setTextVisible(false);
    progressBar_->setMaximumHeight(8);
    progressBar_->setAccessibleName("Sync progress");
    progressLabel_ = new QLabel(running);
    QFont medium = calloutFont(font());
    medium.setWeight(QFont::Medium);
    progressLabel_->setFont(medium);
    progressLabel_->setMinimumWidth(100);
    // The label's text has no say in the width, so a long song title is cut off instead of
    // widening the window; refreshFooter puts the whole text in the tooltip.
    progressLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    runningLayout->addStretch(1);
    runningLayout->addWidget(progressBar_);
    runningLayout->addWidget(progressLabel_);
    runningLayout->addStretch(1);

    auto* idle = new QWidget(footerLeft_);
    auto* idleLayout = new QVBoxLayout(idle);
    idleLayout->setContentsMargins(0, 0, 0, 0);
    idleLayout->setSpacing(6);
    capacity_ = new CapacityBar(idle);
    idleLayout->addWidget(capacity_);
    auto* statusRow = statusRow_ = new QHBoxLayout;
    statusRow->setSpacing(6);
    footerIcon_ = new QLabel(idle);
    footerText_ = new FlowingLabel(idle);
    footerText_->setFont(calloutFont(font()));
    footerText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A link-like button: reached with Tab, read by a screen reader, opened with Space.
    problems_ = new QPushButton(idle);
    problems_->setFlat(true);
    problems_->setFont(calloutFont(font()));
    problems_->setCursor(Qt::PointingHandCursor);
    problems_->setAutoDefault(false);
    setTone(problems_, Tone::secondary);
    problems_->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0 2px; text-decoration: underline; }"));
    connect(problems_, &QPushButton::clicked, this, &PhoneDetail::showProblems);
    notes_ = new QLabel(idle);
    notes_->setFont(calloutFont(font()));
    notes_->setWordWrap(true);
    notes_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setTone(notes_, Tone::secondary);
    notes_->hide();
    // Aligned to the top, so that the icon stays beside the first line when the text wraps.
    statusRow->addWidget(footerIcon_, 0, Qt::AlignTop);
    footerText_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    statusRow->addWidget(footerText_, 0, Qt::AlignTop);
    statusRow->addWidget(problems_, 0, Qt::AlignTop);
    statusRow->addStretch(1);
    idleLayout->addLayout(statusRow);
    idleLayout->addWidget(notes_);
    idleLayout->addStretch(1);

    // The running page is index 0 and the idle page index 1, as refreshFooter expects.
    footerLeft_->addWidget(running);
    footerLeft_->addWidget(idle);
    layout->addWidget(footerLeft_, 1);

    sync_ = new QPushButton("Sync", footer);
    sync_->setAccessibleName("Sync");
    sync_->setMinimumSize(84, 34);
    sync_->setDefault(true);
    // The shortcut belongs to the button, so it works just while the button is shown and enabled,
    // both of which refreshFooter decides.
    sync_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    sync_->setToolTip("Sync (Ctrl+S)");
    stop_ = new QPushButton("Stop", footer);
    stop_->setAccessibleName("Stop");
    stop_->setMinimumSize(84, 34);
    layout->addWidget(sync_, 0, Qt::AlignVCenter);
    layout->addWidget(stop_, 0, Qt::AlignVCenter);
    connect(sync_, &QPushButton::clicked, this, [this] {
        flushSettings();  // a change of this turn is what the sync reads
        if (const PhoneRow* current = model_.row(row_.id)) model_.sync(*current);
    });
    // Stopping is asked for by id; the page changes when the model announces the new state, not at
    // the click.
    connect(stop_, &QPushButton::clicked, this, [this] { model_.stopSync(row_.id); });
    restyleSyncButton();
    return footer;
}

void PhoneDetail::restyleSyncButton() {
    // The prominent button: the accent, shaded until its text reads at 4.5:1, while it can
    // be pressed; disabled, it looks as any disabled button does. Focused, a ring of the
    // window's text colour that stands out from the fill and the window alike.
    const QPalette& pal = palette();
    const QColor fill = colors::accentFill(pal);
    const QColor text = pal.color(QPalette::HighlightedText);
    // Pressing shifts the colour by 15%, lighter on a dark palette and darker on a light one. The
    // same colour draws the border at rest.
    const QColor pressed = colors::isDark(pal) ? fill.lighter(115) : fill.darker(115);
    // The padding is derived from the font and grows with it: a font 18 high with characters 7
    // wide on average gives 6px above and below and 14px at the sides.
    const QFontMetrics fm(sync_->font());
    // Each arg call fills the lowest numbers still open: three colours for %1 to %3, then one
    // number each for %4 and %5, then the last four colours. Moving one of the calls would shift
    // all the values after it.
    sync_->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %3; border-radius: 6px;"
                       " padding: %4px %5px; }"
                       "QPushButton:pressed { background: %3; }"
                       "QPushButton:focus { border: 2px solid %6; }"
                       "QPushButton:disabled { background: %7; color: %8; border: 1px solid %9; }")
            .arg(fill.name(), text.name(), pressed.name())
            .arg(fm.height() / 3)
            .arg(fm.averageCharWidth() * 2)
            .arg(pal.color(QPalette::WindowText).name(), pal.color(QPalette::Button).name(),
                 pal.color(QPalette::Disabled, QPalette::ButtonText).name(), colors::faint(pal, 0.25).name(QColor::HexArgb)));
}

// Redraws everything that depends on the sync's state: the buttons, the right to unpair, the
// capacity bar and one of the two pages on the left. It derives all of it from the model and the
// settings, so it may be called at any time and as often as needed.
void PhoneDetail::refreshFooter() {
    const SyncState state = model_.syncState(row_.id);
    capacity_->setSpace(spaceOf(model_, row_.id));
    // The share of the fill is worked out from the same space figures the bar has just received.
    refreshFill();
    const bool running = state.isRunning();
    sync_->setVisible(!running);
    stop_->setVisible(running);
    // Unpairing waits for the sync to end (Stop, or its own end).
    unpair_->setEnabled(!running);
    unpair_->setToolTip(running ? QStringLiteral("Stop the sync first.") : QString());
    // The selection as shown (it is stored by the time Sync is clicked).
    const std::optional<std::string> blocker = model_.syncBlocker(row_, settings_);
    // The button is disabled by the same text that explains why: whatever blocks the sync is shown
    // as its tooltip.
    sync_->setEnabled(!blocker);
    sync_->setToolTip(blocker ? qs(*blocker) : QStringLiteral("Sync (Ctrl+S)"));
    // Inside this branch the name stands for the details of the running sync and hides the flag
    // above. The pointer is into the local copy of the state, so it holds until the method
    // returns.
    if (const auto* running = std::get_if<SyncState::Running>(&state.value)) {
        footerLeft_->setCurrentIndex(0);
        // While songs of other formats are converted before the plan, the bar shows that step.
        const int percent =
            running->converting ? app::conversionPercent(*running->converting) : app::syncPercent(running->progress);
        progressBar_->setValue(percent * 10);
        QStringList figures{QString::number(percent) + "%"};
        // Speed and remaining time come from the copying progress, which has no meaning during
        // conversion; the percentage then stands alone. Either figure may also be absent while
        // copying.
        if (!running->converting) {
            if (const auto rate = app::rateText(running->progress, running->bytesPerSecond)) figures << qs(*rate);
            if (const auto left = app::secondsLeft(running->progress, running->bytesPerSecond))
                figures << qs(app::timeLeftText(*left));
        }
        // The same figures twice: with commas for a screen reader, with dots between them in the
        // tooltip.
        progressBar_->setAccessibleDescription(figures.join(", "));
        progressBar_->setToolTip(figures.join(QString::fromUtf8(" \u00b7 ")));
        progressLabel_->setText(qs(app::statusText(*running)));
        progressLabel_->setToolTip(progressLabel_->text());
        progressLabel_->setAccessibleName(progressLabel_->text());
        return;
    }
    footerLeft_->setCurrentIndex(1);
    const QPalette& pal = palette();
    // Everything that only some results need is hidden first, so each case below shows what it
    // uses and nothing remains from an earlier result.
    footerIcon_->hide();
    problems_->hide();
    notes_->hide();
    footerText_->show();
    footerText_->setToolTip({});
    // Every message is read whole: on one line when it fits, else wrapped onto as many
    // lines as it needs (a "Not enough space…" with the reserve's explanation), the
    // footer growing with it.
    problems_->setToolTip({});
    const qreal dpr = devicePixelRatioF();
    // The icon is as high as a line of the text, so it matches the first line at any font size.
    const int iconSize = QFontMetrics(footerText_->font()).height();
    // The list stays open during a running sync, since that case has returned above. It closes
    // once the phone's state is neither running nor finished, because there are no problems left
    // for it to show.
    if (problemsList_ && !std::holds_alternative<SyncState::Finished>(state.value)) problemsList_->close();
    if (const auto* finished = std::get_if<SyncState::Finished>(&state.value)) {
        const bool mixed = !finished->problems.empty();
        // Everything synced: the green check. Songs left out: a warning, the count a
        // button that lists them.
        setTone(footerText_, mixed ? Tone::primary : Tone::green);
        footerIcon_->setPixmap(mixed ? glyphPixmap(Glyph::warning, iconSize, colors::orange(pal), dpr)
                                     : glyphPixmap(Glyph::check, iconSize, colors::green(pal), dpr));
        footerIcon_->setAccessibleName(mixed ? "Warning" : "Done");
        footerIcon_->show();
        footerText_->setText(qs(finished->summary));
        if (mixed) {
            const QString count = QString::fromUtf8("\u00b7 %1 not synced").arg(finished->problems.size());
            problems_->setText(count);
            problems_->setAccessibleName(QString("%1 not synced").arg(finished->problems.size()));
            problems_->setAccessibleDescription("Lists the songs that were not synced");
            QStringList lines;
            for (const auto& problem : finished->problems) lines << qs(problem);
            problems_->setToolTip(lines.join('\n'));
            problems_->show();
            if (problemsList_) showProblems();  // an open list follows the latest sync
        } else if (problemsList_) {
            problemsList_->close();
        }
        // Notes are independent of problems and can appear below a complete sync too.
        if (!finished->notes.empty()) {
            QStringList lines;
            for (const auto& note : finished->notes) lines << qs(note);
            notes_->setText(lines.join('\n'));
            notes_->setAccessibleName(notes_->text());
            notes_->show();
        }
    } else if (const auto* failed = std::get_if<SyncState::Failed>(&state.value)) {
        setTone(footerText_, Tone::orange);
        footerIcon_->setPixmap(glyphPixmap(Glyph::warning, iconSize, colors::orange(pal), dpr));
        footerIcon_->setAccessibleName("Warning");
        footerIcon_->show();
        footerText_->setText(qs(failed->message));
    } else if (std::holds_alternative<SyncState::Stopped>(state.value)) {
        setTone(footerText_, Tone::secondary);
        footerText_->setText("Sync stopped. Songs already copied stay on the phone.");
    } else if (!app::connected(row_)) {
        // Comes after the results on purpose: how the last sync ended stays readable when the
        // phone is unplugged, and this advice appears just when there is no result to show.
        setTone(footerText_, Tone::secondary);
        footerText_->setText("Connect the phone by USB or Wi-Fi to sync.");
    } else {
        // Connected and nothing to report: the line is hidden, so it leaves no gap.
        footerText_->clear();
        footerText_->hide();
    }
    // Set once for all cases, as each of them has put its final text in place by now.
    footerText_->setAccessibleName(footerText_->text());
}

void PhoneDetail::showProblems() {
    const SyncState state = model_.syncState(row_.id);
    const auto* finished = std::get_if<SyncState::Finished>(&state.value);
    // The list is built from the model's present state, not from what the button showed, so it may
    // turn out that there is nothing to list any more.
    if (!finished || finished->problems.empty()) return;
    QListWidget* list = nullptr;
    // There is one dialog at most. It is built at the first call and filled again by later ones
    // while it is open. Closing deletes it, and the destroyed handler clears the pointer, so the
    // next call builds a new one.
    if (!problemsList_) {
        problemsList_ = new QDialog(this);
        problemsList_->setWindowTitle("Songs Not Synced");
        problemsList_->setAttribute(Qt::WA_DeleteOnClose);
        auto* layout = new QVBoxLayout(problemsList_);
        auto* intro = new QLabel(problemsList_);
        // The name lets later calls find this label again, as no member keeps it.
        intro->setObjectName("intro");
        intro->setWordWrap(true);
        layout->addWidget(intro);
        list = new QListWidget(problemsList_);
        list->setAccessibleName("Songs not synced");
        list->setWordWrap(true);
        list->setTextElideMode(Qt::ElideNone);
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        layout->addWidget(list, 1);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, problemsList_);
        connect(buttons, &QDialogButtonBox::rejected, problemsList_, &QDialog::reject);
        layout->addWidget(buttons);
        connect(problemsList_, &QObject::destroyed, this, [this] { problemsList_ = nullptr; });
        const QFontMetrics fm(font());
        problemsList_->resize(fm.averageCharWidth() * 70, fm.lineSpacing() * 18);
    } else {
        list = problemsList_->findChild<QListWidget*>();
    }
    auto* intro = problemsList_->findChild<QLabel*>("intro");
    const std::size_t n = finished->problems.size();
    intro->setText(n == 1 ? QString("One song wasn\u2019t synced to %1:").arg(qs(row_.name))
                          : QString("%1 songs weren\u2019t synced to %2:").arg(n).arg(qs(row_.name)));
    // Emptied before filling, because the dialog may still hold the problems of an earlier sync.
    list->clear();
    for (const auto& line : finished->problems) list->addItem(qs(line));
    // With a current row and the focus, the list can be walked with the arrow keys straight away.
    list->setCurrentRow(0);
    problemsList_->show();
    problemsList_->raise();
    list->setFocus();
}

// --- Row changes ---

void PhoneDetail::setRow(const PhoneRow& row) {
    // Rows can arrive unchanged; comparing first saves three refreshes.
    if (row == row_) return;
    row_ = row;
    refreshHeader();
    refreshGeneral();
    refreshFooter();
    const std::string status = app::statusText(row_);
    // Asking for the phone's space again is tied to the status text: a new status can mean that
    // the phone has come within reach or left it. Other changes, such as a new name, just redraw
    // the page.
    if (status != shownStatus_) {
        shownStatus_ = status;
        model_.refreshSpace(row_.id, this);
    }
}

void PhoneDetail::changeEvent(QEvent* event) {
    // A palette change can come while the page is still being built; the sync button is among the
    // last parts made, so its presence tells that the rest can be redrawn. Icons and the button's
    // style sheet hold fixed colours and don't follow the palette by themselves.
    if (event->type() == QEvent::PaletteChange && sync_) {
        restyleSyncButton();
        refreshHeader();
        refreshFooter();
    }
    QWidget::changeEvent(event);
}

}  // namespace zorbits::desktop
