/*
 * Draws a label's text shortened with an ellipsis at the right: the minimum width of zero lets a
 * layout squeeze the label, and shownText and paintEvent share one text area, so the reported text
 * is the drawn one.
 */
#include "ElidedLabel.h"

#include <QPainter>
#include <QStyle>

namespace tarnbox::ui {

QSize ElidedLabel::minimumSizeHint() const
{
    return {0, QLabel::minimumSizeHint().height()};
}

namespace {

QRect TextArea(const QLabel& label)
{
    const int m = label.margin();
    return label.contentsRect().adjusted(m, m, -m, -m);
}

} // namespace

QString ElidedLabel::shownText() const
{
    return fontMetrics().elidedText(text(), Qt::ElideRight, TextArea(*this).width());
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    style()->drawItemText(&painter, TextArea(*this), QStyle::visualAlignment(layoutDirection(), alignment()), palette(),
                          isEnabled(), shownText(), foregroundRole());
}

} // namespace tarnbox::ui
