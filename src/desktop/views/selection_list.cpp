/*
 * Holds all items in one vector and the visible ones as indices into it, so filtering replaces
 * only the index list while ticks stay tied to ids. Ticking a box changes nothing here by itself:
 * setData emits toggled, and the tick appears once the new ids arrive through setChosen. The row
 * delegate leaves checkbox, icon and name to the standard painter and adds the song count.
 */
#include "desktop/views/selection_list.h"

#include "desktop/views/icons.h"
#include "zorbits/app/plural.h"
#include "zorbits/core/text.h"

#include <QApplication>
#include <QPainter>

namespace zorbits::desktop {

// The filter survives new items. query_ is emptied to match the unfiltered shown_, otherwise
// setFilter would see the same query and return without applying it.
void SelectionList::setItems(std::vector<Item> items) {
    beginResetModel();
    items_ = std::move(items);
    shown_.clear();
    const QString query = query_;
    query_.clear();
    for (std::uint32_t i = 0; i < items_.size(); ++i) shown_.push_back(i);
    endResetModel();
    setFilter(query);
}

void SelectionList::setFilter(const QString& text) {
    const QString query = text.trimmed();
    if (query == query_) return;
    std::vector<std::uint32_t> shown;
    if (query.isEmpty()) {
        shown.resize(items_.size());
        for (std::uint32_t i = 0; i < items_.size(); ++i) shown[i] = i;
    } else {
        // Every item is asked again at each keystroke: localized containment does not
        // narrow as a query grows ("stras" misses "Straße", "strass" finds it).
        LocalizedSearch search(query.toStdString());
        const auto test = [&](std::uint32_t i) {
            const QString& name = items_[i].name;
            // Views the name's UTF-16 data in place, which spares a conversion per item and
            // keystroke.
            return search.matches(std::u16string_view(reinterpret_cast<const char16_t*>(name.utf16()),
                                                      static_cast<std::size_t>(name.size())));
        };
        for (std::uint32_t i = 0; i < items_.size(); ++i)
            if (test(i)) shown.push_back(i);
    }
    // Stored before the comparison below, so query() is current even when the same rows match and
    // the view needs no reset.
    query_ = query;
    if (shown == shown_) return;
    beginResetModel();
    shown_ = std::move(shown);
    endResetModel();
}

void SelectionList::setChosen(const std::vector<std::string>& ids) {
    std::unordered_set<std::string> chosen(ids.begin(), ids.end());
    if (chosen == chosen_) return;
    // Repaint only the rows whose tick changed (one, when the user ticked a box).
    int first = -1, last = -1;
    // Finds the span from the first to the last changed row: changes in rows 2 and 5 repaint 2 to
    // 5. Hidden items need no signal.
    for (std::size_t row = 0; row < shown_.size(); ++row) {
        const std::string& id = items_[shown_[row]].id;
        if ((chosen_.count(id) > 0) != (chosen.count(id) > 0)) {
            if (first < 0) first = static_cast<int>(row);
            last = static_cast<int>(row);
        }
    }
    chosen_ = std::move(chosen);
    // While the entire library is chosen, boxes are ticked whatever chosen_ holds, so there is
    // nothing to repaint.
    if (first >= 0 && !entire_) emit dataChanged(index(first), index(last), {Qt::CheckStateRole});
}

void SelectionList::setEntireLibrary(bool entire) {
    if (entire == entire_) return;
    entire_ = entire;
    // No role is named because flags change along with the ticks. An empty list is skipped, as its
    // last row would be -1.
    if (!shown_.empty()) emit dataChanged(index(0), index(rowCount() - 1));
}

int SelectionList::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(shown_.size());
}

namespace {

QString songCount(std::int64_t songs) { return QString::fromStdString(zorbits::app::counted(songs, "song")); }

}  // namespace

QVariant SelectionList::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const Item& item = items_[shown_[static_cast<std::size_t>(index.row())]];
    switch (role) {
        case Qt::DisplayRole: return item.name;
        case Qt::AccessibleTextRole: return item.name + ", " + songCount(item.songs);
        case Qt::CheckStateRole: return chosen(item) ? Qt::Checked : Qt::Unchecked;
        case Qt::DecorationRole: return item.icon.isNull() ? QVariant() : QVariant(item.icon);
        case IdRole: return QString::fromStdString(item.id);
        case CountTextRole: return songCount(item.songs);
        default: return {};
    }
}

// Passes on the user's wish instead of storing it. It returns true once toggled is emitted, though
// data keeps giving the old state until setChosen is called. With the entire library chosen, edits
// are refused.
bool SelectionList::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::CheckStateRole || !index.isValid() || entire_) return false;
    const Item& item = items_[shown_[static_cast<std::size_t>(index.row())]];
    const bool on = value.toInt() == Qt::Checked;
    if (on == chosen(item)) return false;
    emit toggled(item.id, on);
    return true;
}

Qt::ItemFlags SelectionList::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    // Without the enabled flag the rows show their ticks but cannot be changed.
    if (entire_) return Qt::ItemNeverHasChildren;
    return Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

void SelectionRow::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // The standard row (checkbox, icon, name) with room kept at the right for the count.
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QString count = index.data(SelectionList::CountTextRole).toString();
    const QFontMetrics fm(opt.font);
    // Of the 12 extra pixels, 8 are the margin to the right of the count and 4 part it from the
    // name. A count 50 wide takes 62 from the name's rectangle.
    const int countWidth = fm.horizontalAdvance(count) + 12;
    QStyleOptionViewItem left = opt;
    left.rect.setRight(opt.rect.right() - countWidth);
    // The row's background spans the whole width; the standard painter covers the rest.
    QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewRow, &opt, painter, opt.widget);
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, opt.widget);
    // The background is already drawn at full width, so the narrower copy drops what would make
    // the base class paint a second one ending before the count.
    left.state &= ~QStyle::State_Selected;
    left.backgroundBrush = Qt::NoBrush;
    left.features &= ~QStyleOptionViewItem::Alternate;
    QStyledItemDelegate::paint(painter, left, index);
    painter->save();
    const bool selected = opt.state & QStyle::State_Selected;
    painter->setPen(selected ? opt.palette.color(QPalette::HighlightedText) : colors::secondary(opt.palette));
    painter->setFont(opt.font);
    painter->drawText(opt.rect.adjusted(0, 0, -8, 0), Qt::AlignRight | Qt::AlignVCenter, count);
    painter->restore();
}

}  // namespace zorbits::desktop

namespace zorbits::desktop {
QSize SelectionRow::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // Adds 6 to the standard height but keeps at least 8 above the font's: for a font height of
    // 17, a standard 17 gives max(23, 25) = 25.
    size.setHeight(std::max(size.height() + 6, QFontMetrics(option.font).height() + 8));
    return size;
}
}  // namespace zorbits::desktop
