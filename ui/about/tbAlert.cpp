/*
 * Builds a see-through window with one line of large red text in the middle; everything happens in
 * the constructor.
 */
#include "tbAlert.h"

#include <QFont>
#include <QLabel>
#include <QPalette>
#include <QVBoxLayout>

namespace tarnbox::ui {

TfmAlert::TfmAlert(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("fmAlert"));
    setWindowTitle(QStringLiteral("tbAlert"));
    resize(815, 205);
    // About 0.59, and it applies to the whole window, text included.
    setWindowOpacity(150.0 / 255.0);

    auto* Label1 = new QLabel(QStringLiteral("You Have get the invite, Please check Your email Now!!"));
    Label1->setObjectName(QStringLiteral("Label1"));
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(27);
    font.setBold(true);
    Label1->setFont(font);
    // Starts from the label's own palette, so the text colour is the one thing that changes.
    QPalette palette = Label1->palette();
    palette.setColor(QPalette::WindowText, Qt::red);
    Label1->setPalette(palette);
    Label1->setFixedWidth(711);
    Label1->setWordWrap(true);
    Label1->setAlignment(Qt::AlignCenter);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Label1, 0, Qt::AlignCenter);
}

} // namespace tarnbox::ui
