/*
 * Turns the keys of the search field into signals and gives the window two shortcuts that lead
 * back to it. The field runs no search itself: whoever is connected acts on the signals.
 */
#include "SearchField.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QTextEdit>

namespace tarnbox::ui {

namespace {

// Whether the focus is in a field the user types into (where "/" is a character).
bool TypingSomewhere()
{
    QWidget* focus = QApplication::focusWidget();
    if (focus == nullptr)
        return false;
    // A line edit counts even when it is read-only; the two multi-line editors below count only
    // while they can be edited.
    if (qobject_cast<QLineEdit*>(focus))
        return true;
    if (const auto* edit = qobject_cast<QTextEdit*>(focus))
        return !edit->isReadOnly();
    if (const auto* edit = qobject_cast<QPlainTextEdit*>(focus))
        return !edit->isReadOnly();
    return false;
}

} // namespace

SearchField::SearchField(QWidget* window, QWidget* parent) : QLineEdit(parent)
{
    setObjectName(QStringLiteral("SearchField"));
    setPlaceholderText(QStringLiteral("Search mail"));
    setAccessibleName(QStringLiteral("Search mail"));
    setClearButtonEnabled(true);
    auto focusHere = [this] {
        setFocus(Qt::ShortcutFocusReason);
        selectAll();
    };
    // The window owns the shortcuts, so they work wherever the focus is inside it; with this as
    // context, the connections end with the field.
    auto* ctrlK = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_K), window);
    ctrlK->setContext(Qt::WindowShortcut);
    connect(ctrlK, &QShortcut::activated, this, focusHere);
    auto* slash = new QShortcut(QKeySequence(Qt::Key_Slash), window);
    slash->setContext(Qt::WindowShortcut);
    // focusHere is captured by copy because the local lambda is gone once the constructor returns.
    connect(slash, &QShortcut::activated, this, [focusHere] {
        if (!TypingSomewhere())
            focusHere();
    });
}

void SearchField::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // A blank query sends nothing, yet the key is still consumed. "  ann " is sent as "ann".
        if (!text().trimmed().isEmpty())
            emit searchRequested(text().trimmed());
        event->accept();
        return;
    case Qt::Key_Escape:
        // Emptied before the signal, so a receiver that reads the field finds no text.
        clear();
        emit cleared();
        event->accept();
        return;
    case Qt::Key_Down:
        emit downRequested();
        event->accept();
        return;
    default:
        QLineEdit::keyPressEvent(event);
    }
}

} // namespace tarnbox::ui
