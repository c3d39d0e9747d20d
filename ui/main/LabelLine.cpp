/*
 * Keeps a one-line list of labels in step with the open conversation. Signals from the list, the
 * reader and the thread commands end in showLabels(), which writes the names or hides the line;
 * those that carry a thread id pass through showFor() first. follow() has to run before again() or
 * showFor(), which use the pointers it stores.
 */
#include "LabelLine.h"

#include "ReaderController.h"
#include "ThreadCommands.h"
#include "ThreadListController.h"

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

// Adding both widgets to the layout makes the pane their parent. The pane itself has none yet, so
// the caller must place it; the body's stretch of 1 gives it the spare height.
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

void LabelLine::follow(ThreadListController& list, ReaderController& reader)
{
    list_ = &list;
    reader_ = &reader;
    connect(&list, &ThreadListController::threadChosen, this,
            [this](const protocol::ThreadRow& row) { showLabels(row.Labels); });
    connect(&list, &ThreadListController::conversationCleared, this, &QLabel::hide);
    connect(&reader, &ReaderController::labelsRead, this, &LabelLine::showFor);
    connect(&list.commands(), &ThreadCommands::labelsChanged, this, &LabelLine::showFor);
}

// Labels known to the commands go before those of the focused row, which counts only if it is the
// open thread. With neither, the line stays as it is.
void LabelLine::again()
{
    const std::string& open = reader_->currentThreadId();
    if (const std::vector<std::string>* known = list_->commands().labelsOf(open))
        showFor(open, *known);
    else if (const protocol::ThreadRow* row = list_->focusedRow(); row && row->ThreadId == open)
        showFor(open, row->Labels);
}

void LabelLine::showFor(const std::string& threadId, const std::vector<std::string>& labels)
{
    // An answer for a thread that is no longer open must not overwrite the labels of the one that
    // is.
    if (threadId == reader_->currentThreadId())
        showLabels(labels);
}

} // namespace tarnbox::ui
