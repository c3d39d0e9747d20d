// The Contacts node's pane against a real tarnbox-service: the contacts listed and sorted, the
// filter, Enter writing to a contact, Delete asking first, and the pane taking the lists' place.
#include "tests/support/ServiceProcess.h"
#include "tests/ui/ComposeWindow.h"
#include "tests/ui/FindChild.h"
#include "tests/ui/FolderNode.h"
#include "tests/ui/ServiceSuite.h"
#include "tests/ui/StoredMail.h"
#include "ui/common/MessageBox.h"
#include "ui/compose/AddressBook.h"
#include "ui/compose/tbSendMsg.h"
#include "ui/main/ContactsPane.h"
#include "ui/main/EngineBridge.h"
#include "ui/main/tbMain.h"

#include <QAbstractItemModelTester>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTableView>
#include <QTest>
#include <QTreeWidget>

using tarnbox::testing::Find;
using tarnbox::testing::ServiceProcess;
using tarnbox::ui::AddressBook;
using tarnbox::ui::ContactsModel;
using tarnbox::ui::ContactsPane;
using tarnbox::ui::EngineBridge;
using tarnbox::ui::MessageBox;
using tarnbox::ui::TfmSendMsg;

class TestContactsPane : public QObject, tarnbox::testing::ServiceSuite
{
    Q_OBJECT

    static QStringList Column(QTableView* view, int column)
    {
        QStringList out;
        for (int r = 0; r < view->model()->rowCount(); ++r)
            out << view->model()->index(r, column).data().toString();
        return out;
    }

    // Waits for the engine to end one operation.
    static void Finish(EngineBridge& bridge, tarnbox::engine::OperationId op)
    {
        bool done = false;
        QObject scope;
        QObject::connect(&bridge, &EngineBridge::operationFinished, &scope,
                         [&](tarnbox::engine::OperationId id, auto, const auto&) { done = done || id == op; });
        QTRY_VERIFY_WITH_TIMEOUT(done, 15000);
    }

    static void SendTo(EngineBridge& bridge, const std::string& to)
    {
        tarnbox::protocol::MailMessage m;
        m.To = to;
        m.Subject = u"Hello";
        Finish(bridge, bridge.engine().send(m));
    }

private slots:
    void initTestCase()
    {
        ServiceProcess::Options options;
        options.demoThreads = 3;
        service = std::make_unique<ServiceProcess>(options);
        // Contacts as sends make them: Bea mailed first, Al last; Zoe added by hand, never mailed.
        EngineBridge bridge(Config());
        Finish(bridge, bridge.engine().signIn());
        SendTo(bridge, "Bea <bea@example.org>");
        SendTo(bridge, "Al <al@example.net>");
        // The service counts in seconds: Bea's mail is made a minute older than Al's.
        tarnbox::testing::Database(service->dbPath())
            .run("UPDATE contacts SET last_mailed = last_mailed - 60 WHERE address = 'bea@example.org'");
        tarnbox::protocol::ContactEdit zoe;
        zoe.name = "Zoe";
        zoe.address = "zoe@example.com";
        Finish(bridge, bridge.engine().editContact(zoe));
    }
    void init() { MessageBox::setNextAnswer(QMessageBox::NoButton); }
    void cleanupTestCase() { service.reset(); }

    void listsSortsFiltersWritesAndDeletes()
    {
        EngineBridge bridge(Config());
        Finish(bridge, bridge.engine().signIn());
        ContactsPane pane(bridge);
        pane.show();
        auto* view = Find<QTableView>(pane, "lstContacts");
        QAbstractItemModelTester tester(view->model());
        QTRY_COMPARE_WITH_TIMEOUT(view->model()->rowCount(), 3, 10000);
        QCOMPARE(Find<QLabel>(pane, "lblContacts")->text(), QStringLiteral("3 contacts"));
        QCOMPARE(Column(view, ContactsModel::Name),
                 (QStringList{QStringLiteral("Al"), QStringLiteral("Bea"), QStringLiteral("Zoe")}));
        QCOMPARE(view->model()->index(2, ContactsModel::LastMailed).data().toString(), QStringLiteral("never"));

        // Last mailed sorts as a time: newest first, the never mailed last.
        view->sortByColumn(ContactsModel::LastMailed, Qt::DescendingOrder);
        QCOMPARE(Column(view, ContactsModel::Name),
                 (QStringList{QStringLiteral("Al"), QStringLiteral("Bea"), QStringLiteral("Zoe")}));
        view->sortByColumn(ContactsModel::LastMailed, Qt::AscendingOrder);
        QCOMPARE(Column(view, ContactsModel::Name),
                 (QStringList{QStringLiteral("Zoe"), QStringLiteral("Bea"), QStringLiteral("Al")}));

        // The filter matches names and addresses, in any case.
        auto* filter = Find<QLineEdit>(pane, "edtContactFilter");
        QTest::keyClicks(filter, QStringLiteral("EXAMPLE.ORG"));
        QCOMPARE(Column(view, ContactsModel::Name), (QStringList{QStringLiteral("Bea")}));

        // Enter writes to the contact.
        view->setFocus();
        view->setCurrentIndex(view->model()->index(0, 0));
        QTest::keyClick(view, Qt::Key_Return);
        const auto windows = pane.findChildren<TfmSendMsg*>();
        QCOMPARE(windows.size(), 1);
        QCOMPARE(Find<QLineEdit>(*windows[0], "edtTo")->text(), QStringLiteral("Bea <bea@example.org>"));
        QVERIFY(!windows[0]->touched());
        delete windows[0];

        // Delete asks; kept when the answer is no, gone from the service when it is yes.
        MessageBox::setNextAnswer(QMessageBox::No);
        QTest::keyClick(view, Qt::Key_Delete);
        QCOMPARE(MessageBox::lastText(), QStringLiteral("Delete Bea <bea@example.org> from your contacts?"));
        QCOMPARE(view->model()->rowCount(), 1);
        MessageBox::setNextAnswer(QMessageBox::Yes);
        QTest::keyClick(view, Qt::Key_Delete);
        QTRY_COMPARE_WITH_TIMEOUT(view->model()->rowCount(), 0, 10000);
        filter->clear();
        QCOMPARE(view->model()->rowCount(), 2);

        // Read again by another session: the service no longer has her.
        EngineBridge other(Config());
        Finish(other, other.engine().signIn());
        AddressBook& book = AddressBook::of(other);
        book.want();
        QTRY_VERIFY_WITH_TIMEOUT(book.loaded(), 10000);
        QCOMPARE(book.contacts().size(), std::size_t(2));
    }

    void theContactsNodeShowsThePaneInPlaceOfTheLists()
    {
        tarnbox::ui::TfmMain w(Config());
        w.show();
        auto* tree = Find<QTreeWidget>(w, "Explorer");
        auto* panes = w.findChild<QStackedWidget*>();
        QVERIFY(panes != nullptr);
        QCOMPARE(panes->currentIndex(), 0);
        tree->setCurrentItem(tarnbox::testing::FolderNode(tree, QStringLiteral("Contacts")));
        QCOMPARE(panes->currentWidget()->objectName(), QStringLiteral("ContactsPane"));
        tree->setCurrentItem(tarnbox::testing::FolderNode(tree, QStringLiteral("Inbox")));
        QCOMPARE(panes->currentIndex(), 0);
    }
};

QTEST_MAIN(TestContactsPane)
#include "test_contacts_pane.moc"
