/*
 * Turns the app model's phone rows into a sectioned sidebar and keeps its current row in step with
 * the model's selected id. A rows change reaches showRows, which rebuilds the entries, picks the
 * list or the empty panel, then reapplies the selection. A row the user picks travels the other
 * way, through currentChanged to setSelectedId. The selecting_ flag marks changes that come from
 * the model's side, so they are not written back to it.
 */
#include "desktop/views/phone_list.h"

#include "desktop/views/icons.h"
#include "desktop/views/view_parts.h"

#include <QApplication>
#include <QEvent>
#include <QListView>
#include <QPainter>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace zorbits::desktop {

namespace {
constexpr int kIconSize = 22;
constexpr int kPadding = 2;  // extra space above and below a phone's entry
}  // namespace

// Goes over rows twice, paired phones first, keeping the given order inside each section: A
// (paired), B (not), C (paired) become title, A, C, title, B. The result is compared with the
// current entries to pick the mildest signal: none, a repaint or a reset.
void PhoneListModel::setRows(const std::vector<PhoneRow>& rows) {
    std::vector<Entry> entries;
    for (const bool paired : {true, false}) {
        bool titled = false;
        for (const auto& row : rows) {
            // Only whether the optional holds a value counts here, not the value itself.
            if (row.paired.has_value() != paired) continue;
            if (!titled) {
                entries.push_back({true, paired ? "Paired" : "Not paired", {}, {}, false});
                titled = true;
            }
            entries.push_back({false, qs(row.name), qs(row.id), qs(app::statusText(row)), app::connected(row)});
        }
    }
    if (entries == entries_) return;
    // Same entries in the same places: repaint them; otherwise start over.
    const bool sameShape = entries.size() == entries_.size() &&
                           std::equal(entries.begin(), entries.end(), entries_.begin(),
                                      [](const Entry& a, const Entry& b) { return a.section == b.section && a.id == b.id; });
    // Titles compare equal whatever their text, as their ids are empty. A lone phone moving from
    // "Paired" to "Not paired" thus keeps the shape (title, phone) and is only repainted.
    if (sameShape) {
        entries_ = std::move(entries);
        // The list has at least one row here, since two empty lists are equal and returned above.
        emit dataChanged(index(0), index(rowCount() - 1));
        return;
    }
    // A reset makes the view forget its current row and selection, which is why showRows calls
    // syncSelection afterwards.
    beginResetModel();
    entries_ = std::move(entries);
    endResetModel();
}

int PhoneListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

QVariant PhoneListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const Entry& e = entries_[static_cast<std::size_t>(index.row())];
    switch (role) {
        case Qt::DisplayRole: return e.title;
        case Qt::AccessibleTextRole: return e.section ? e.title : e.title + ", " + e.status;
        case RowIdRole: return e.id;
        case IsSectionRole: return e.section;
        case StatusRole: return e.status;
        case ConnectedRole: return e.connected;
        default: return {};
    }
}

// Titles get no flags, so clicks and arrow keys cannot select them. The row is used without a
// range check, so the index must belong to the current entries.
Qt::ItemFlags PhoneListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    if (entries_[static_cast<std::size_t>(index.row())].section) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

// Sections are skipped because their id is empty: an empty rowId must not land on a title.
QModelIndex PhoneListModel::indexOf(const QString& rowId) const {
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (!entries_[i].section && entries_[i].id == rowId) return index(static_cast<int>(i));
    return {};
}

// Draws everything itself without the base delegate, including the selection and hover
// backgrounds.
void PhoneSidebarRow::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QPalette& pal = opt.palette;
    // The painter is shared between rows, so this needs its restore on both ways out, the early
    // return for titles included.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (index.data(PhoneListModel::IsSectionRole).toBool()) {
        QFont f = opt.font;
        f.setWeight(QFont::DemiBold);
        f = captionFont(f);
        painter->setFont(f);
        painter->setPen(colors::secondary(pal));
        // Aligning to the bottom turns most of the 12 extra pixels from sizeHint into space above
        // the title, setting it apart from the section before.
        painter->drawText(opt.rect.adjusted(10, 0, -6, -2), Qt::AlignLeft | Qt::AlignBottom, opt.text);
        painter->restore();
        return;
    }
    const bool selected = opt.state & QStyle::State_Selected;
    if (selected) {
        const QColor fill = (opt.state & QStyle::State_Active) ? colors::accentFill(pal) : colors::faint(pal, 0.14);
        painter->setPen(Qt::NoPen);
        painter->setBrush(fill);
        painter->drawRoundedRect(QRectF(opt.rect).adjusted(4, 1, -4, -1), 5, 5);
    } else if (opt.state & QStyle::State_MouseOver) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(colors::faint(pal, 0.05));
        painter->drawRoundedRect(QRectF(opt.rect).adjusted(4, 1, -4, -1), 5, 5);
    }
    // The highlight text colour goes only with the accent fill; in an inactive window the
    // selection is faint and the text keeps its ordinary colours.
    const bool onAccent = selected && (opt.state & QStyle::State_Active);
    const QColor text = onAccent ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::WindowText);
    QColor quiet = onAccent ? pal.color(QPalette::HighlightedText) : colors::secondary(pal);
    const bool connected = index.data(PhoneListModel::ConnectedRole).toBool();
    const QRect r = opt.rect.adjusted(12, kPadding, -8, -kPadding);
    const QPixmap icon = glyphPixmap(connected ? Glyph::phone : Glyph::phoneSlash, kIconSize, connected ? text : quiet,
                                     painter->device()->devicePixelRatioF());
    painter->drawPixmap(r.left(), r.top() + (r.height() - kIconSize) / 2, icon);
    const int textLeft = r.left() + kIconSize + 8;
    const QFontMetrics nameMetrics(opt.font);
    const QFont statusFont = captionFont(opt.font);
    const QFontMetrics statusMetrics(statusFont);
    // Must match the sum in sizeHint. With a name line of 17 and a status line of 14 the block is
    // 32 and the row 32 + 4 + 8 = 44; r is then 40 high, so the text starts 4 below its top.
    const int block = nameMetrics.height() + 1 + statusMetrics.height();
    const int top = r.top() + (r.height() - block) / 2;
    const int width = r.right() - textLeft;
    painter->setFont(opt.font);
    painter->setPen(text);
    painter->drawText(QRect(textLeft, top, width, nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      nameMetrics.elidedText(opt.text, Qt::ElideRight, width));
    painter->setFont(statusFont);
    painter->setPen(quiet);
    const QString status = index.data(PhoneListModel::StatusRole).toString();
    painter->drawText(QRect(textLeft, top + nameMetrics.height() + 1, width, statusMetrics.height()),
                      Qt::AlignLeft | Qt::AlignVCenter, statusMetrics.elidedText(status, Qt::ElideRight, width));
    painter->restore();
}

// The width of 100 is nominal, as a vertical list view widens its rows to the viewport; only the
// height matters.
QSize PhoneSidebarRow::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QFontMetrics nameMetrics(option.font);
    if (index.data(PhoneListModel::IsSectionRole).toBool()) return {100, nameMetrics.height() + 12};
    const QFontMetrics statusMetrics(captionFont(option.font));
    const int lines = nameMetrics.height() + 1 + statusMetrics.height();
    return {100, std::max(kIconSize, lines) + 2 * kPadding + 8};
}

// The order in the body counts: the selection model exists only after setModel, and showRows comes
// last because it needs stack_ with both its pages.
PhoneList::PhoneList(AppModel& model, QWidget* parent)
    : QWidget(parent),
      model_(model),
      list_(new PhoneListModel(this)),
      view_(new QListView(this)),
      empty_(new EmptyState(Glyph::phoneSlash, "No phones yet",
                            QString::fromUtf8("Open Zorbits! on the phone, then connect it by USB or join the same Wi-Fi.\n\n"
                                              "A phone on USB appears once USB debugging is allowed on it; on Wi-Fi, once "
                                              "the app is open. Elsewhere: Phone \u203a Connect by Address\u2026 (Ctrl+L)."),
                            this)),
      usbNote_(new WrappingLabel(QString::fromUtf8("USB phones need adb, which isn\u2019t installed. Install it with "
                                                   "\u201csudo apt install adb\u201d (or set ZORBITS_ADB)."),
                                 400, this)) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    stack_ = new QStackedLayout;
    stack_->setContentsMargins(0, 0, 0, 0);
    outer->addLayout(stack_, 1);
    usbNote_->setFont(captionFont(font()));
    usbNote_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    usbNote_->setContentsMargins(12, 8, 12, 10);
    usbNote_->setAccessibleName(usbNote_->text());
    setTone(usbNote_, Tone::secondary);
    usbNote_->setVisible(model_.usbToolMissing());
    outer->addWidget(usbNote_);
    connect(&model_, &AppModel::usbToolMissingChanged, this, [this] { usbNote_->setVisible(model_.usbToolMissing()); });
    view_->setModel(list_);
    // The view does not take ownership of a delegate, so it is made the parent to have it deleted
    // along.
    view_->setItemDelegate(new PhoneSidebarRow(view_));
    view_->setSelectionMode(QAbstractItemView::SingleSelection);
    view_->setFrameShape(QFrame::NoFrame);
    // Hover tracking makes the view report State_MouseOver, which the delegate's hover background
    // depends on.
    view_->setMouseTracking(true);
    view_->setAttribute(Qt::WA_Hover);
    view_->setAccessibleName("Phones");
    view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The sidebar takes the window's colour rather than a white list's.
    view_->viewport()->setAutoFillBackground(false);
    view_->setAutoFillBackground(false);
    view_->setStyleSheet("QListView { background: transparent; }");
    stack_->addWidget(view_);
    stack_->addWidget(empty_);
    setAutoFillBackground(true);
    tint();
    connect(&model_, &AppModel::rowsChanged, this, &PhoneList::showRows);
    connect(&model_, &AppModel::selectedIdChanged, this, &PhoneList::syncSelection);
    connect(view_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
        // Losing the current row leaves the model's selected id alone, so syncSelection can pick
        // the phone again if it returns while that id is still selected.
        if (selecting_ || !current.isValid()) return;
        const QString id = current.data(PhoneListModel::RowIdRole).toString();
        if (id.isEmpty()) return;
        model_.setSelectedId(id.toStdString());
    });
    showRows();
}

// Starts from the parent's palette because this widget's own Window colour is already darkened
// after the first call. Reading that back would add up: a brightness of 240 would go to about 231,
// then 222.
void PhoneList::tint() {
    // A sidebar a shade apart from the window's content.
    const QPalette base = parentWidget() ? parentWidget()->palette() : QApplication::palette();
    QPalette pal = palette();
    const QColor window = base.color(QPalette::Window);
    // Dark windows get the larger factor since a ratio moves low values little: 40 becomes about
    // 38 with 104, about 36 with 112.
    pal.setColor(QPalette::Window, colors::isDark(base) ? window.darker(112) : window.darker(104));
    setPalette(pal);
}

// A new parent matters too, as the shade derives from its palette. tinting_ stops events raised by
// tint's own setPalette from starting it again.
void PhoneList::changeEvent(QEvent* event) {
    if ((event->type() == QEvent::ParentChange || event->type() == QEvent::ApplicationPaletteChange) && !tinting_) {
        tinting_ = true;
        tint();
        tinting_ = false;
    }
    QWidget::changeEvent(event);
}

void PhoneList::showRows() {
    selecting_ = true;
    list_->setRows(model_.rows());
    selecting_ = false;
    // The cast gives both branches a common type, as the two widget classes are unrelated pointers
    // otherwise.
    stack_->setCurrentWidget(model_.rows().empty() ? static_cast<QWidget*>(empty_) : view_);
    syncSelection();
}

// With no selected id, or one that is not in the list, the index is invalid and the view's
// selection is cleared.
void PhoneList::syncSelection() {
    const auto& selected = model_.selectedId();
    const QModelIndex index = selected ? list_->indexOf(qs(*selected)) : QModelIndex();
    // Being current and being selected are separate states in Qt, so both must match before the
    // update can be skipped.
    if (index == view_->currentIndex() && (!index.isValid() || view_->selectionModel()->isSelected(index))) return;
    selecting_ = true;
    if (index.isValid())
        view_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    else
        view_->selectionModel()->clear();
    selecting_ = false;
}

}  // namespace zorbits::desktop
