// Acting on what is read, in the main window against a real tarnbox-service: the Labels menu ticks
// the focused thread's labels and toggles them, and Forward carries the original's attachment.
#include "tests/support/ServiceConfigs.h"
#include "tests/support/TempFolder.h"
#include "tests/ui/ReadingWindow.h"
#include "tests/ui/ServiceSuite.h"
#include "tests/ui/StoredMail.h"
#include "ui/common/MessageBox.h"
#include "ui/compose/DraftStore.h"
#include "ui/compose/tbSendMsg.h"
#include "ui/main/MessageListModel.h"
#include "ui/main/ThreadCommands.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>

#include <map>
#include <memory>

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
        for (const char* folder : {"trash", "spam"}) {
            w.OpenSearch(folder);
            QTRY_VERIFY_WITH_TIMEOUT(!Threads(w)->waiting(), 10000);
            QCOMPARE(offered(), QStringLiteral("1"));
        }
        w.OpenSearch("all");
        QTRY_VERIFY_WITH_TIMEOUT(!Threads(w)->waiting(), 10000);
        QCOMPARE(offered(), QStringLiteral("0"));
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
};

QTEST_MAIN(TestActing)
#include "test_acting.moc"
