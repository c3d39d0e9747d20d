#include "ListViews.h"

#include <QHeaderView>
#include <QPainter>
#include <QStyleOptionFocusRect>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <QTreeWidget>

namespace tarnbox::ui {

namespace {

// The three picture columns are 20 pixels wide: their text would only show as a clipped stub
// beside the picture, so they draw the picture alone.
class PictureOnlyDelegate : public FixedRowDelegate
{
public:
    using FixedRowDelegate::FixedRowDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        option->text.clear();
        option->features &= ~QStyleOptionViewItem::HasDisplay;
    }
};

// Qt makes the first row current when a list without one gets the keyboard focus (a Tab, a menu
// or dialog closing, the window coming back). Here a current row opens its thread, and opening
// marks it read: the row stays for the user to choose.
class ChosenRowView final : public QTreeView
{
protected:
    void focusInEvent(QFocusEvent* event) override
    {
        if (currentIndex().isValid()) {
            QTreeView::focusInEvent(event);
            return;
        }
        QAbstractScrollArea::focusInEvent(event);
        setAttribute(Qt::WA_InputMethodEnabled, false);
        viewport()->update();
    }
    void focusOutEvent(QFocusEvent* event) override
    {
        QTreeView::focusOutEvent(event);
        viewport()->update();
    }
    // With no current row the focus would show nowhere: the first row, where Down starts, is framed.
    void paintEvent(QPaintEvent* event) override
    {
        QTreeView::paintEvent(event);
        if (!hasFocus() || currentIndex().isValid() || model() == nullptr || model()->rowCount(rootIndex()) == 0)
            return;
        QStyleOptionFocusRect frame;
        frame.initFrom(this);
        frame.state |= QStyle::State_KeyboardFocusChange; // styles that wait for a key would hide it
        frame.rect = visualRect(model()->index(0, 0, rootIndex()));
        frame.rect.setLeft(0);
        frame.rect.setRight(viewport()->width() - 1);
        frame.backgroundColor = palette().color(QPalette::Base);
        QPainter painter(viewport());
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &frame, &painter, this);
    }
};

} // namespace

int ListRowHeight(const QWidget* view)
{
    constexpr int kDesignedRow = 17; // at 96 dots per inch
    const int scaled = (kDesignedRow * view->logicalDpiY() + 48) / 96;
    return std::max(scaled, view->fontMetrics().height() + 2);
}

QSize FixedRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    const QWidget* view = option.widget != nullptr ? option.widget : qobject_cast<const QWidget*>(parent());
    if (view != nullptr)
        size.setHeight(ListRowHeight(view));
    return size;
}

QTreeView* MakeList(const char* name, const QString& accessibleName)
{
    auto* view = new ChosenRowView;
    view->setObjectName(QLatin1String(name));
    view->setAccessibleName(accessibleName);
    view->setRootIsDecorated(false);
    view->setIndentation(0);
    view->setUniformRowHeights(true);
    view->setItemsExpandable(false);
    view->setSortingEnabled(false);
    view->setAllColumnsShowFocus(true);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setTextElideMode(Qt::ElideRight); // the picture columns draw no text to elide
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    view->setIconSize(QSize(16, 16));
    view->setItemDelegate(new FixedRowDelegate(view));
    auto* pictures = new PictureOnlyDelegate(view);
    for (int column = 0; column < 3; ++column)
        view->setItemDelegateForColumn(column, pictures);
    return view;
}

void SetColumns(QTreeView* view, const std::vector<int>& widths, int stretch)
{
    QHeaderView* header = view->header();
    header->setSectionsMovable(true);
    header->setStretchLastSection(false);
    header->setHighlightSections(true);
    header->setSectionsClickable(false); // no sorting: rows stay in page order
    header->setMinimumSectionSize(16);
    for (int i = 0; i < static_cast<int>(widths.size()); ++i)
        header->resizeSection(i, widths[static_cast<std::size_t>(i)]);
    header->setSectionResizeMode(stretch, QHeaderView::Stretch);
}

QTreeWidget* MakeFolderTree()
{
    auto* tree = new QTreeWidget;
    tree->setObjectName(QStringLiteral("Explorer"));
    tree->setAccessibleName(QStringLiteral("Folders"));
    tree->setHeaderLabel(QStringLiteral("Folders")); // hidden, but screen readers name the column
    tree->setHeaderHidden(true);
    tree->setIndentation(19);
    tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree->setContextMenuPolicy(Qt::CustomContextMenu);
    return tree;
}

} // namespace tarnbox::ui
