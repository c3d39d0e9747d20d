/*
 * Shows the account's contacts in a sorted, filtered table and lets the user write to one, add,
 * change or delete. The address book is the source: its changed signal runs refill(), which hands
 * the whole list to the model, and a proxy sorts and filters that for the view. Row numbers from
 * keys and clicks are therefore proxy rows, and contactOfRow() has to turn them into model rows
 * before a contact is read. Edits go to the address book and not to the model, so the table
 * changes only through refill().
 */
#include "ContactsPane.h"

#include "EngineBridge.h"
#include "ui/common/MessageBox.h"
#include "ui/compose/AddressBook.h"
#include "ui/compose/AddressRanking.h"
#include "ui/compose/tbSendMsg.h"

#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QStackedWidget>
#include <QTableView>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace tarnbox::ui {

// The list is replaced as a whole inside a model reset, which makes the proxy and the view drop
// their indexes, the current row and the selection included.
void ContactsModel::setContacts(std::vector<protocol::Contact> contacts)
{
    beginResetModel();
    contacts_ = std::move(contacts);
    endResetModel();
}

// The result points into contacts_ and holds only until the next setContacts(). A row outside the
// list, such as the -1 of an invalid index, gives null.
const protocol::Contact* ContactsModel::contactAt(int row) const
{
    return row >= 0 && row < rowCount() ? &contacts_[static_cast<std::size_t>(row)] : nullptr;
}

int ContactsModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a cell, and cells have no children. Returning the size for it too would
    // make the table look like a tree with the same list under each cell.
    return parent.isValid() ? 0 : static_cast<int>(contacts_.size());
}

int ContactsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : Columns;
}

QVariant ContactsModel::data(const QModelIndex& index, int role) const
{
    const protocol::Contact* c = index.isValid() ? contactAt(index.row()) : nullptr;
    if (c == nullptr)
        return {};
    // Name and address sort by the text they show, so both roles share these cases; only the last
    // column tells the roles apart.
    if (role == Qt::DisplayRole || role == kSortRole) {
        switch (index.column()) {
        case Name:
            return QString::fromStdString(c->name);
        case Address:
            return QString::fromStdString(c->address);
        case LastMailed:
            // The sort value is the raw number of seconds, since formatted dates would compare as
            // text. A contact with lastMailed 0 shows "never" and sorts as 0, ahead of the mailed
            // ones in ascending order.
            if (role == kSortRole)
                return QVariant::fromValue<qlonglong>(c->lastMailed);
            return c->lastMailed > 0
                       ? QLocale().toString(QDateTime::fromSecsSinceEpoch(c->lastMailed), QLocale::ShortFormat)
                       : QStringLiteral("never");
        default:
            break;
        }
    }
    if (role == Qt::ToolTipRole && index.column() == LastMailed)
        return QStringLiteral("Mailed %1 times").arg(c->timesMailed);
    return {};
}

QVariant ContactsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case Name:
        return QStringLiteral("Name");
    case Address:
        return QStringLiteral("Address");
    case LastMailed:
        return QStringLiteral("Last mailed");
    default:
        return {};
    }
}

ContactsPane::ContactsPane(EngineBridge& bridge, QWidget* parent)
    : QWidget(parent), bridge_(bridge), book_(AddressBook::of(bridge)), model_(new ContactsModel(this)),
      sorted_(new QSortFilterProxyModel(this))
{
    setObjectName(QStringLiteral("ContactsPane"));
    sorted_->setSourceModel(model_);
    sorted_->setSortRole(ContactsModel::kSortRole);
    // Column -1 matches the shown text of all columns, Last mailed included: typing "never" also
    // keeps the contacts shown as never mailed.
    sorted_->setFilterKeyColumn(-1); // name or address
    sorted_->setFilterCaseSensitivity(Qt::CaseInsensitive);
    sorted_->setSortCaseSensitivity(Qt::CaseInsensitive);

    edtContactFilter = new QLineEdit;
    edtContactFilter->setObjectName(QStringLiteral("edtContactFilter"));
    edtContactFilter->setPlaceholderText(QStringLiteral("Filter contacts"));
    edtContactFilter->setAccessibleName(QStringLiteral("Filter contacts"));
    edtContactFilter->setClearButtonEnabled(true);
    connect(edtContactFilter, &QLineEdit::textChanged, sorted_, &QSortFilterProxyModel::setFilterFixedString);
    auto* add = new QPushButton(QStringLiteral("&Add\u2026"));
    add->setObjectName(QStringLiteral("btnAddContact"));
    connect(add, &QPushButton::clicked, this, [this] { editContact(-1); });
    auto* edit = new QPushButton(QStringLiteral("&Edit\u2026"));
    edit->setObjectName(QStringLiteral("btnEditContact"));
    connect(edit, &QPushButton::clicked, this, [this] { editContact(lstContacts->currentIndex().row()); });
    auto* top = new QHBoxLayout;
    top->addWidget(edtContactFilter, 1);
    top->addWidget(add);
    top->addWidget(edit);

    lstContacts = new QTableView;
    lstContacts->setObjectName(QStringLiteral("lstContacts"));
    lstContacts->setAccessibleName(QStringLiteral("Contacts"));
    // The model has to be set before the header is configured below, because the header has no
    // sections to resize until a model gives it columns.
    lstContacts->setModel(sorted_);
    lstContacts->setSortingEnabled(true);
    // Turning sorting on sorts at once by whatever the header's indicator says, so the starting
    // order is set after it.
    lstContacts->sortByColumn(ContactsModel::Name, Qt::AscendingOrder);
    lstContacts->setSelectionBehavior(QAbstractItemView::SelectRows);
    lstContacts->setSelectionMode(QAbstractItemView::SingleSelection);
    lstContacts->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lstContacts->verticalHeader()->hide();
    lstContacts->horizontalHeader()->setSectionResizeMode(ContactsModel::Address, QHeaderView::Stretch);
    lstContacts->horizontalHeader()->resizeSection(ContactsModel::Name, 200);
    // Enter and Delete reach the table, which has the focus, and not this pane; the filter lets
    // the pane see them first.
    lstContacts->installEventFilter(this);
    connect(lstContacts, &QTableView::doubleClicked, this, [this](const QModelIndex& i) { composeTo(i.row()); });

    lblContacts = new QLabel;
    lblContacts->setObjectName(QStringLiteral("lblContacts"));
    lblContacts->setTextFormat(Qt::PlainText);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(top);
    layout->addWidget(lstContacts, 1);
    layout->addWidget(lblContacts);

    connect(&book_, &AddressBook::changed, this, &ContactsPane::refill);
    connect(&book_, &AddressBook::loadFailed, this, [this](const QString& why) {
        lblContacts->setText(QStringLiteral("The contacts could not be read: ") + why);
    });
    // A cancelled edit stays silent, while any other failure shows the outcome's own message.
    connect(&book_, &AddressBook::editFinished, this, [this](engine::OperationId, const engine::Outcome& outcome) {
        if (!outcome.ok() && outcome.kind != engine::Outcome::Kind::Cancelled)
            MessageBox::warning(this, QString::fromStdString(outcome.message));
    });
    // A pane already on screen gets no new show event when the connection comes up, so it asks
    // here. A hidden one leaves it to showEvent().
    connect(&bridge, &EngineBridge::sessionChanged, this, [this](bool connected) {
        if (connected && isVisible())
            book_.want();
    });
    // The book may hold contacts from before this pane was connected to it, so the table and the
    // label are filled once by hand.
    refill();
}

void ContactsPane::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    book_.want();
}

// The count is taken from the model and not from the proxy, so the filter leaves it alone: with 12
// contacts of which 3 match, the label still says "12 contacts".
void ContactsPane::refill()
{
    model_->setContacts(book_.contacts());
    const int count = model_->rowCount();
    lblContacts->setText(!book_.loaded() ? QStringLiteral("Connect to see your contacts.")
                         : count == 1    ? QStringLiteral("1 contact")
                                         : QStringLiteral("%1 contacts").arg(count));
}

// Maps a row of the table as shown to the contact behind it. With the third contact of the model
// sorted to the top, row 0 gives model row 2. A row that is not shown, -1 included, maps to an
// invalid index and gives null, which the callers take as nothing to do.
const protocol::Contact* ContactsPane::contactOfRow(int row) const
{
    const QModelIndex at = sorted_->mapToSource(sorted_->index(row, 0));
    return at.isValid() ? model_->contactAt(at.row()) : nullptr;
}

void ContactsPane::composeTo(int row)
{
    const protocol::Contact* c = contactOfRow(row);
    if (c == nullptr)
        return;
    // Inside its own initializer the name window already means the new variable, so the widget's
    // window() needs the this-> in front.
    auto* window = new TfmSendMsg(bridge_, this->window());
    window->AddressTo(OfferText(*c));
    window->show();
}

void ContactsPane::deleteContact(int row)
{
    const protocol::Contact* c = contactOfRow(row);
    if (c == nullptr)
        return;
    const QString who = OfferText(*c);
    const auto answer =
        MessageBox::ask(this, QStringLiteral("Contacts"), QStringLiteral("Delete %1 from your contacts?").arg(who),
                        {{QMessageBox::Yes, QStringLiteral("Delete")}, {QMessageBox::No, QStringLiteral("Keep")}},
                        QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    // A deletion names the contact by address alone; the row leaves the table when the book
    // reports its changed list.
    protocol::ContactEdit edit;
    edit.kind = protocol::ContactEdit::Kind::Delete;
    edit.address = c->address;
    book_.edit(std::move(edit));
}

void ContactsPane::editContact(int row)
{
    // A negative row means a new contact and leaves c null, which selects the Add texts and the
    // Add kind below. A row of 0 or more that has no contact ends here instead of turning into an
    // Add.
    const protocol::Contact* c = row < 0 ? nullptr : contactOfRow(row);
    if (row >= 0 && c == nullptr)
        return;
    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("dlgContact"));
    dialog.setWindowTitle(c ? QStringLiteral("Edit Contact") : QStringLiteral("Add Contact"));
    auto* name = new QLineEdit(c ? QString::fromStdString(c->name) : QString());
    name->setObjectName(QStringLiteral("edtContactName"));
    auto* address = new QLineEdit(c ? QString::fromStdString(c->address) : QString());
    address->setObjectName(QStringLiteral("edtContactAddress"));
    auto* form = new QFormLayout(&dialog);
    form->addRow(QStringLiteral("&Name"), name);
    form->addRow(QStringLiteral("&Address"), address);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    if (dialog.exec() != QDialog::Accepted)
        return;
    protocol::ContactEdit edit;
    edit.kind = c ? protocol::ContactEdit::Kind::Edit : protocol::ContactEdit::Kind::Add;
    edit.name = name->text().trimmed().toStdString();
    edit.address = address->text().trimmed().toStdString();
    // The address is what identifies a contact, and the dialog may have changed it. Going from
    // address A to B sends oldAddress A with address B, so the entry to change can still be found.
    if (c)
        edit.oldAddress = c->address;
    book_.edit(std::move(edit)); // the service checks it; a refusal says why
}

bool ContactsPane::eventFilter(QObject* watched, QEvent* event)
{
    // Returning true keeps the key from the table's own handling. With no current row the row is
    // -1, and composeTo() and deleteContact() then do nothing, though the key still counts as
    // handled.
    if (watched == lstContacts && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        const int row = lstContacts->currentIndex().row();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            composeTo(row);
            return true;
        }
        if (key == Qt::Key_Delete) {
            deleteContact(row);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// The caller puts the returned stack where the lists would have gone; the stack takes over both
// pages as their parent. The contacts pane is built right away, but it asks for contacts only once
// it is shown or a session starts while it is visible.
QWidget* ContactsPane::InPlaceOf(QWidget* lists, EngineBridge& bridge, QTreeWidget* tree,
                                 std::function<bool(const QTreeWidgetItem*)> isContacts)
{
    auto* stack = new QStackedWidget;
    stack->addWidget(lists);
    stack->addWidget(new ContactsPane(bridge));
    // The stack is the context object, so the connection ends with it and the lambda cannot run on
    // a deleted stack. No current node, as in an emptied tree, brings back the lists on page 0.
    QObject::connect(tree, &QTreeWidget::currentItemChanged, stack,
                     [stack, isContacts = std::move(isContacts)](QTreeWidgetItem* node) {
                         stack->setCurrentIndex(node != nullptr && isContacts(node) ? 1 : 0);
                     });
    return stack;
}

} // namespace tarnbox::ui
