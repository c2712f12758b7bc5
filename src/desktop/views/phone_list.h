// The main window's sidebar: the model's rows in a "Paired" and a "Not paired" section
// (each shown only when it has rows), one PhoneSidebarRow per phone, single selection
// bound to AppModel::selectedId, and the "No phones yet" panel when there are no rows.
// GUI thread.
#pragma once

#include "desktop/model/app_model.h"

#include <QAbstractListModel>
#include <QStyledItemDelegate>
#include <QWidget>

#include <vector>

class QLabel;
class QListView;
class QStackedLayout;

namespace zorbits::desktop {

class EmptyState;

// The list's entries: section titles and phone rows, in display order.
class PhoneListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        RowIdRole = Qt::UserRole + 1,
        IsSectionRole,
        StatusRole,
        ConnectedRole,
    };
    using QAbstractListModel::QAbstractListModel;

    void setRows(const std::vector<PhoneRow>& rows);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // The entry showing this row id, or an invalid index.
    QModelIndex indexOf(const QString& rowId) const;

private:
    struct Entry {
        bool section = false;
        QString title;  // the section's title, or the phone's name
        QString id;
        QString status;
        bool connected = false;
        bool operator==(const Entry&) const = default;
    };
    std::vector<Entry> entries_;
};

// Draws one entry: a section title, or a phone's icon (dimmed when not connected), its
// name and its status line.
class PhoneSidebarRow : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

class PhoneList : public QWidget {
    Q_OBJECT
public:
    explicit PhoneList(AppModel& model, QWidget* parent = nullptr);

    QListView* view() const { return view_; }
    PhoneListModel* listModel() const { return list_; }
    EmptyState* emptyState() const { return empty_; }
    // Under the list, shown while the model finds no adb: USB needs it, and how to get it.
    QLabel* usbToolNote() const { return usbNote_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void tint();
    void showRows();
    void syncSelection();
    AppModel& model_;
    PhoneListModel* list_;
    QListView* view_;
    EmptyState* empty_;
    QStackedLayout* stack_;
    QLabel* usbNote_;
    bool selecting_ = false;
    bool tinting_ = false;
};

}  // namespace zorbits::desktop
