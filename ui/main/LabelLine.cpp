#include "LabelLine.h"

#include <QStringList>
#include <QVBoxLayout>

namespace tarnbox::ui {

LabelLine::LabelLine()
{
    setObjectName(QStringLiteral("ConversationLabels"));
    setAccessibleName(QStringLiteral("Labels of the conversation"));
    setTextFormat(Qt::PlainText); // label names are the user's text, never markup
    setContentsMargins(4, 2, 4, 2);
    hide();
}

void LabelLine::showLabels(const std::vector<std::string>& labels)
{
    QStringList names;
    for (const std::string& label : labels)
        names.push_back(QString::fromStdString(label));
    setText(QStringLiteral("Labels: ") + names.join(QStringLiteral(", ")));
    setVisible(!names.isEmpty());
}

QWidget* LabelLine::over(QWidget* body)
{
    auto* pane = new QWidget;
    pane->setObjectName(QStringLiteral("BodyPane"));
    auto* layout = new QVBoxLayout(pane);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(this);
    layout->addWidget(body, 1);
    return pane;
}

} // namespace tarnbox::ui
