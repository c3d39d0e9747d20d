#pragma once
// A one-line label that ends a text too long for it with "…" rather than cutting it off, and
// never asks for the width of its whole text. text() stays the whole text.
#include <QLabel>

namespace tarnbox::ui {

class ElidedLabel : public QLabel
{
    Q_OBJECT
public:
    using QLabel::QLabel;
    QSize minimumSizeHint() const override;
    QString shownText() const; // what fits of text(), as painted

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace tarnbox::ui
