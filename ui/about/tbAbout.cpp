/*
 * Builds the About window in code and closes it from the button or the Esc key. The constructor
 * creates the labels and the button and lays them out; SetVersion later rewrites the one label
 * kept as a member, so until it is called the title line ends after "Ver ".
 */
#include "tbAbout.h"

#include <QFont>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarnbox::ui {

TfmAbout::TfmAbout(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("fmAbout"));
    setWindowTitle(QStringLiteral("About"));
    resize(363, 203);

    // Made without a parent: adding it to the layout below makes the window its owner, as with the
    // other widgets here.
    Label1 = new QLabel(QStringLiteral("Tarnbox Ver "));
    Label1->setObjectName(QStringLiteral("Label1"));
    QFont title(QStringLiteral("MS Sans Serif"));
    title.setPixelSize(19);
    Label1->setFont(title);
    auto* Label2 = new QLabel(QStringLiteral("Written by the Tarnbox team."));
    Label2->setObjectName(QStringLiteral("Label2"));
    auto* Label3 = new QLabel(QStringLiteral("Questions and bug reports: the Tarnbox project's issue tracker."));
    Label3->setObjectName(QStringLiteral("Label3"));
    Label3->setWordWrap(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(12);
    layout->addWidget(Label1);
    layout->addSpacing(8);
    layout->addWidget(Label2);
    layout->addWidget(Label3);
    layout->addStretch(1);

    // A way out for the mouse too; Esc still closes the window.
    auto* btnClose = new QPushButton(QStringLiteral("Close"));
    btnClose->setObjectName(QStringLiteral("btnClose"));
    connect(btnClose, &QPushButton::clicked, this, &QWidget::close);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnClose);
    layout->addLayout(buttons);
}

void TfmAbout::SetVersion(const QString& version)
{
    // Sets the whole text anew, so a second call replaces the version instead of appending to it.
    Label1->setText(QStringLiteral("Tarnbox Ver ") + version);
}

// Keys the controls leave alone come up to the window, wherever the focus is.
void TfmAbout::keyPressEvent(QKeyEvent* event)
{
    // Other keys go to the base class, which leaves them unaccepted.
    if (event->key() == Qt::Key_Escape)
        close();
    else
        QWidget::keyPressEvent(event);
}

} // namespace tarnbox::ui
