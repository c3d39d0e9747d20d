#pragma once

#include "ui/main/ListViews.h"
#include <QColor>
#include <QRect>
#include <QStringList>

#include <vector>

class QFontMetrics;

namespace tarnbox::ui {

// The chips' own colours, the same on every theme (as the 2004 pages drew them).
inline const QColor kChipBackground{0xdd, 0xe6, 0xf4};
inline const QColor kChipText{0x22, 0x33, 0x55};

// Where each label's chip goes in a cell, left to right, and the chip's text (a long name elided). Chips
// stop before they would leave the subject less than a third of the cell.
struct Chip
{
    QRect rect;
    QString text;
};
std::vector<Chip> LayOutChips(const QFontMetrics& metrics, const QStringList& labels, const QRect& cell);

// The Subject cell of the thread list: the thread's labels as small chips before the subject, the subject
// elided in what is left. Without labels it draws as any cell.
class LabelChipDelegate : public FixedRowDelegate
{
public:
    using FixedRowDelegate::FixedRowDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

} // namespace tarnbox::ui
