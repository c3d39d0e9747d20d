#pragma once

#include "protocol/Contacts.h"

#include <functional>

#include <QAbstractTableModel>
#include <QWidget>

#include <vector>

class QLabel;
class QLineEdit;
class QSortFilterProxyModel;
class QTableView;

class QTreeWidget;
class QTreeWidgetItem;

namespace tarnbox::ui {

class AddressBook;
class EngineBridge;

// The contacts as a table: name, address, last mailed (sorted by it as a time, newest first).
class ContactsModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { Name, Address, LastMailed, Columns };
    static constexpr int kSortRole = Qt::UserRole + 1;

    using QAbstractTableModel::QAbstractTableModel;
    void setContacts(std::vector<protocol::Contact> contacts);
    const protocol::Contact* contactAt(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::vector<protocol::Contact> contacts_;
};

// The Contacts node's pane: the account's contacts with a filter field; Enter or a double click
// writes to the contact, Delete asks and deletes it, Add… and Edit… change the list through the service.
class ContactsPane : public QWidget
{
    Q_OBJECT
public:
    explicit ContactsPane(EngineBridge& bridge, QWidget* parent = nullptr);
    // The lists and a contacts pane in one stack: the pane shows in place of the lists while the
    // tree's current node is the one isContacts names.
    static QWidget* InPlaceOf(QWidget* lists, EngineBridge& bridge, QTreeWidget* tree,
                              std::function<bool(const QTreeWidgetItem*)> isContacts);

    // Writes to the contact of a row of the (sorted, filtered) table: a compose window addressed to it.
    void composeTo(int row);
    void deleteContact(int row);
    void editContact(int row); // row -1: a new contact

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    const protocol::Contact* contactOfRow(int row) const;
    void refill();

    EngineBridge& bridge_;
    AddressBook& book_;
    ContactsModel* model_;
    QSortFilterProxyModel* sorted_;
    QLineEdit* edtContactFilter;
    QTableView* lstContacts;
    QLabel* lblContacts;
};

} // namespace tarnbox::ui
