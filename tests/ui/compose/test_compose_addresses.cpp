// Recipients in the compose window: completion ranked by how often and how lately each contact
// was mailed, each comma-separated entry completed on its own; addresses checked before anything
// is posted; Bcc hidden until asked for and unseen by the other recipients.
#include "tests/support/Files.h"
#include "tests/support/ServiceProcess.h"
#include "tests/support/TempFolder.h"
#include "tests/ui/ComposeWindow.h"
#include "tests/ui/FindChild.h"
#include "tests/ui/ServiceSuite.h"
#include "tests/ui/StoredMail.h"
#include "ui/compose/AddressBook.h"
#include "ui/compose/AddressCompleter.h"
#include "ui/compose/AddressRanking.h"
#include "ui/compose/tbSendMsg.h"
#include "ui/main/EngineBridge.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QCompleter>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using tarnbox::protocol::Contact;
using tarnbox::testing::CloseBoxes;
using tarnbox::testing::Find;
using tarnbox::testing::OutcomeBox;
using tarnbox::testing::ServiceProcess;
using tarnbox::ui::AddressBook;
using tarnbox::ui::EngineBridge;
using tarnbox::ui::TfmSendMsg;
namespace fs = std::filesystem;

namespace {

// The clock handed to RankOffers(), fixed so that the ages in the test book, and with them the
// expected order, do not depend on the day the test runs.
constexpr std::int64_t kNow = 1'800'000'000;
constexpr std::int64_t kDay = 24 * 3600;

// Gives the offered addresses alone, in ranked order, so one list comparison checks both who
// matches and who comes first.
QStringList Offered(const std::vector<Contact>& book, const QString& typed)
{
    QStringList out;
    for (const Contact& c : tarnbox::ui::RankOffers(book, typed, kNow))
        out << QString::fromStdString(c.address);
    return out;
}

} // namespace

// One service process serves the whole class, so mail, contacts and log lines of earlier tests are
// still there. Tests tell their own apart by a log offset or a subject with the time in it.
class TestComposeAddresses : public QObject, tarnbox::testing::ServiceSuite
{
    Q_OBJECT

    std::unique_ptr<tarnbox::testing::TempFolder> files;

    // Signing in finishes later, through the event loop. The wait keeps that loop running until
    // the session is connected, or fails after 10 seconds.
    static void SignIn(EngineBridge& bridge)
    {
        bridge.engine().signIn();
        QTRY_VERIFY_WITH_TIMEOUT(bridge.engine().session().connected, 10000);
    }

    // Stores a contact through the book and returns once that very edit is reported finished, so
    // callers can add several in a row and rely on them being there.
    static void AddContact(AddressBook& book, const char* name, const char* address)
    {
        tarnbox::protocol::ContactEdit edit;
        edit.name = name;
        edit.address = address;
        bool done = false;
        // The id is known only once edit() has returned, and the connection is made after that.
        // This relies on editFinished coming later from the event loop, not from inside edit().
        const auto op = book.edit(edit);
        // Context object for the connection below. The lambda holds references to done and op;
        // scope is declared after both and so destroyed first, which cuts the connection before
        // they go.
        QObject scope;
        // done latches: a later finish with another id cannot set it back to false.
        QObject::connect(&book, &AddressBook::editFinished, &scope,
                         [&](tarnbox::engine::OperationId id, const auto&) { done = done || id == op; });
        QTRY_VERIFY_WITH_TIMEOUT(done, 10000);
    }

private slots:
    void initTestCase()
    {
        service = std::make_unique<ServiceProcess>();
        // Application data goes to a temporary folder instead of the user's own. The variable is
        // set here, before a test creates a bridge or a window that might look it up.
        files = std::make_unique<tarnbox::testing::TempFolder>("tarnbox-addresses");
        ::setenv("XDG_DATA_HOME", (*files / "data").c_str(), 1);
    }
    // Runs before each test and each data row, so a box left open by a failed row is not taken for
    // the next one's outcome.
    void init() { CloseBoxes(); }
    void cleanupTestCase() { service.reset(); }

    void offersAreRankedByHowOftenAndHowLately_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("offers");
        // Weight goes before the place of the match: Dan has "an" only inside his name, yet his
        // 0.98 beats Anna's 0.39, although hers begins with it. Andy and Dylan both weigh 0, so
        // there the word's start decides. Bob has no "an" and is left out.
        QTest::newRow("a name's start: often and lately first")
            << QStringLiteral("an")
            << QStringList{QStringLiteral("ann@work.example"), QStringLiteral("dan@x.example"),
                           QStringLiteral("anna@old.example"), QStringLiteral("andy@never.example"),
                           QStringLiteral("dylan@never.example")};
        QTest::newRow("any case, inside the address")
            << QStringLiteral("OLD") << QStringList{QStringLiteral("anna@old.example")};
        QTest::newRow("a later word of the name")
            << QStringLiteral("smi") << QStringList{QStringLiteral("bob@x.example")};
        // The book lists Andy before Dylan and both weigh 0. Book order alone would give the
        // reverse of what is expected here, so this row fails without the tie-break.
        QTest::newRow("equal weights: a word's start before the inside")
            << QStringLiteral("dy")
            << QStringList{QStringLiteral("dylan@never.example"), QStringLiteral("andy@never.example")};
        QTest::newRow("blanks around it") << QStringLiteral("  bob ") << QStringList{QStringLiteral("bob@x.example")};
        // A lone blank trims to an empty text, which is contained in every name. It has to be
        // caught before matching, or the whole book would be offered.
        QTest::newRow("nothing typed, nothing offered") << QStringLiteral(" ") << QStringList{};
        QTest::newRow("no match") << QStringLiteral("zz") << QStringList{};
    }
    void offersAreRankedByHowOftenAndHowLately()
    {
        QFETCH(QString, typed);
        QFETCH(QStringList, offers);
        // Each entry is name, address, times mailed and time last mailed in seconds. The weights
        // noted beside them halve every 30 days: 200 days are 6.7 halvings, 2 days take 6 down to
        // 5.7. The entries are not in ranked order, so an unsorted result fails the first row.
        const std::vector<Contact> book = {
            {"Anna Old", "anna@old.example", 40, kNow - 200 * kDay}, // often, long ago: 40 / 2^6.7 = 0.39
            {"Ann Work", "ann@work.example", 6, kNow - 2 * kDay},    // lately: 5.7
            {"Dan", "dan@x.example", 1, kNow - 1 * kDay},            // once, yesterday: 0.98
            {"Andy", "andy@never.example", 0, 0},                    // never mailed: last
            {"Bob Smith", "bob@x.example", 3, kNow - 10 * kDay},
            {"Dylan", "dylan@never.example", 0, 0},
        };
        QCOMPARE(Offered(book, typed), offers);
    }

    void offerTextsQuoteNamesThatWouldSplit()
    {
        // With a name, the address goes in angle brackets; the next check, without one, expects
        // the bare address and no empty brackets.
        QCOMPARE(tarnbox::ui::OfferText({"Ann", "ann@x.example", 0, 0}), QStringLiteral("Ann <ann@x.example>"));
        QCOMPARE(tarnbox::ui::OfferText({"", "ann@x.example", 0, 0}), QStringLiteral("ann@x.example"));
        // The comma would split the name into two entries, so the name is put in quotes. The
        // quotes inside it are dropped, since they would end the quoted part early: Doe, "J"
        // becomes "Doe, J".
        QCOMPARE(tarnbox::ui::OfferText({"Doe, \"J\"", "j@x.example", 0, 0}),
                 QStringLiteral("\"Doe, J\" <j@x.example>"));
    }

    // Typing in a field offers the contacts read once from the service; Tab takes the best, and
    // each entry after a comma is completed on its own. Sends keep the list up to date.
    void eachEntryIsCompletedOnItsOwn()
    {
        EngineBridge bridge(Config());
        SignIn(bridge);
        // The test relies on this being the book that the window's completer reads and that a send
        // updates; it is asked again for its contacts at the end.
        AddressBook& book = AddressBook::of(bridge);
        AddContact(book, "Carol Jones", "carol@example.net");
        AddContact(book, "Caroline", "caroline@example.net");
        TfmSendMsg w(bridge);
        w.show();
        // Keyboard focus takes effect only in an active window, so the typing below has to wait
        // for it.
        QVERIFY(QTest::qWaitForWindowActive(&w));
        // Offers come from the list in memory. Typing before it has arrived could find nothing to
        // offer.
        QTRY_VERIFY_WITH_TIMEOUT(book.loaded(), 10000);

        auto* to = Find<QLineEdit>(w, "edtTo");
        to->setFocus();
        // "jon" begins Jones and is not in Caroline, hence a single row.
        QTest::keyClicks(to, QStringLiteral("jon"));
        QAbstractItemView* popup = to->findChild<tarnbox::ui::AddressCompleter*>()->completer()->popup();
        QVERIFY(popup != nullptr);
        QTRY_VERIFY(popup->isVisible());
        QCOMPARE(popup->model()->rowCount(), 1);
        // Keys go to the popup, not the field, because an open popup takes the keyboard. The text
        // inserted ends in a comma and a blank, so the next entry can be typed straight away.
        QTest::keyClick(popup, Qt::Key_Tab);
        QCOMPARE(to->text(), QStringLiteral("Carol Jones <carol@example.net>, "));
        // Only the part after the last comma is looked up. "carol" begins both names, so two rows
        // are offered; the whole text of the field would match neither contact.
        QTest::keyClicks(to, QStringLiteral("carol"));
        QTRY_VERIFY(popup->isVisible());
        QCOMPARE(popup->model()->rowCount(), 2);
        QTest::keyClick(popup, Qt::Key_Down);
        QTest::keyClick(popup, Qt::Key_Return);
        // Accepting an offer replaces the fragment being typed and leaves the finished entry
        // before it untouched.
        QCOMPARE(to->text(), QStringLiteral("Carol Jones <carol@example.net>, Caroline <caroline@example.net>, "));

        // Sent to Caroline, she ranks first from now on: the list was kept up to date here.
        to->setText(QStringLiteral("Caroline <caroline@example.net>"));
        Find<QLineEdit>(w, "edtSubject")->setText(QStringLiteral("Ranked"));
        // This window is a local variable, so it must not close and delete itself after the send,
        // as the one in the Bcc test does.
        Find<QCheckBox>(w, "cbCloseOnFinish")->setChecked(false);
        w.Send();
        QTRY_VERIFY_WITH_TIMEOUT(OutcomeBox() != nullptr && !w.sending(), 15000);
        QCOMPARE(OutcomeBox()->text(), QStringLiteral("Send Mail Completed."));
        CloseBoxes();
        // Ranked by the real clock instead of kNow, because the send has just been counted at the
        // real time. With one mail against none, Caroline must come before Carol.
        QCOMPARE(tarnbox::ui::RankOffers(book.contacts(), QStringLiteral("carol"), QDateTime::currentSecsSinceEpoch())
                     .front()
                     .address,
                 std::string("caroline@example.net"));
    }

    // Senders and recipients of the mail read are offered too, after the contacts, once each.
    void addressesSeenInTheMailAreOffered()
    {
        // A default configuration and no sign-in: the book has nothing from the service, so each
        // candidate below comes from noteSeen().
        EngineBridge bridge{tarnbox::engine::EngineConfig{}};
        AddressBook& book = AddressBook::of(bridge);
        std::vector<tarnbox::protocol::MessageCard> cards(2);
        cards[0].fromName = "Zed Seen";
        cards[0].fromAddress = "zed@seen.example";
        // The comma inside the quotes belongs to the name, so this line holds two recipients and
        // not three.
        cards[0].to = "me@mail.localhost, \"Doe, Jo\" <jo@seen.example>";
        cards[1].fromName = "me"; // the account itself
        cards[1].fromAddress = "self@mail.localhost";
        // The first entry is Zed again in other case and adds nothing; the second has no address
        // in it and is dropped.
        cards[1].cc = "ZED@seen.example, not an address";
        book.noteSeen(cards); // as the reader hands them on before it shows them
        std::vector<tarnbox::protocol::ThreadRow> rows(2);
        rows[0].ReplyTo = "row@seen.example"; // as the thread list does
        rows[1].ReplyTo = "jo@SEEN.example";
        book.noteSeen(rows);
        QStringList seen;
        for (const Contact& c : book.candidates())
            seen << QString::fromStdString(c.name + " <" + c.address + ">");
        QCOMPARE(seen,
                 (QStringList{QStringLiteral("Zed Seen <zed@seen.example>"), QStringLiteral(" <me@mail.localhost>"),
                              QStringLiteral("Doe, Jo <jo@seen.example>"), QStringLiteral(" <row@seen.example>")}));
        QVERIFY(book.contacts().empty()); // nothing of it is a contact
    }

    // What cannot be an address keeps the window as it is: the box names it, the field is marked,
    // nothing is posted and the progress stays empty.
    void anAddressThatCannotBeOneIsNeverPosted_data()
    {
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("cc");
        QTest::addColumn<QString>("bcc");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        // A valid recipient for the rows whose fault lies in CC or Bcc, so that the
        // missing-recipient message cannot come up instead.
        const QString ok = QString::fromStdString(ServiceProcess::otherAddress());
        QTest::newRow("bob@") << QStringLiteral("bob@") << QString() << QString() << QStringLiteral("edtTo")
                              << QStringLiteral("'bob@' is not an e-mail address.");
        // The first entry is valid, and the box must name only the second, not the whole line.
        QTest::newRow("second entry of CC")
            << ok << QStringLiteral("ann@example.org, bob") << QString() << QStringLiteral("edtCC")
            << QStringLiteral("'bob' is not an e-mail address.");
        QTest::newRow("space inside, in Bcc")
            << ok << QString() << QStringLiteral("Ann <ann smith@example.org>") << QStringLiteral("edtBcc")
            << QStringLiteral("'Ann <ann smith@example.org>' is not an e-mail address.");
        QTest::newRow("nothing before the @")
            << QStringLiteral("@example.org") << QString() << QString() << QStringLiteral("edtTo")
            << QStringLiteral("'@example.org' is not an e-mail address.");
        // Commas and blanks alone count as no entry, not as a bad one. The mark goes to the To
        // field, although the text stands in CC.
        QTest::newRow("no recipient") << QString() << QStringLiteral(" , ") << QString() << QStringLiteral("edtTo")
                                      << QStringLiteral("Please specify at least one recipient.");
    }
    void anAddressThatCannotBeOneIsNeverPosted()
    {
        QFETCH(QString, to);
        QFETCH(QString, cc);
        QFETCH(QString, bcc);
        QFETCH(QString, field);
        QFETCH(QString, text);
        EngineBridge bridge(Config());
        SignIn(bridge);
        TfmSendMsg w(bridge);
        w.show();
        Find<QLineEdit>(w, "edtTo")->setText(to);
        Find<QLineEdit>(w, "edtCC")->setText(cc);
        Find<QLineEdit>(w, "edtBcc")->setText(bcc);
        Find<QLineEdit>(w, "edtSubject")->setText(QStringLiteral("Never posted"));
        // The log grows across tests. Its length now marks where this send's lines would begin,
        // and the check below reads only from there.
        const std::size_t logged = tarnbox::testing::ReadFileBytes(service->logPath()).size();
        QTest::mouseClick(Find<QPushButton>(w, "btnSend"), Qt::LeftButton);
        // Looked for right after the click without waiting: the addresses are checked before the
        // click returns.
        QVERIFY(OutcomeBox() != nullptr);
        QCOMPARE(OutcomeBox()->text(), text);
        CloseBoxes();
        QVERIFY(!w.sending());
        auto* marked = Find<QLineEdit>(w, field.toLatin1().constData());
        QVERIFY(marked->property("addressError").toBool());
        QVERIFY(marked->isVisible()); // a hidden Bcc is shown to be mended
        QCOMPARE(Find<QProgressBar>(w, "ProgressBar1")->value(), 0);
        QVERIFY(Find<QLabel>(w, "Label4")->text().isEmpty());
        // A barrier: a listing queued after the send would have run after its post.
        bool listed = false;
        tarnbox::engine::OperationId barrier = 0;
        // Connected before list() is called, so its end cannot be missed. The lambda reads barrier
        // by reference and sees the id assigned on the next statement.
        connect(&bridge, &EngineBridge::operationFinished, this,
                [&](tarnbox::engine::OperationId id, auto, const auto&) { listed = listed || id == barrier; });
        barrier = bridge.engine().list("inbox");
        QTRY_VERIFY_WITH_TIMEOUT(listed, 10000);
        const std::string log = tarnbox::testing::ReadFileBytes(service->logPath()).substr(logged);
        QVERIFY2(log.find("POST /gmail") == std::string::npos, log.c_str());
        // Typing in the field takes the mark away.
        QTest::keyClick(marked, Qt::Key_End);
        QTest::keyClicks(marked, QStringLiteral("x"));
        QVERIFY(!marked->property("addressError").toBool());
    }

    void bccIsHiddenUntilAskedForAndUnseenByTheOthers()
    {
        EngineBridge bridge(Config());
        SignIn(bridge);
        // The window deletes itself after a confirmed send. QPointer turns null then, which the
        // wait further down uses as the sign that the send went through.
        QPointer<TfmSendMsg> w = new TfmSendMsg(bridge);
        w->show();
        QVERIFY(QTest::qWaitForWindowActive(w));
        auto* bcc = Find<QLineEdit>(*w, "edtBcc");
        QVERIFY(!bcc->isVisible());
        QTest::mouseClick(Find<QPushButton>(*w, "btnBcc"), Qt::LeftButton);
        QVERIFY(bcc->isVisible());
        QVERIFY(bcc->hasFocus());
        QVERIFY(!Find<QPushButton>(*w, "btnBcc")->isVisible());

        // The time in milliseconds makes the subject unique, so the queries below find this
        // message and no other.
        const QString subject = QStringLiteral("Blind copy ") + QString::number(QDateTime::currentMSecsSinceEpoch());
        Find<QLineEdit>(*w, "edtTo")->setText(QString::fromStdString(ServiceProcess::demoAddress()));
        bcc->setText(QString::fromStdString(ServiceProcess::otherAddress()));
        Find<QLineEdit>(*w, "edtSubject")->setText(subject);
        w->Send();
        QTRY_VERIFY_WITH_TIMEOUT(w.isNull(), 15000);
        CloseBoxes();
        // The Bcc recipient got it, in a copy that names no Bcc; the sender's own copy keeps it.
        const tarnbox::testing::Database db(service->dbPath());
        QCOMPARE(db.messages(ServiceProcess::kOtherUser, subject.toStdString(), false).size(), std::size_t(1));
        // An empty bcc_line gives "|" followed by the To address. In SQL a NULL joined to text
        // gives NULL, so the column has to be empty text for this to match.
        QCOMPARE(db.value("SELECT bcc_line || '|' || to_line FROM messages WHERE subject=?1 AND is_sent=0",
                          subject.toStdString()),
                 "|" + ServiceProcess::demoAddress());
        QCOMPARE(db.value("SELECT bcc_line FROM messages WHERE subject=?1 AND is_sent=1", subject.toStdString()),
                 ServiceProcess::otherAddress());
    }
};

// The class with Q_OBJECT is declared in a .cpp file, so its generated .moc file has to be
// included after it.
QTEST_MAIN(TestComposeAddresses)
#include "test_compose_addresses.moc"
