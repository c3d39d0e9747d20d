#pragma once

#include <QMessageBox>
#include <QString>

#include <optional>
#include <vector>

namespace tarnbox::ui {

// The program's message boxes; their text is always plain (it often holds what a service said). Tests answer the next
// one with setNextAnswer instead of a click: the box is then not shown at all, and its text is kept for the test to
// read.
class MessageBox
{
public:
    static QMessageBox::StandardButton warning(QWidget* parent, const QString& text,
                                               QMessageBox::StandardButtons buttons = QMessageBox::Ok);
    static QMessageBox::StandardButton information(QWidget* parent, const QString& text,
                                                   QMessageBox::StandardButtons buttons = QMessageBox::Ok);

    // A box with buttons of its own captions, e.g. {QMessageBox::Cancel, "Wait"}. Esc answers
    // escapeButton.
    struct Choice
    {
        QMessageBox::StandardButton button;
        QString caption;
    };
    static QMessageBox::StandardButton ask(QWidget* parent, const QString& title, const QString& text,
                                           const std::vector<Choice>& choices,
                                           QMessageBox::StandardButton defaultButton,
                                           QMessageBox::StandardButton escapeButton);

    // A box shown without waiting for it (the window behind it carries on); it deletes itself when
    // closed. Tests find it as a child of parent.
    static QMessageBox* open(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text);

    // NoButton takes back an answer no box has used.
    static void setNextAnswer(QMessageBox::StandardButton answer);
    // The text of the last box that setNextAnswer answered; answeredCount counts those boxes.
    static QString lastText();
    static int answeredCount();

private:
    static std::optional<QMessageBox::StandardButton> takeAnswer(const QString& text);
    static QMessageBox::StandardButton show(QMessageBox::Icon icon, QWidget* parent, const QString& title,
                                            const QString& text, QMessageBox::StandardButtons buttons);
};

} // namespace tarnbox::ui
