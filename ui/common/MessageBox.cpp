/*
 * Shows warnings, information and questions, and lets a preset answer stand in for the user. The
 * blocking calls go through show or ask, which try takeAnswer before building a box; open doesn't
 * block and ignores the preset. The preset, the last text and the count are shared by all callers.
 */
#include "MessageBox.h"

#include <QPushButton>

namespace tarnbox::ui {

namespace {

// GUI thread only, like the boxes themselves.
std::optional<QMessageBox::StandardButton> nextAnswer;
// These two change only when a preset answer is used, not when a real box is shown.
QString lastAnsweredText;
int answered = 0;

} // namespace

QMessageBox::StandardButton MessageBox::warning(QWidget* parent, const QString& text,
                                                QMessageBox::StandardButtons buttons)
{
    return show(QMessageBox::Warning, parent, QStringLiteral("Warning"), text, buttons);
}

QMessageBox::StandardButton MessageBox::information(QWidget* parent, const QString& text,
                                                    QMessageBox::StandardButtons buttons)
{
    return show(QMessageBox::Information, parent, QStringLiteral("Information"), text, buttons);
}

QMessageBox* MessageBox::open(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text)
{
    auto* box = new QMessageBox(icon, title, text, QMessageBox::Ok, parent);
    box->setTextFormat(Qt::PlainText);
    // The box deletes itself once closed, so a caller must not use the returned pointer after
    // that.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    return box;
}

void MessageBox::setNextAnswer(QMessageBox::StandardButton answer)
{
    // NoButton withdraws a pending answer instead of becoming one.
    if (answer == QMessageBox::NoButton)
        nextAnswer.reset();
    else
        nextAnswer = answer;
}

QString MessageBox::lastText()
{
    return lastAnsweredText;
}

int MessageBox::answeredCount()
{
    return answered;
}

std::optional<QMessageBox::StandardButton> MessageBox::takeAnswer(const QString& text)
{
    if (!nextAnswer)
        return std::nullopt;
    const QMessageBox::StandardButton answer = *nextAnswer;
    // An answer serves one box; the next one is shown unless a new answer is set.
    nextAnswer.reset();
    lastAnsweredText = text;
    ++answered;
    return answer;
}

QMessageBox::StandardButton MessageBox::show(QMessageBox::Icon icon, QWidget* parent, const QString& title,
                                             const QString& text, QMessageBox::StandardButtons buttons)
{
    if (const auto answer = takeAnswer(text))
        return *answer;
    QMessageBox box(icon, title, text, buttons, parent);
    // Keeps Qt from reading markup in the text, which is shown literally.
    box.setTextFormat(Qt::PlainText);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

QMessageBox::StandardButton MessageBox::ask(QWidget* parent, const QString& title, const QString& text,
                                            const std::vector<Choice>& choices,
                                            QMessageBox::StandardButton defaultButton,
                                            QMessageBox::StandardButton escapeButton)
{
    if (const auto answer = takeAnswer(text))
        return *answer;
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
    box.setTextFormat(Qt::PlainText);
    // Standard buttons with their captions replaced, so that exec still returns a StandardButton
    // value the caller can compare.
    for (const Choice& choice : choices)
        box.addButton(choice.button)->setText(choice.caption);
    // Both are looked up among the buttons already added, so they have to follow the loop and name
    // one of the choices.
    box.setDefaultButton(defaultButton);
    box.setEscapeButton(escapeButton);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

} // namespace tarnbox::ui
