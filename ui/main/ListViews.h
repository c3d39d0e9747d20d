#pragma once

#include <QString>
#include <QStyledItemDelegate>

#include <vector>

class QTreeView;
class QTreeWidget;

namespace tarnbox::ui {

// The lists' row height: 17 pixels scaled for the screen, or the font's line when that is taller. The
// same for every row, whatever its characters: an emoji or a CJK fallback font never makes one taller.
int ListRowHeight(const QWidget* view);

// A cell whose height is the list's row height.
class FixedRowDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// A thread or message list as the main window shows it: whole rows, no sorting, movable columns,
// the three picture columns drawing their picture alone, and no row made current by the focus.
QTreeView* MakeList(const char* name, const QString& accessibleName);
// The folder tree as the main window shows it: no header (but a named column), no editing, a menu
// of its own.
QTreeWidget* MakeFolderTree();
// Once its model is set: the columns' widths, one of them taking the extra width.
void SetColumns(QTreeView* view, const std::vector<int>& widths, int stretch);

} // namespace tarnbox::ui
