/*
 * Draws a thread's labels as chips in front of its subject. paint() lets the style draw the cell
 * without its text, has LayOutChips() place the chips in the text area, then writes the subject in
 * the space they leave. Measuring and drawing share one chip font, so a text fits the rectangle
 * laid out for it.
 */
#include "LabelChips.h"

#include "ThreadListModel.h"

#include <QApplication>
#include <QPainter>

namespace tarnbox::ui {

namespace {

constexpr int kChipPadding = 3; // each side of a chip's text
constexpr int kChipGap = 3;
constexpr int kChipMaxText = 90; // a long label name ends in "…" rather than push the subject out

// Handles both ways a QFont can be sized: pixelSize() is -1 for a font set in points. 13 px
// becomes 11 and 9 pt becomes 7.5; the floors of 8 px and 6 pt keep small fonts readable.
QFont ChipFont(const QFont& cellFont)
{
    QFont font = cellFont;
    font.setBold(false); // an unread row's subject is bold; its labels need not shout
    if (font.pixelSize() > 0)
        font.setPixelSize(std::max(8, font.pixelSize() - 2));
    else
        font.setPointSizeF(std::max(6.0, font.pointSizeF() - 1.5));
    return font;
}

} // namespace

std::vector<Chip> LayOutChips(const QFontMetrics& metrics, const QStringList& labels, const QRect& cell)
{
    std::vector<Chip> chips;
    // For a cell with left 0 and width 300 the limit is 299 - 100 = 199. Labels 40 px wide make 46
    // px chips at x 1, 50, 99 and 148; a fifth at 197 would end at 243 and is dropped.
    const int limit = cell.right() - cell.width() / 3;
    int x = cell.left() + 1;
    // Inside the fixed row height whatever the characters: the chip takes the cell's height less a margin.
    const int top = cell.top() + 2;
    const int height = std::max(1, cell.height() - 4);
    for (const QString& label : labels) {
        const QString text = metrics.elidedText(label, Qt::ElideRight, kChipMaxText);
        const int width = metrics.horizontalAdvance(text) + 2 * kChipPadding;
        // Stops at the first chip that does not fit, even if a later one would, so the chips are
        // the first labels in their order.
        if (x + width > limit)
            break;
        chips.push_back(Chip{QRect(x, top, width, height), text});
        x += width + kChipGap;
    }
    return chips;
}

void LabelChipDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QStringList labels = index.data(ThreadListModel::LabelsRole).toStringList();
    if (labels.isEmpty()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QString subject = opt.text;
    // With the text emptied the style paints all but the subject, which is drawn below, beside the
    // chips.
    opt.text.clear();
    const QWidget* widget = opt.widget;
    QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget); // background and selection
    QRect area = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget);
    // A style may give no text rectangle for an item without text; the whole cell serves then.
    if (area.isEmpty())
        area = opt.rect;

    painter->save();
    painter->setClipRect(opt.rect);
    const QFont chipFont = ChipFont(opt.font);
    painter->setFont(chipFont);
    const std::vector<Chip> chips = LayOutChips(QFontMetrics(chipFont), labels, area);
    for (const Chip& chip : chips) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(kChipBackground);
        painter->drawRoundedRect(chip.rect, 3, 3);
        painter->setPen(kChipText);
        painter->drawText(chip.rect, Qt::AlignCenter | Qt::TextSingleLine, chip.text);
    }
    // The subject starts where the next chip would have; setLeft() keeps the right edge, so the
    // area narrows.
    if (!chips.empty())
        area.setLeft(chips.back().rect.right() + 1 + kChipGap);
    painter->setFont(opt.font);
    const bool selected = (opt.state & QStyle::State_Selected) != 0;
    // Disabled wins over active, so the subject takes the colour the palette gives that state,
    // selected or not.
    const QPalette::ColorGroup group = (opt.state & QStyle::State_Enabled) == 0  ? QPalette::Disabled
                                       : (opt.state & QStyle::State_Active) != 0 ? QPalette::Active
                                                                                 : QPalette::Inactive;
    painter->setPen(opt.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
    const QFontMetrics metrics(opt.font);
    painter->drawText(area, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      metrics.elidedText(subject, Qt::ElideRight, area.width()));
    painter->restore();
}

} // namespace tarnbox::ui
