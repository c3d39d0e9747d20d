#pragma once

#include <QObject>

class QCompleter;
class QLineEdit;
class QStringListModel;

namespace tarnbox::ui {

class AddressBook;

// Completion in a recipient field: the entry under the cursor (the text since the last comma)
// is matched against the address book as it is typed, and Tab or Enter takes the first offer (or
// the one chosen), replacing only that entry. Nothing is asked of the service while typing.
class AddressCompleter : public QObject
{
    Q_OBJECT
public:
    AddressCompleter(QLineEdit* edit, AddressBook& book);

    QCompleter* completer() const { return completer_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void update(const QString& text);
    void take(const QString& offer);
    // Where the entry under the cursor starts and ends in the field's text.
    std::pair<int, int> entryAround(const QString& text, int cursor) const;

    QLineEdit* edit_;
    AddressBook& book_;
    QCompleter* completer_;
    QStringListModel* offers_;
};

} // namespace tarnbox::ui
