#pragma once

#include <QString>

#include <vector>

class QTreeView;

namespace tarnbox::ui {

// A thread or message list as the main window shows it: whole rows, no sorting, movable columns,
// the three picture columns drawing their picture alone, and no row made current by the focus.
QTreeView* MakeList(const char* name, const QString& accessibleName);
// Once its model is set: the columns' widths, one of them taking the extra width.
void SetColumns(QTreeView* view, const std::vector<int>& widths, int stretch);

} // namespace tarnbox::ui
