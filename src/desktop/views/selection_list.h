// SelectionList: one of the Music tab's two checkbox lists (artists, or playlists) as a
// list model for a QListView: the items in the library's order, the ones whose name
// contains the filter (ICU containment ignoring case and diacritics), each ticked when
// the entire library is chosen or its id is among the chosen ones. Ticking reports the
// id; the owner edits the selection and hands the chosen ids back. Sized for thousands of
// items: a keystroke searches every name once with one reused searcher, and ticking
// repaints one row. GUI thread.
#pragma once

#include <QAbstractListModel>
#include <QIcon>
#include <QString>
#include <QStyledItemDelegate>

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

namespace zorbits::desktop {

class SelectionList : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { IdRole = Qt::UserRole + 1, CountTextRole };
    struct Item {
        std::string id;
        QString name;
        std::int64_t songs = 0;
        QIcon icon;  // shown before the name when set
    };
    using QAbstractListModel::QAbstractListModel;

    void setItems(std::vector<Item> items);
    std::size_t itemCount() const { return items_.size(); }
    // The query with white space trimmed; an empty one shows every item.
    void setFilter(const QString& text);
    const QString& query() const { return query_; }
    void setChosen(const std::vector<std::string>& ids);
    void setEntireLibrary(bool entire);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

signals:
    // The user ticked (true) or unticked (false) the item with this id.
    void toggled(const std::string& id, bool on);

private:
    bool chosen(const Item& item) const { return entire_ || chosen_.count(item.id) > 0; }
    std::vector<Item> items_;
    std::vector<std::uint32_t> shown_;  // indices into items_, in order
    QString query_;
    std::unordered_set<std::string> chosen_;
    bool entire_ = false;
};

// A row of the list: the checkbox, the icon, the name, and "N songs" at the right in the
// secondary colour.
class SelectionRow : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace zorbits::desktop
