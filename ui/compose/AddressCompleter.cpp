/*
 * Turns typing in a recipient field into a ranked popup and writes the accepted offer back into
 * the text. Each edit runs update(), which cuts out the entry at the cursor, ranks the book's
 * candidates against it and fills offers_. A click reaches take() through the completer's
 * activated signal, while Tab and Enter reach it through the event filter. Both update() and
 * take() find the entry with entryAround(), so they agree on what is replaced.
 */
#include "AddressCompleter.h"

#include "AddressBook.h"
#include "AddressRanking.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QDateTime>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStringListModel>

namespace tarnbox::ui {

AddressCompleter::AddressCompleter(QLineEdit* edit, AddressBook& book)
    : QObject(edit), edit_(edit), book_(book), completer_(new QCompleter(this)), offers_(new QStringListModel(this))
{
    completer_->setModel(offers_);
    // RankOffers has already matched and ordered the offers; the completer's own prefix filter
    // would drop those that match in the middle.
    completer_->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
    completer_->setCaseSensitivity(Qt::CaseInsensitive);
    completer_->setWidget(edit);
    completer_->popup()->setObjectName(edit->objectName() + QStringLiteral("Offers"));
    completer_->popup()->installEventFilter(this);
    // textEdited is emitted for the user's typing but not for setText(), so the text written by
    // take() does not open the popup again.
    connect(edit, &QLineEdit::textEdited, this, &AddressCompleter::update);
    connect(completer_, qOverload<const QString&>(&QCompleter::activated), this, &AddressCompleter::take);
}

std::pair<int, int> AddressCompleter::entryAround(const QString& text, int cursor) const
{
    int start = cursor;
    bool quoted = false;
    // An odd number of quotes before the cursor means it stands inside a quoted name, where commas
    // do not separate entries. In the text Bo, "Doe, An with the cursor at the end, the walk back
    // passes the second comma, leaves the quotes and stops after the first one, at 3.
    for (int i = 0; i < cursor; ++i)
        if (text[i] == QLatin1Char('"'))
            quoted = !quoted;
    while (start > 0 && (quoted || (text[start - 1] != QLatin1Char(',') && text[start - 1] != QLatin1Char(';')))) {
        if (text[start - 1] == QLatin1Char('"'))
            quoted = !quoted;
        --start;
    }
    int end = cursor;
    while (end < text.size() && text[end] != QLatin1Char(',') && text[end] != QLatin1Char(';'))
        ++end;
    return {start, end};
}

void AddressCompleter::update(const QString& text)
{
    // Does not wait for the contacts: this keystroke is matched against what the book holds now,
    // and a list arriving later shows from the next edit on.
    book_.want();
    const auto [start, end] = entryAround(text, edit_->cursorPosition());
    const QString part = text.mid(start, edit_->cursorPosition() - start).trimmed();
    QStringList texts;
    if (!part.isEmpty())
        for (const protocol::Contact& c : RankOffers(book_.candidates(), part, QDateTime::currentSecsSinceEpoch()))
            texts << OfferText(c);
    offers_->setStringList(texts);
    if (texts.isEmpty()) {
        completer_->popup()->hide();
        return;
    }
    completer_->complete();
    completer_->popup()->setCurrentIndex(offers_->index(0, 0)); // Tab or Enter takes the best one
}

void AddressCompleter::take(const QString& offer)
{
    const QString text = edit_->text();
    const auto [start, end] = entryAround(text, edit_->cursorPosition());
    const QString before = text.left(start);
    const QString after = text.mid(end);
    QString replaced = before;
    if (!before.isEmpty() && !before.endsWith(QLatin1Char(' ')))
        replaced += QLatin1Char(' ');
    replaced += offer + QStringLiteral(", ");
    const int cursor = static_cast<int>(replaced.size());
    // The separator was already added after the offer, so the old comma is dropped. With the
    // cursor after bo, "Ann, bo, Cy" and the offer X become "Ann, X, Cy", and the cursor lands
    // before Cy.
    const QString rest = after.startsWith(QLatin1Char(',')) ? after.mid(1).trimmed() : after.trimmed();
    replaced += rest;
    edit_->setText(replaced);
    edit_->setCursorPosition(cursor);
    // setText() clears the modified flag, though accepting an offer is a change by the user.
    edit_->setModified(true);
    completer_->popup()->hide();
}

bool AddressCompleter::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == completer_->popup() && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            const QModelIndex current = completer_->popup()->currentIndex();
            if (current.isValid()) {
                take(current.data().toString());
                // Consuming the key keeps Tab from moving the focus and Enter from activating the
                // same offer a second time.
                return true;
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace tarnbox::ui
