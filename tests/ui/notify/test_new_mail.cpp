// Noticing new mail in inbox listings, telling the desktop through its notification service, and
// the autostart entry.
#include "tests/ui/NotificationServer.h"
#include "ui/notify/Autostart.h"
#include "ui/notify/DesktopNotifier.h"
#include "ui/notify/NewMailTracker.h"
#include "ui/notify/NewMailWatch.h"
#include "ui/notify/WakeWatcher.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using tarnbox::protocol::ThreadRow;
using tarnbox::testing::NotificationServer;
using tarnbox::testing::PrivateBus;
using tarnbox::ui::DesktopNotifier;
using tarnbox::ui::NewMailTracker;
using tarnbox::ui::NewMailWatch;
using namespace std::chrono_literals;

namespace {

// Builds one line of an inbox listing. The defaults let cases that depend on the thread's id, date
// and unread flag leave out sender and subject.
ThreadRow Row(const char* id, const char* date, bool unread, const char16_t* from = u"Ann",
              const char* subject = "Lunch?")
{
    ThreadRow row;
    row.ThreadId = id;
    row.Date = date;
    row.Unread = unread;
    row.From = from;
    row.Subject = subject;
    return row;
}

// Keeps the order of the arrivals, so comparing the result checks their order as well as which
// threads they are.
QStringList Ids(const std::vector<NewMailTracker::Arrival>& arrivals)
{
    QStringList ids;
    for (const auto& a : arrivals)
        ids << QString::fromStdString(a.threadId);
    return ids;
}

} // namespace

// A slot ending in _data supplies the rows for the slot of the same name. The tests that expect
// notifications run on a PrivateBus with a NotificationServer of their own, so they neither need
// nor disturb the desktop's service.
class TestNewMail : public QObject
{
    Q_OBJECT

private slots:
    void trackerArrivals_data();
    void trackerArrivals();
    void trackerGathersUntilLooked();
    void trackerRemembersAcrossStarts();
    void senders_data();
    void senders();
    void notifierReplacesAndWithdraws();
    void notifierEscapesOnlyForMarkup();
    void notifierWithoutService();
    void autostartEntry();
    void watchNotifiesOnlyWhatIsNews();
    void watchChecksAndCountsFailures();
};

// Each row gives two listings in a row and the ids the second must report, in listing order.
void TestNewMail::trackerArrivals_data()
{
    QTest::addColumn<std::vector<ThreadRow>>("before");
    QTest::addColumn<std::vector<ThreadRow>>("after");
    QTest::addColumn<QStringList>("arrived");

    const ThreadRow a = Row("a", "9:00am", false), b = Row("b", "8:00am", true), c = Row("c", "Nov 2", false);
    QTest::newRow("same listing: nothing") << std::vector{a, b, c} << std::vector{a, b, c} << QStringList{};
    QTest::newRow("new unread threads on top, newest first")
        << std::vector{a, b, c} << std::vector{Row("n2", "9:30am", true), Row("n1", "9:20am", true), a, b, c}
        << QStringList{QStringLiteral("n2"), QStringLiteral("n1")};
    QTest::newRow("new thread already read elsewhere: nothing")
        << std::vector{a, b, c} << std::vector{Row("n", "9:30am", false), a, b, c} << QStringList{};
    // Thread c goes from "Nov 2" and read to "9:40am" and unread, so a known id is reported again
    // when its date has changed too.
    QTest::newRow("known thread with a newer unread message")
        << std::vector{a, b, c} << std::vector{Row("c", "9:40am", true), a, b} << QStringList{QStringLiteral("c")};
    // Only the unread flag of a changes and its date stays "9:00am", so the flag alone does not
    // make an arrival.
    QTest::newRow("known thread marked unread: no news")
        << std::vector{a, b, c} << std::vector{Row("a", "9:00am", true), b, c} << QStringList{};
    // Covers the sender both bare and with a message count, since "me (2)" is still nobody but me.
    QTest::newRow("my own mail to myself: nothing")
        << std::vector{a, b} << std::vector{Row("m", "9:30am", true, u"me"), Row("m2", "9:31am", true, u"me (2)"), a, b}
        << QStringList{};
    QTest::newRow("an answer to my thread counts")
        << std::vector{a, b} << std::vector{Row("r", "9:30am", true, u"me, Bob (2)"), a, b}
        << QStringList{QStringLiteral("r")};
    // The id "old" is unknown and unread, yet it stands below known threads with an older date: it
    // came into view because b left the page.
    QTest::newRow("thread moving up from below the page: nothing")
        << std::vector{a, b, c} << std::vector{a, c, Row("old", "Oct 1", true)} << QStringList{};
    // An empty first listing still counts as a listing, so whatever follows it is new.
    QTest::newRow("empty inbox gets its first mail")
        << std::vector<ThreadRow>{} << std::vector{Row("n", "9:30am", true)} << QStringList{QStringLiteral("n")};
}

// Compares three times: the first listing sets the baseline, the second gives the arrivals, and
// the third repeats the second.
void TestNewMail::trackerArrivals()
{
    QFETCH(std::vector<ThreadRow>, before);
    QFETCH(std::vector<ThreadRow>, after);
    QFETCH(QStringList, arrived);
    NewMailTracker tracker;
    QVERIFY(tracker.compare(before).empty()); // the first listing of a run tells nothing
    QCOMPARE(Ids(tracker.compare(after)), arrived);
    QCOMPARE(tracker.unseenCount(), arrived.size());
    // Each comparison makes its listing the new baseline, so the same arrivals are not reported
    // twice.
    QVERIFY(tracker.compare(after).empty());
}

// compare() returns only what is new since the last listing, while the unseen threads add up over
// several calls until looked() clears them.
void TestNewMail::trackerGathersUntilLooked()
{
    NewMailTracker tracker;
    std::vector rows{Row("a", "9:00am", false)};
    tracker.compare(rows);
    rows.insert(rows.begin(), Row("b", "9:10am", true, u"Bob", "First"));
    tracker.compare(rows);
    // The expected sender is Dee: the count "(3)" is dropped, and the last name that is not "me"
    // wins.
    rows.insert(rows.begin(), Row("c", "9:20am", true, u"Cy, me, Dee (3)", "Second"));
    tracker.compare(rows);
    QCOMPARE(tracker.unseenCount(), 2);
    QCOMPARE(tracker.newestUnseen()->threadId, std::string("c"));
    QCOMPARE(tracker.newestUnseen()->sender, std::u16string(u"Dee"));
    QCOMPARE(tracker.newestUnseen()->subject, std::string("Second"));
    // b again with a newer message: still one thread unseen, now the newest.
    rows[1].Date = "9:30am";
    // Swaps the first two rows, turning c, b, a into b, c, a, as a listing puts a thread with a
    // newer message on top. The date had to be set first, while b was still at index 1.
    std::rotate(rows.begin(), rows.begin() + 1, rows.begin() + 2);
    QCOMPARE(Ids(tracker.compare(rows)), QStringList{QStringLiteral("b")});
    // Unseen mail is counted by thread, so b's second message moves it to the front without making
    // the count 3.
    QCOMPARE(tracker.unseenCount(), 2);
    QCOMPARE(tracker.newestUnseen()->threadId, std::string("b"));
    tracker.looked();
    QCOMPARE(tracker.unseenCount(), 0);
    QVERIFY(!tracker.newestUnseen());
}

void TestNewMail::trackerRemembersAcrossStarts()
{
    std::vector<ThreadRow> rows;
    // Gives 100 ids of twelve hex digits, fa0000000000 to fa0000000063, with every second thread
    // unread.
    for (int i = 0; i < 100; ++i)
        rows.push_back(Row(QByteArray::number(0xfa0000000000 + i, 16).constData(), "Nov 2", i % 2 == 0));
    NewMailTracker first;
    first.compare(rows);
    const std::string saved = first.saved();
    // The ids alone would take 1200 characters for all 100 threads, leaving about 8 for each one's
    // other data and separators, so a longer format can break this limit.
    QVERIFY(saved.size() < 2047); // one setting.ini value
    QVERIFY(!saved.empty());

    // The next run: what came meanwhile counts at its first listing; threads below what was kept do not.
    NewMailTracker next;
    // Has to come before the first compare(), which then measures against the saved state instead
    // of just setting a baseline.
    next.restore(saved);
    rows.insert(rows.begin(), Row("fb0000000001", "9:00am", true));
    // Fifty of the older threads are unread as well, so this also shows that those are not taken
    // for new mail.
    QCOMPARE(Ids(next.compare(rows)), QStringList{QStringLiteral("fb0000000001")});

    // A damaged value is nothing remembered: the first listing tells nothing.
    for (const char* damaged : {"", "garbage", ",,:,", "abc:123"}) {
        NewMailTracker fresh;
        // The listing now has 51 unread threads, so a damaged value taken for a real memory would
        // be likely to show up as arrivals.
        fresh.restore(damaged);
        QVERIFY2(fresh.compare(rows).empty(), damaged);
    }
}

// Pairs a listing's sender text with two answers: whether it names only me, and whose name a
// notification should show.
void TestNewMail::senders_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<bool>("meOnly");
    QTest::addColumn<QString>("newest");
    QTest::newRow("one") << QStringLiteral("Ann") << false << QStringLiteral("Ann");
    // With nobody else in the thread, the newest sender falls back to "me" instead of being empty.
    QTest::newRow("me") << QStringLiteral("me") << true << QStringLiteral("me");
    QTest::newRow("me with count") << QStringLiteral("me (4)") << true << QStringLiteral("me");
    QTest::newRow("others after me") << QStringLiteral("me, Bob (2)") << false << QStringLiteral("Bob");
    // "me" is passed over even when it comes last, so the name before it is used.
    QTest::newRow("me last") << QStringLiteral("Ann Lee, me (2)") << false << QStringLiteral("Ann Lee");
    // Only a number in parentheses is a message count; other text in them belongs to the name and
    // stays.
    QTest::newRow("name with parentheses") << QStringLiteral("Bo (work)") << false << QStringLiteral("Bo (work)");
    QTest::newRow("empty") << QString() << false << QString();
}

void TestNewMail::senders()
{
    QFETCH(QString, from);
    QFETCH(bool, meOnly);
    QFETCH(QString, newest);
    QCOMPARE(NewMailTracker::FromMeOnly(from.toStdU16String()), meOnly);
    QCOMPARE(QString::fromStdU16String(NewMailTracker::NewestSender(from.toStdU16String())), newest);
}

// Follows one notification through its life: shown, replaced, clicked, withdrawn and shown anew.
// The server's list records each request, so its size is the number of calls and not of
// notifications on screen.
void TestNewMail::notifierReplacesAndWithdraws()
{
    PrivateBus bus;
    NotificationServer server(bus.connect(QStringLiteral("server")));
    DesktopNotifier notifier(nullptr, bus.connect(QStringLiteral("client")));
    QSignalSpy activated(&notifier, &DesktopNotifier::activated);

    notifier.show(QStringLiteral("1 new message"), QStringLiteral("Ann: Lunch?"));
    // The id comes with the service's answer, after show() has returned, so it is polled. Once it
    // is there, the request is in the server's list too.
    QTRY_VERIFY(notifier.id() != 0);
    QCOMPARE(server.notices.size(), std::size_t(1));
    // Zero asks the service for a new notification; any other value names the one to replace.
    QCOMPARE(server.notices[0].replacesId, 0u);
    QCOMPARE(server.notices[0].summary, QStringLiteral("1 new message"));
    QCOMPARE(server.notices[0].body, QStringLiteral("Ann: Lunch?"));
    // The service reports a click on the notification itself as the action "default", so without
    // it activated() could not follow from such a click.
    QVERIFY(server.notices[0].actions.contains(QStringLiteral("default")));
    QCOMPARE(server.notices[0].hints.value(QStringLiteral("desktop-entry")).toString(),
             QStringLiteral("org.example.tarnbox"));
    const uint id = notifier.id();

    // Two shows in a row, the second before the first's id is known: one replaced notification.
    notifier.show(QStringLiteral("2 new messages"), QStringLiteral("Bob: Notes"));
    notifier.show(QStringLiteral("3 new messages"), QStringLiteral("Cy: Plans"));
    QTRY_COMPARE(server.notices.size(), std::size_t(3));
    QCOMPARE(server.notices[1].replacesId, id);
    QCOMPARE(server.notices[2].replacesId, id);
    QCOMPARE(server.notices[2].summary, QStringLiteral("3 new messages"));

    // Action signals reach every listener on the bus, so the notifier has to compare ids. The
    // foreign one is sent first, so it has already been delivered when the right one is counted.
    server.invoke(id + 1); // someone else's
    server.invoke(id);
    QTRY_COMPARE(activated.size(), 1);
    // Looks up the existing connection by its name and waits for an answer on it, so a late second
    // activation would have arrived before the recount.
    QVERIFY(tarnbox::testing::BusRoundTrip(QDBusConnection(QStringLiteral("client"))));
    QCOMPARE(activated.size(), 1);

    notifier.withdraw();
    QTRY_COMPARE(server.closed, std::vector<uint>{id});
    QCOMPARE(notifier.id(), 0u);
    notifier.withdraw(); // nothing on screen: nothing asked
    notifier.show(QStringLiteral("1 new message"), QString());
    QTRY_COMPARE(server.notices.size(), std::size_t(4));
    // Withdrawing forgets the id, so the next notification starts anew instead of trying to
    // replace a closed one.
    QCOMPARE(server.notices[3].replacesId, 0u);
    // Messages from one connection arrive in order, so a close sent by the second withdraw() would
    // have come before the fourth notice and made this 2.
    QCOMPARE(server.closed.size(), std::size_t(1));
}

// A service that announces "body-markup" reads the body as markup, so < must become &lt; and &
// must become &amp;. Any other service would show those escapes literally, so it gets the text
// unchanged.
void TestNewMail::notifierEscapesOnlyForMarkup()
{
    for (const bool markup : {false, true}) {
        // Declared first so that it is destroyed last, after the server and the notifier that use
        // its connections.
        PrivateBus bus;
        QStringList capabilities{QStringLiteral("actions"), QStringLiteral("body")};
        if (markup)
            capabilities << QStringLiteral("body-markup");
        NotificationServer server(bus.connect(QStringLiteral("server")), capabilities);
        DesktopNotifier notifier(nullptr, bus.connect(QStringLiteral("client")));
        QVERIFY(tarnbox::testing::BusRoundTrip(QDBusConnection(QStringLiteral("client")))); // the capabilities' answer
        notifier.show(QStringLiteral("1 new message"), QStringLiteral("Ann: <b>Tom & Jerry</b>"));
        QTRY_COMPARE(server.notices.size(), std::size_t(1));
        QCOMPARE(server.notices[0].body, markup ? QStringLiteral("Ann: &lt;b&gt;Tom &amp; Jerry&lt;/b&gt;")
                                                : QStringLiteral("Ann: <b>Tom & Jerry</b>"));
    }
}

// Show, replace and withdraw must do no harm when nobody answers, and no id may be left that a
// later call would try to replace or close.
void TestNewMail::notifierWithoutService()
{
    // A bus without a notification service, and no bus at all (the ctest environment).
    PrivateBus bus;
    for (const QDBusConnection& connection :
         {bus.connect(QStringLiteral("client")),
          QDBusConnection::connectToBus(QStringLiteral("disabled:"), QStringLiteral("none"))}) {
        DesktopNotifier notifier(nullptr, connection);
        notifier.show(QStringLiteral("1 new message"), QStringLiteral("Ann: Lunch?"));
        notifier.show(QStringLiteral("2 new messages"), QStringLiteral("Bob: Notes"));
        notifier.withdraw();
        QVERIFY(tarnbox::testing::BusRoundTrip(connection));
        QCOMPARE(notifier.id(), 0u);
    }
}

void TestNewMail::autostartEntry()
{
    QTemporaryDir config;
    // Sends the entry to the temporary folder, so the test does not touch the user's own autostart
    // setting. It must be set before EntryPath() is asked.
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    const QString path = tarnbox::ui::Autostart::EntryPath();
    QCOMPARE(path, config.path() + QStringLiteral("/autostart/org.example.tarnbox.desktop"));
    QVERIFY(!tarnbox::ui::Autostart::IsOn());

    // A program path that needs the Exec line's quoting and escapes.
    const QString program = config.path() + QStringLiteral("/my \"mail\" $x\\100%/tarnbox");
    // Set() reports by text, and an empty string means success.
    QCOMPARE(tarnbox::ui::Autostart::Set(true, program), QString());
    QVERIFY(tarnbox::ui::Autostart::IsOn());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    QVERIFY2(text.contains(QStringLiteral("\nExec=\"") + config.path() +
                           QStringLiteral("/my \\\\\"mail\\\\\" \\\\$x\\\\\\\\100%%/tarnbox\" --minimized\n")),
             qPrintable(text));

    QProcess validate;
    // Runs an external program that must be installed, or the wait below fails. Any output on its
    // standard output fails the test too, even with exit code 0.
    validate.start(QStringLiteral("desktop-file-validate"), {path});
    QVERIFY(validate.waitForFinished(10000));
    QVERIFY2(validate.exitCode() == 0 && validate.readAll().isEmpty(), qPrintable(text));

    QCOMPARE(tarnbox::ui::Autostart::Set(false, program), QString());
    QVERIFY(!QFile::exists(path));
    QCOMPARE(tarnbox::ui::Autostart::Set(false, program), QString()); // already gone: fine
    qunsetenv("XDG_CONFIG_HOME");
}

// Drives the tracker and the notifier together through inboxListed(), whose second argument says
// whether the user has the inbox in front.
void TestNewMail::watchNotifiesOnlyWhatIsNews()
{
    PrivateBus bus;
    NotificationServer server(bus.connect(QStringLiteral("server")));
    NewMailWatch watch(nullptr, bus.connect(QStringLiteral("client")));
    QSignalSpy shown(&watch, &NewMailWatch::showThread);
    std::vector rows{Row("a", "9:00am", true, u"Ann", "Old")};
    watch.tracker().restore("");
    watch.inboxListed(rows, false); // the first listing of a run: never a notification
    rows.insert(rows.begin(), Row("b", "9:10am", true, u"Bob", "Tom &amp; Jerry"));
    watch.inboxListed(rows, false);
    QTRY_COMPARE(server.notices.size(), std::size_t(1));
    QCOMPARE(server.notices[0].summary, QStringLiteral("1 new message"));
    // Subjects arrive with HTML entities, so &amp; is decoded before the text goes to the
    // notifier, which escapes again only for a service with markup.
    QCOMPARE(server.notices[0].body, QStringLiteral("Bob: Tom & Jerry"));
    QVERIFY(watch.newMail());
    rows.insert(rows.begin(), Row("c", "9:20am", true, u"me", "Note to self"));
    watch.inboxListed(rows, false); // my own: nothing
    rows.insert(rows.begin(), Row("d", "9:30am", true, u"Dee", "Plans"));
    watch.inboxListed(rows, false);
    QTRY_COMPARE(server.notices.size(), std::size_t(2));
    // The two are b and d. Had my own note c been counted, this would say 3.
    QCOMPARE(server.notices[1].summary, QStringLiteral("2 new messages"));
    QCOMPARE(server.notices[1].replacesId, server.notices[0].id);
    server.invoke(server.notices[0].id);
    QTRY_COMPARE(shown.size(), 1);
    // The notification began with b, but a click opens the newest unseen thread, which by now is
    // d.
    QCOMPARE(shown[0][0].toString(), QStringLiteral("d"));

    // While the user has the inbox in front: no notification, and the one shown goes.
    rows.insert(rows.begin(), Row("e", "9:40am", true, u"Eve", "Hi"));
    watch.inboxListed(rows, true);
    QTRY_COMPARE(server.closed.size(), std::size_t(1));
    // Gives an unwanted notification for e time to reach the server, so the unchanged count below
    // means that none was sent.
    QVERIFY(tarnbox::testing::BusRoundTrip(QDBusConnection(QStringLiteral("client"))));
    QCOMPARE(server.notices.size(), std::size_t(2));
    QCOMPARE(watch.tracker().unseenCount(), 0);
    // Called before newMail() is asked again: showing the window must leave that flag off.
    watch.windowShown();
    QVERIFY(!watch.newMail());
}

// The bus address is a disabled one, so this covers timing and failure counting without any
// notification service.
void TestNewMail::watchChecksAndCountsFailures()
{
    NewMailWatch watch(nullptr, QDBusConnection::connectToBus(QStringLiteral("disabled:"), QStringLiteral("off")));
    QSignalSpy due(&watch, &NewMailWatch::checkDue);
    QSignalSpy failed(&watch, &NewMailWatch::checkFailed);
    // Short enough for the real timer to fire during the wait below. Checking needs both a
    // positive interval and a connection, and the next lines supply them one at a time.
    watch.setInterval(40ms);
    QVERIFY(!watch.checking()); // not connected
    watch.setConnected(true);
    QVERIFY(watch.checking());
    QVERIFY(due.wait(2000));
    // Set directly after the first signal, before events are handled again, so the timer cannot
    // add a second one to the count of 1 below.
    watch.setInterval(0ms);
    QVERIFY(!watch.checking());
    watch.checkNow(); // off: nothing
    QCOMPARE(due.size(), 1);
    // An hour keeps the timer out of the way, so each further signal comes from checkNow() or from
    // waking.
    watch.setInterval(1h);
    watch.checkNow(); // the network came back: now, not in an hour
    QCOMPARE(due.size(), 2);
    // What tells of a resume or the network coming back is listening once checks are on.
    auto* wake = watch.findChild<tarnbox::ui::WakeWatcher*>();
    QVERIFY(wake != nullptr);
    emit wake->awake();
    // Counted without waiting, so the wake signal must lead to a check within the emit itself.
    QCOMPARE(due.size(), 3);

    for (int i = 1; i <= 3; ++i) {
        // Asked before each failure, so it shows that none, one or two in a row do not yet mean
        // offline; the third does. Each one still emits checkFailed.
        QVERIFY(!watch.offline());
        watch.checkFinished(false, QStringLiteral("Could not reach the mail service: ") + QString::number(i));
        QCOMPARE(failed.size(), i);
    }
    QVERIFY(watch.offline());
    // The newest reason is kept, not the first, so the text ends in 3.
    QCOMPARE(watch.failure(), QStringLiteral("Could not reach the mail service: 3"));
    watch.checkFinished(true, {});
    QVERIFY(!watch.offline());
    // The success set the count back to zero, so this is failure one and not four.
    watch.checkFinished(false, QStringLiteral("again"));
    QVERIFY(!watch.offline()); // counted afresh after a success
}

QTEST_MAIN(TestNewMail)
#include "test_new_mail.moc"
