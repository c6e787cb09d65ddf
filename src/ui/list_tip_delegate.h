#pragma once
// TListTipDelegate: the item delegate of a list whose entries can be wider
// than their column. Over an entry that the column (or the visible part of
// the list) cuts off, the tooltip shows the entry's whole text; over an
// entry shown whole it adds nothing, so the list's own tooltip still shows.
//
// User-interface thread only; owned by its Qt parent (the list).

#include <QStyledItemDelegate>

namespace clipvane {

class TListTipDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // Whether the text of `index` is wider than the room `option.rect` leaves it.
    bool IsCutOff(const QStyleOptionViewItem& option, const QModelIndex& index) const;
};

} // namespace clipvane
