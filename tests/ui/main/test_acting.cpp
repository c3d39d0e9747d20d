// Acting on what is read, in the main window against a real tarnbox-service: the Labels menu ticks
// the focused thread's labels and toggles them, and Forward carries the original's attachment.
#include "tests/support/ServiceConfigs.h"
#include "tests/support/TempFolder.h"
#include "tests/ui/FolderNode.h"
#include "tests/ui/ReadingWindow.h"
#include "tests/ui/ServiceSuite.h"
#include "tests/ui/StoredMail.h"
#include "ui/common/MessageBox.h"
#include "ui/compose/DraftStore.h"
#include "ui/compose/tbSendMsg.h"
#include "ui/main/LabelChips.h"
#include "ui/main/LabelsDialog.h"
#include "ui/main/MessageListModel.h"
#include "ui/main/ThreadCommands.h"

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <map>
#include <memory>
#include <tuple>
#include <vector>

using namespace tarnbox::testing;
using tarnbox::ui::TfmMain;

namespace {

// The items of a Labels menu as it opens: name -> ticked.
std::map<QString, bool> LabelItems(TfmMain& w, const char* menuName)
{
    auto* menu = Find<QMenu>(w, menuName);
    emit menu->aboutToShow();
    std::map<QString, bool> items;
    for (QAction* a : menu->actions())
        if (a->isCheckable())
            items[a->text()] = a->isChecked();
    return items;
}

QAction* LabelItem(TfmMain& w, const QString& name)
{
    auto* menu = Find<QMenu>(w, "LabelMenu");
    emit menu->aboutToShow();
    for (QAction* a : menu->actions())
        if (a->text() == name)
            return a;
    return nullptr;
}

// The thread's user labels as the service holds them.
std::map<QString, bool> LabelsStored(const ServiceProcess& service, const std::string& thread)
{
    std::map<QString, bool> labels;
    for (const std::string& name : StoredLabels(service, thread))
        labels[QString::fromStdString(name)] = true;
    return labels;
}

// The menu item of a label as the Labels menu opens for the chosen rows.
QAction* LabelItemIn(TfmMain& w, const QString& name)
{
    return LabelItem(w, name);
}

// Pixels of the chips' colour in a row's Subject cell as the list draws it.
int ChipPixels(TfmMain& w, int row)
{
    auto* list = Find<QTreeView>(w, "ListMsg");
    list->scrollTo(Threads(w)->index(row, tarnbox::ui::ThreadListModel::SubjectColumn));
    const QRect cell = list->visualRect(Threads(w)->index(row, tarnbox::ui::ThreadListModel::SubjectColumn));
    const QImage image = list->viewport()->grab(cell).toImage();
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += image.pixelColor(x, y) == tarnbox::ui::kChipBackground;
    return count;
}

// The row of each thread that passes, up to n.
template <typename Pred> std::vector<int> RowsWhere(TfmMain& w, Pred pred, std::size_t n)
{
    std::vector<int> rows;
    for (int r = 0; r < Threads(w)->rowCount() && rows.size() < n; ++r)
        if (pred(*Threads(w)->rowAt(r)))
            rows.push_back(r);
    return rows;
}

bool Carries(const tarnbox::protocol::ThreadRow& row, const std::string& label)
{
    return std::find(row.Labels.begin(), row.Labels.end(), label) != row.Labels.end();
}

// The one attachment of the demo account's sent message with this subject: name and bytes (none
// when there is not exactly one such message with one attachment).
std::pair<std::string, std::string> SentFile(const ServiceProcess& service, const std::string& subject)
{
    const auto sent = StoredMessages(service, ServiceProcess::kDemoUser, subject, true);
    return sent.size() == 1 && sent[0].files.size() == 1 ? sent[0].files[0] : std::pair<std::string, std::string>();
}

QMessageBox* OpenBox()
{
    for (QWidget* w : QApplication::allWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            return box;
    return nullptr;
}

QLabel* OfferLink(TfmMain& w)
{
    return Find<QLabel>(w, "StatusLink");
}

bool Offered(TfmMain& w, const QString& caption)
{
    return !OfferLink(w)->isHidden() && OfferLink(w)->accessibleName() == caption;
}

// The rows in list order: id, unread, starred.
std::vector<std::tuple<std::string, bool, bool>> RowsOf(TfmMain& w)
{
    std::vector<std::tuple<std::string, bool, bool>> rows;
    for (int r = 0; r < Threads(w)->rowCount(); ++r) {
        const auto* row = Threads(w)->rowAt(r);
        rows.emplace_back(row->ThreadId, row->Unread, row->Starred);
    }
    return rows;
}

} // namespace

class TestActing : public QObject, tarnbox::testing::ServiceSuite
{
    Q_OBJECT

    std::unique_ptr<TempFolder> files;

    // Focuses the message of the open conversation whose card passes; its card, or null.
    template <typename Pred> const tarnbox::protocol::MessageCard* FocusMessage(TfmMain& w, Pred pred)
    {
        auto* conv = Find<QTreeView>(w, "ListConv");
        auto* messages = static_cast<tarnbox::ui::MessageListModel*>(conv->model());
        for (int r = 0; r < messages->rowCount(); ++r) {
            const auto* card = w.cards().card(messages->rowAt(r)->MessageId);
            if (card != nullptr && pred(*card)) {
                conv->setCurrentIndex(messages->index(r, 0));
                return card;
            }
        }
        return nullptr;
    }

private slots:
    void initTestCase()
    {
        service = std::make_unique<ServiceProcess>();
        files = std::make_unique<TempFolder>("tarnbox-acting");
        // Drafts and fetched attachments in this run's own folders.
        ::setenv("XDG_DATA_HOME", (*files / "data").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (*files / "cache").c_str(), 1);
    }
    void cleanupTestCase() { service.reset(); }

    void labelsMenuTicksTheFocusedThreadsLabelsAndToggles()
    {
        TfmMain w(Config());
        ConnectAndList(w);
        std::string id;
        QVERIFY(OpenThread(w, [&](const tarnbox::protocol::ThreadRow& r) {
            id = r.ThreadId;
            return LabelsStored(*service, id).count(QStringLiteral("work")) > 0;
        }));
        QTRY_VERIFY_WITH_TIMEOUT(w.commands().labelsOf(id) != nullptr, 10000);

        // Every label of the account is offered; exactly the thread's own are ticked, in both menus.
        const auto stored = LabelsStored(*service, id);
        QVERIFY(stored.count(QStringLiteral("work")));
        const auto items = LabelItems(w, "LabelMenu");
        QCOMPARE(LabelItems(w, "MsgLabelMenu"), items);
        for (const char* label : {"work", "lists", "travel"})
            QVERIFY2(items.count(QLatin1String(label)), label);
        for (const auto& [name, ticked] : items)
            QVERIFY2(ticked == (stored.count(name) > 0), qPrintable(name));

        // A ticked label comes off, an unticked one goes on: each as the service confirms it.
        LabelItem(w, QStringLiteral("work"))->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(Status(w), QStringLiteral("1 conversation taken out of \"work\""), 10000);
        QVERIFY(!LabelsStored(*service, id).count(QStringLiteral("work")));
        QCOMPARE(LabelItems(w, "LabelMenu")[QStringLiteral("work")], false);
        LabelItem(w, QStringLiteral("work"))->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(Status(w), QStringLiteral("1 conversation labelled \"work\""), 10000);
        QCOMPARE(LabelsStored(*service, id), stored);
        QCOMPARE(LabelItems(w, "LabelMenu")[QStringLiteral("work")], true);
    }

    // The command refuses outside Trash and Spam; both menus' items say so before they are chosen.
    void deleteForeverIsOfferedInTrashAndSpamOnly()
    {
        TfmMain w(Config());
        ConnectAndList(w);
        const auto offered = [&] {
            emit Find<QAction>(w, "Message1")->menu()->aboutToShow();
            emit Find<QMenu>(w, "PopupMenu1")->aboutToShow();
            const bool main = Find<QAction>(w, "MsgDelete")->isEnabled();
            return Find<QAction>(w, "Delforever1")->isEnabled() == main ? QString::number(main)
                                                                        : QStringLiteral("mixed");
        };
        QCOMPARE(offered(), QStringLiteral("0"));
        // One command, one caption: the Message menu says it as the list's menu does.
        for (const auto& [ours, lists] : {std::pair{"MsgDelete", "Delforever1"}, std::pair{"MsgRead", "N2"},
                                          std::pair{"MsgUnread", "MarkasUnread1"}, std::pair{"MsgTrash", "trash1"}})
            QCOMPARE(Find<QAction>(w, ours)->text(), Find<QAction>(w, lists)->text());
        for (const char* folder : {"trash", "spam"}) {
            w.OpenSearch(folder);
            QTRY_VERIFY_WITH_TIMEOUT(!Threads(w)->waiting(), 10000);
            QCOMPARE(offered(), QStringLiteral("1"));
        }
        w.OpenSearch("all");
        QTRY_VERIFY_WITH_TIMEOUT(!Threads(w)->waiting(), 10000);
        QCOMPARE(offered(), QStringLiteral("0"));
    }

    // Undo sends the opposite action for exactly the threads changed and puts their rows back.
    void undoTakesTheLastActionBack_data()
    {
        QTest::addColumn<tarnbox::protocol::ThreadAction>("action");
        QTest::addColumn<QString>("done");
        QTest::addColumn<QString>("undone");
        using A = tarnbox::protocol::ThreadAction;
        QTest::newRow("archive") << A::Archive << "archived"
                                 << "moved to the Inbox";
        QTest::newRow("trash") << A::Trash << "moved to the Trash"
                               << "moved out of the Trash";
        QTest::newRow("spam") << A::Spam << "marked as spam"
                              << "marked as not spam";
        QTest::newRow("star") << A::Star << "starred"
                              << "unstarred";
        QTest::newRow("unread") << A::MarkUnread << "marked as unread"
                                << "marked as read";
    }
    void undoTakesTheLastActionBack()
    {
        QFETCH(tarnbox::protocol::ThreadAction, action);
        QFETCH(QString, done);
        QFETCH(QString, undone);
        TfmMain w(Config());
        ConnectAndList(w);
        auto* list = Find<QTreeView>(w, "ListMsg");
        // Three read, unstarred rows: the opposite action brings back exactly what they were.
        std::vector<int> rows;
        for (int r = 0; r < Threads(w)->rowCount() && rows.size() < 3; ++r)
            if (!Threads(w)->rowAt(r)->Unread && !Threads(w)->rowAt(r)->Starred)
                rows.push_back(r);
        QCOMPARE(rows.size(), std::size_t(3));
        const auto before = RowsOf(w);
        for (int r : rows)
            list->selectionModel()->select(Threads(w)->index(r, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
        QVERIFY(w.commands().run(action));
        QTRY_COMPARE_WITH_TIMEOUT(Status(w), QStringLiteral("3 conversations ") + done, 10000);
        QVERIFY(RowsOf(w) != before);
        QVERIFY(Offered(w, QStringLiteral("Undo")));
        QCOMPARE(Find<QTimer>(w, "OfferTimer")->interval(), 10000);

        Find<QAction>(w, "MsgUndo")->trigger(); // Ctrl+Z
        QTRY_COMPARE_WITH_TIMEOUT(Status(w), QStringLiteral("3 conversations ") + undone, 10000);
        QCOMPARE(RowsOf(w), before);
        QVERIFY(!Offered(w, QStringLiteral("Undo"))); // once
        // The service holds them as before too: a check finds nothing to change.
        QSignalSpy listed(&w, &TfmMain::inboxListed);
        w.GetNewMessage();
        QVERIFY(listed.wait(10000));
        QCOMPARE(RowsOf(w), before);
    }

    // Undo is for the last action alone, for its ten seconds; Delete forever is never offered it.
    void undoIsOfferedForTheLastActionOnly()
    {
        TfmMain w(Config());
        ConnectAndList(w);
        auto* list = Find<QTreeView>(w, "ListMsg");
        auto* undoItem = Find<QAction>(w, "MsgUndo"); // Message -> Undo, Ctrl+Z: there only while offered
        QVERIFY(!undoItem->isEnabled());
        list->setCurrentIndex(Threads(w)->index(0, 3));
        QVERIFY(w.commands().run(tarnbox::protocol::ThreadAction::Star));
        QTRY_COMPARE_WITH_TIMEOUT(Status(w), QStringLiteral("1 conversation starred"), 10000);
        QVERIFY(Offered(w, QStringLiteral("Undo")));
        QVERIFY(undoItem->isEnabled());
        QVERIFY(w.commands().run(tarnbox::protocol::ThreadAction::Unstar));
        QVERIFY(!Offered(w, QStringLiteral("Undo"))); // the next action takes it away at once
        QTRY_COMPARE_WITH_TIMEOUT(Status(w), QStringLiteral("1 conversation unstarred"), 10000);
        QVERIFY(Offered(w, QStringLiteral("Undo")));
        Find<QTimer>(w, "OfferTimer")->start(1); // its time is up
        QTRY_VERIFY(!Offered(w, QStringLiteral("Undo")));
        QVERIFY(!w.threadList().undo());
        QVERIFY(!undoItem->isEnabled());

        w.OpenSearch("trash");
        QTRY_VERIFY_WITH_TIMEOUT(!Threads(w)->waiting() && Threads(w)->rowCount() > 0, 10000);
        list->setCurrentIndex(Threads(w)->index(0, 3));
        tarnbox::ui::MessageBox::setNextAnswer(QMessageBox::Yes);
        QVERIFY(w.commands().run(tarnbox::protocol::ThreadAction::DeleteForever));
        QTRY_COMPARE_WITH_TIMEOUT(Status(w), QStringLiteral("1 conversation deleted forever"), 10000);
        QVERIFY(OfferLink(w)->isHidden());
    }

    // Ctrl+A selects the rows loaded and offers every thread of the folder; an action on them all is
    // one batch with one summary.
    void selectAllReachesEveryThreadOfTheFolder()
    {
        TfmMain w(Config());
        ConnectAndList(w);
        auto* list = Find<QTreeView>(w, "ListMsg");
        const QString line = Find<QLabel>(w, "PageLine")->text();
        QTRY_VERIFY(Find<QLabel>(w, "PageLine")->text().contains(QStringLiteral(" of ")));
        const int total =
            Find<QLabel>(w, "PageLine")->text().section(QStringLiteral(" of "), 1).remove(QLatin1Char(',')).toInt();
        const int loaded = Threads(w)->rowCount();
        QVERIFY2(total > loaded, qPrintable(line));
        const QString all = QLocale(QLocale::English).toString(total);
        list->setFocus();
        QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(list->selectionModel()->selectedRows().size(), loaded);
        QCOMPARE(Status(w), QStringLiteral("%1 of %2 selected.").arg(loaded).arg(all));
        QVERIFY(Offered(w, QStringLiteral("Select all ") + all));

        // A click on a row makes another selection: the offer goes with the one it was for.
        list->setCurrentIndex(Threads(w)->index(1, 3));
        QVERIFY(!Offered(w, QStringLiteral("Select all ") + all));
        QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
        QVERIFY(Offered(w, QStringLiteral("Select all ") + all));
        emit OfferLink(w)->linkActivated(QStringLiteral("offer"));
        QTRY_COMPARE_WITH_TIMEOUT(list->selectionModel()->selectedRows().size(), total, 20000);
        QCOMPARE(Status(w), QStringLiteral("All %1 selected.").arg(all));
        QVERIFY(w.commands().run(tarnbox::protocol::ThreadAction::AddLabel, "everything"));
        QTRY_COMPARE_WITH_TIMEOUT(Status(w), QStringLiteral("%1 conversations labelled \"everything\"").arg(total),
                                  60000);
        for (int r : {0, total - 1})
            QVERIFY(LabelsStored(*service, Threads(w)->rowAt(r)->ThreadId).count(QStringLiteral("everything")));
        QVERIFY(w.commands().run(tarnbox::protocol::ThreadAction::RemoveLabel, "everything"));
        QTRY_COMPARE_WITH_TIMEOUT(Status(w), QStringLiteral("%1 conversations taken out of \"everything\"").arg(total),
                                  60000);
    }

    void aForwardKeptAsADraftStillCarriesItsAttachment()
    {
        TfmMain w(Config());
        ConnectAndList(w, "all");
        QVERIFY(OpenThread(w, [](const tarnbox::protocol::ThreadRow& r) { return r.HasAttachments; }));
        const auto* card = FocusMessage(w, [](const auto& c) { return c.attachments.size() == 1; });
        QVERIFY(card != nullptr);
        const auto attachment = card->attachments.front();
        const std::string original = StoredAttachment(*service, attachment.id);

        // Written, then closed as a draft: the window and its fetched copy go.
        QPointer<tarnbox::ui::TfmSendMsg> forward = w.Forward();
        QVERIFY(forward);
        QTRY_VERIFY_WITH_TIMEOUT(!forward->carrying(), 10000);
        Find<QLineEdit>(*forward, "edtTo")->setText(QString::fromStdString(ServiceProcess::demoAddress()));
        const QString subject = QStringLiteral("Fwd: kept with its attachment");
        Find<QLineEdit>(*forward, "edtSubject")->setText(subject);
        tarnbox::ui::MessageBox::setNextAnswer(QMessageBox::Save);
        forward->close();
        QTRY_VERIFY(forward.isNull());
        QCOMPARE(tarnbox::ui::drafts::List().size(), std::size_t(1));
        const auto file = tarnbox::ui::drafts::List().front();
        // The File menu offers it again at once, not only at the next start.
        auto* unsent = Find<QAction>(w, "UnsentMessages1");
        QVERIFY(!unsent->isVisible());
        emit Find<QAction>(w, "File1")->menu()->aboutToShow();
        QVERIFY(unsent->isVisible());
        QCOMPARE(unsent->text(), QStringLiteral("Unsent Messages (1)"));

        const auto opened = w.OpenUnsentMessages();
        QCOMPARE(opened.size(), std::size_t(1));
        QCOMPARE(Find<QLineEdit>(*opened.front(), "edtAttach1")->text(), QString::fromStdString(attachment.name));
        opened.front()->Send();
        QTRY_VERIFY_WITH_TIMEOUT(OpenBox() != nullptr, 15000);
        QCOMPARE(OpenBox()->text(), QStringLiteral("Send Mail Completed."));
        OpenBox()->close();
        QCOMPARE(SentFile(*service, subject.toStdString()).second, original);
        // Sent: the draft and the copy kept with it are gone.
        QTRY_VERIFY_WITH_TIMEOUT(tarnbox::ui::drafts::List().empty(), 5000);
        QVERIFY(!std::filesystem::exists(tarnbox::ui::drafts::CarriedFolder(file)));
    }

    void forwardCarriesEveryAttachment()
    {
        TfmMain w(Config());
        ConnectAndList(w, "all");
        std::string thread;
        QVERIFY(OpenThread(w, [&](const tarnbox::protocol::ThreadRow& r) {
            thread = r.ThreadId;
            return r.HasAttachments;
        }));
        const auto* card = FocusMessage(w, [](const auto& c) { return c.attachments.size() == 1; });
        QVERIFY(card != nullptr);
        const auto attachment = card->attachments.front();
        const std::string original = StoredAttachment(*service, attachment.id);
        QVERIFY(!original.empty());

        auto* forward = w.Forward();
        QVERIFY(forward != nullptr);
        auto* send = Find<QPushButton>(*forward, "btnSend");
        QTRY_VERIFY_WITH_TIMEOUT(!forward->carrying(), 10000);
        QCOMPARE(Find<QLineEdit>(*forward, "edtAttach1")->text(), QString::fromStdString(attachment.name));
        QVERIFY(send->isEnabled());
        QVERIFY(!Find<QPlainTextEdit>(*forward, "Memo1")->toPlainText().contains(QStringLiteral("Not carried")));
        Find<QLineEdit>(*forward, "edtTo")->setText(QString::fromStdString(ServiceProcess::demoAddress()));
        const QString subject = QStringLiteral("Fwd: carried along");
        Find<QLineEdit>(*forward, "edtSubject")->setText(subject);
        forward->Send();
        QTRY_VERIFY_WITH_TIMEOUT(OpenBox() != nullptr, 15000);
        QCOMPARE(OpenBox()->text(), QStringLiteral("Send Mail Completed."));
        OpenBox()->close();
        const auto sent = SentFile(*service, subject.toStdString());
        QCOMPARE(sent.first, attachment.name);
        QCOMPARE(sent.second, original);

        // The same message with a second attachment: both go along.
        service->addAttachment(attachment.id, "second.txt", "x");
        const std::string messageId = card->messageId;
        QVERIFY(OpenThread(w, [&](const auto& r) { return r.ThreadId != thread; }));
        QVERIFY(OpenThread(w, [&](const auto& r) { return r.ThreadId == thread; }));
        QVERIFY(FocusMessage(w, [&](const auto& c) { return c.messageId == messageId; }) != nullptr);
        QCOMPARE(w.cards().card(messageId)->attachments.size(), std::size_t(2));
        auto* second = w.Forward();
        QVERIFY(second != nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(!second->carrying(), 10000);
        QCOMPARE(Find<QLineEdit>(*second, "edtAttach1")->text(),
                 QString::fromStdString(attachment.name) + QStringLiteral(", second.txt"));
        QVERIFY(!Find<QPlainTextEdit>(*second, "Memo1")->toPlainText().contains(QStringLiteral("Not carried")));
    }

    // Each row shows its own labels as chips before the subject, from the listing alone; a row without
    // labels draws none.
    void rowsShowTheirLabelsAsChips()
    {
        TfmMain w(Config());
        w.resize(1200, 700);
        w.show();
        ConnectAndList(w, "all");
        const auto labelled = RowsWhere(
            w, [](const auto& r) { return !r.Labels.empty(); }, 1);
        const auto plain = RowsWhere(
            w, [](const auto& r) { return r.Labels.empty(); }, 1);
        QVERIFY(!labelled.empty() && !plain.empty());
        const auto* row = Threads(w)->rowAt(labelled[0]);
        // The listing's labels are the service's.
        auto stored = LabelsStored(*service, row->ThreadId);
        std::map<QString, bool> listed;
        for (const std::string& l : row->Labels)
            listed[QString::fromStdString(l)] = true;
        QCOMPARE(listed, stored);
        const QModelIndex subject = Threads(w)->index(labelled[0], tarnbox::ui::ThreadListModel::SubjectColumn);
        QCOMPARE(subject.data(tarnbox::ui::ThreadListModel::LabelsRole).toStringList().size(),
                 static_cast<qsizetype>(row->Labels.size()));
        QVERIFY(subject.data(Qt::ToolTipRole).toString().contains(QString::fromStdString(row->Labels.front())));
        QTRY_VERIFY(ChipPixels(w, labelled[0]) > 20);
        QCOMPARE(ChipPixels(w, plain[0]), 0);
    }

    // With threads of which only some carry a label the item is partly ticked; choosing it labels
    // them all, and choosing it again (now ticked) takes it from them all. The chips follow each answer.
    void labelsMenuOverASelectionIsPartlyTickedAndActsOnAll()
    {
        TfmMain w(Config());
        ConnectAndList(w, "all");
        const std::string label = "travel";
        const auto with = RowsWhere(
            w, [&](const auto& r) { return Carries(r, label); }, 1);
        const auto without = RowsWhere(
            w, [&](const auto& r) { return !Carries(r, label); }, 2);
        QVERIFY(with.size() == 1 && without.size() == 2);
        std::vector<std::string> ids;
        auto* list = Find<QTreeView>(w, "ListMsg");
        list->selectionModel()->clearSelection();
        for (int r : {with[0], without[0], without[1]}) {
            list->selectionModel()->select(Threads(w)->index(r, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
            ids.push_back(Threads(w)->rowAt(r)->ThreadId);
        }
        QAction* item = LabelItemIn(w, QString::fromStdString(label));
        QVERIFY(item != nullptr);
        QCOMPARE(item->data().toInt(), static_cast<int>(Qt::PartiallyChecked));
        QVERIFY(!item->isChecked());
        QCOMPARE(LabelItems(w, "MsgLabelMenu"), LabelItems(w, "LabelMenu"));
        // A label none of them carries is plain.
        QCOMPARE(LabelItemIn(w, QStringLiteral("no such label here")), nullptr);

        // Each opening makes the items anew.
        LabelItemIn(w, QString::fromStdString(label))->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(Status(w), QStringLiteral("3 conversations labelled \"travel\""), 10000);
        for (const std::string& id : ids) {
            QVERIFY(LabelsStored(*service, id).count(QStringLiteral("travel")));
            QVERIFY(Carries(*Threads(w)->rowAt(Threads(w)->rowOf(id)), label));
        }
        item = LabelItemIn(w, QString::fromStdString(label));
        QCOMPARE(item->data().toInt(), static_cast<int>(Qt::Checked));
        QVERIFY(item->isChecked());

        item->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(Status(w), QStringLiteral("3 conversations taken out of \"travel\""), 10000);
        for (const std::string& id : ids) {
            QVERIFY(!LabelsStored(*service, id).count(QStringLiteral("travel")));
            QVERIFY(!Carries(*Threads(w)->rowAt(Threads(w)->rowOf(id)), label));
        }
        QCOMPARE(LabelItemIn(w, QString::fromStdString(label))->data().toInt(), static_cast<int>(Qt::Unchecked));
    }

    // Renamed in the Labels window: the service, the tree, the rows' chips and the open conversation's
    // line follow; deleted after asking: gone from all of them, the threads still there.
    void aLabelIsRenamedThenDeleted()
    {
        TfmMain w(Config());
        ConnectAndList(w, "all");
        const std::string from = "lists";
        const std::string to = "Mailing lists \xe2\x9c\x89"; // an envelope: not only Latin
        const auto rows = RowsWhere(
            w, [&](const auto& r) { return Carries(r, from); }, 100);
        QVERIFY(!rows.empty());
        const std::string thread = Threads(w)->rowAt(rows[0])->ThreadId;
        QVERIFY(OpenThread(w, [&](const auto& r) { return r.ThreadId == thread; }));
        auto* line = Find<QLabel>(w, "ConversationLabels");
        QTRY_VERIFY(line->text().contains(QString::fromStdString(from)));
        auto* tree = Find<QTreeWidget>(w, "Explorer");
        QVERIFY(FolderNode(tree, QString::fromStdString(from)) != nullptr);

        // The tree's label node opens the window on its label.
        QMenu* nodeMenu = Find<QMenu>(w, "LabelNodeMenu");
        QVERIFY(Find<QAction>(w, "TreeLabels1")->isEnabled());
        QCOMPARE(nodeMenu->actions().size(), 1);
        QTreeWidgetItem* node = FolderNode(tree, QString::fromStdString(from));
        tree->scrollToItem(node);
        emit tree->customContextMenuRequested(tree->visualItemRect(node).center());
        QTRY_VERIFY(nodeMenu->isVisible());
        nodeMenu->hide();
        Find<QAction>(w, "TreeLabels1")->trigger();
        tarnbox::ui::LabelsDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = w.findChild<tarnbox::ui::LabelsDialog*>()) != nullptr);
        auto* names = Find<QListWidget>(*dialog, "LabelList");
        QCOMPARE(names->currentItem()->text(), QString::fromStdString(from));
        auto* name = Find<QLineEdit>(*dialog, "LabelName");
        auto* state = Find<QLabel>(*dialog, "LabelState");
        // A name the service would refuse is caught here, and nothing is sent.
        name->setText(QStringLiteral("^x"));
        Find<QPushButton>(*dialog, "RenameLabel")->click();
        QVERIFY(state->text().contains(QStringLiteral("^")));
        QVERIFY(LabelsStored(*service, thread).count(QString::fromStdString(from)));

        name->setText(QString::fromStdString(to));
        Find<QPushButton>(*dialog, "RenameLabel")->click();
        QTRY_VERIFY_WITH_TIMEOUT(names->findItems(QString::fromStdString(to), Qt::MatchExactly).size() == 1, 10000);
        QVERIFY(!LabelsStored(*service, thread).count(QString::fromStdString(from)));
        QVERIFY(LabelsStored(*service, thread).count(QString::fromStdString(to)));
        for (int r : rows) {
            QVERIFY(!Carries(*Threads(w)->rowAt(r), from));
            QVERIFY(Carries(*Threads(w)->rowAt(r), to));
        }
        QVERIFY(line->text().contains(QString::fromStdString(to)));
        QTRY_VERIFY_WITH_TIMEOUT(FolderNode(tree, QString::fromStdString(to)) != nullptr, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(FolderNode(tree, QString::fromStdString(from)), nullptr, 10000);
        QVERIFY(LabelItems(w, "LabelMenu").count(QString::fromStdString(to)));

        // Deleting asks first; No keeps it.
        tarnbox::ui::MessageBox::setNextAnswer(QMessageBox::No);
        Find<QPushButton>(*dialog, "DeleteLabel")->click();
        QVERIFY(tarnbox::ui::MessageBox::lastText().contains(QString::fromStdString(to)));
        QVERIFY(LabelsStored(*service, thread).count(QString::fromStdString(to)));
        tarnbox::ui::MessageBox::setNextAnswer(QMessageBox::Yes);
        Find<QPushButton>(*dialog, "DeleteLabel")->click();
        QTRY_VERIFY_WITH_TIMEOUT(names->findItems(QString::fromStdString(to), Qt::MatchExactly).isEmpty(), 10000);
        QVERIFY(!LabelsStored(*service, thread).count(QString::fromStdString(to)));
        for (int r : rows)
            QVERIFY(!Carries(*Threads(w)->rowAt(r), to));
        QVERIFY(line->isHidden() || !line->text().contains(QString::fromStdString(to)));
        QTRY_COMPARE_WITH_TIMEOUT(FolderNode(tree, QString::fromStdString(to)), nullptr, 10000);
        QVERIFY(Threads(w)->rowOf(thread) >= 0); // the thread stays where it was
        dialog->close();
    }

    // The label on screen renamed: listed again under its new name; deleted: the inbox instead.
    void aLabelOnScreenFollowsItsRenameAndDelete()
    {
        TfmMain w(Config());
        ConnectAndList(w);
        w.threadList().open({tarnbox::protocol::ListTarget::Kind::Label, "travel"});
        QTRY_VERIFY_WITH_TIMEOUT(!Threads(w)->waiting() && Threads(w)->rowCount() > 0, 10000);
        const auto everyRowCarries = [&](const std::string& label) {
            if (Threads(w)->waiting() || Threads(w)->rowCount() == 0)
                return false;
            for (int r = 0; r < Threads(w)->rowCount(); ++r)
                if (!Carries(*Threads(w)->rowAt(r), label))
                    return false;
            return true;
        };
        QVERIFY(everyRowCarries("travel"));
        const int listed = Threads(w)->rowCount();
        tarnbox::ui::LabelsDialog* dialog = w.EditLabels("travel");
        Find<QLineEdit>(*dialog, "LabelName")->setText(QStringLiteral("trips"));
        Find<QPushButton>(*dialog, "RenameLabel")->click();
        QTRY_VERIFY_WITH_TIMEOUT(everyRowCarries("trips"), 10000);
        const std::string first = Threads(w)->rowAt(0)->ThreadId;
        QVERIFY(LabelsStored(*service, first).count(QStringLiteral("trips")));
        QCOMPARE(Threads(w)->rowCount(), listed);
        QVERIFY(!w.threadList().inboxOnScreen());

        tarnbox::ui::MessageBox::setNextAnswer(QMessageBox::Yes);
        Find<QPushButton>(*dialog, "DeleteLabel")->click();
        QTRY_VERIFY_WITH_TIMEOUT(w.threadList().inboxOnScreen() && !Threads(w)->waiting(), 10000);
        QVERIFY(!LabelsStored(*service, first).count(QStringLiteral("trips")));
        // Esc closes the window, and closed it is freed.
        QPointer<QWidget> window = dialog;
        QTest::keyClick(Find<QListWidget>(*dialog, "LabelList"), Qt::Key_Escape);
        QTRY_VERIFY(window.isNull());
    }
};

QTEST_MAIN(TestActing)
#include "test_acting.moc"
