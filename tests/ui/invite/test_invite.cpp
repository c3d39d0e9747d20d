// The invite requester against a real tarnbox-service: what Start refuses, the five answers, the
// flood warning, answers that never came, and what closing the window does.
#include "tests/support/RecordingTransport.h"
#include "tests/support/ServiceConfigs.h"
#include "tests/support/ServiceProcess.h"
#include "tests/ui/FindChild.h"
#include "tests/ui/ServiceSuite.h"
#include "ui/about/tbAlert.h"
#include "ui/invite/InviteAnswer.h"
#include "ui/invite/tbInvite.h"
#include "ui/main/EngineBridge.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <mutex>

using tarnbox::testing::Find;
using tarnbox::testing::RecordingTransport;
using tarnbox::testing::ServiceProcess;
using tarnbox::ui::TfmInvite;

namespace {

const QString kNotEnough = QStringLiteral("Not enough invites available. Please Wait...");
const QString kFlood = QStringLiteral("Flooding detection is actived by server, Cookie will regen.");
const QString kAlreadySent =
    QStringLiteral("Please input another e-mail address, this email address is already used to apply.");
const QString kError = QStringLiteral("Some Error Exist, Please try again later");
const QString kInvited = QStringLiteral("Invites available. Please Check E-mail.");

} // namespace

class TestInvite : public QObject, tarnbox::testing::ServiceSuite
{
    Q_OBJECT

    std::shared_ptr<RecordingTransport> transport;
    std::unique_ptr<tarnbox::ui::EngineBridge> bridge;

    // A window that polls every few milliseconds.
    std::unique_ptr<TfmInvite> Window()
    {
        auto w = std::make_unique<TfmInvite>(*bridge);
        w->setPollInterval(20);
        w->show();
        return w;
    }

    static void StartWith(TfmInvite& w, const QString& address)
    {
        auto* mail = Find<QLineEdit>(w, "edtMail");
        mail->clear();
        QTest::keyClicks(mail, address);
        QTest::mouseClick(Find<QPushButton>(w, "btnStart"), Qt::LeftButton);
    }

    // Every request for the invitation service queued before this one has ended once it has (one
    // lane, in order). It asks for the service's page itself: drained() counts those requests.
    void Drain()
    {
        tarnbox::engine::OperationId id = 0;
        bool done = false;
        const auto connection =
            connect(bridge.get(), &tarnbox::ui::EngineBridge::operationFinished, this,
                    [&](tarnbox::engine::OperationId finished, auto, const auto&) { done = done || finished == id; });
        id = bridge->engine().fetchInvitePage();
        ++drained;
        QTRY_VERIFY_WITH_TIMEOUT(done, 10000);
        disconnect(connection);
    }
    int drained = 0;

    std::vector<tarnbox::core::TransferRequest> InviteRequests() const
    {
        std::vector<tarnbox::core::TransferRequest> out;
        for (auto& r : transport->requests())
            if (r.url.find("/gmailomatic.php") != std::string::npos)
                out.push_back(r);
        return out;
    }

    void Invites(const char* free, const char* served = nullptr)
    {
        std::vector<std::string> args{"invites", "--free", free};
        if (served) {
            args.emplace_back("--served");
            args.emplace_back(served);
        }
        QCOMPARE(service->runTool(args), 0);
    }

private slots:
    void initTestCase()
    {
        ServiceProcess::Options options;
        options.demoThreads = 0;
        service = std::make_unique<ServiceProcess>(options);
        // The windows here poll far more often than a real reader would.
        QCOMPARE(service->runTool({"set", "invite-interval", "0"}), 0);
    }
    void init()
    {
        service->clearFaults();
        transport = std::make_shared<RecordingTransport>(std::make_shared<tarnbox::core::CurlTransport>());
        tarnbox::engine::EngineConfig config;
        config.service = tarnbox::testing::ServiceConfigOf(*service);
        config.transport = transport;
        bridge = std::make_unique<tarnbox::ui::EngineBridge>(std::move(config));
        drained = 0;
    }
    void cleanup() { bridge.reset(); }
    void cleanupTestCase() { service.reset(); }

    void looksAsBuilt()
    {
        auto w = Window();
        QCOMPARE(w->windowTitle(), QStringLiteral("fmInvite"));
        QCOMPARE(w->size(), QSize(486, 283));
        QCOMPARE(w->pollInterval(), 20);
        QCOMPARE(TfmInvite(*bridge).pollInterval(), 15000);
        QCOMPARE(w->InviteServiceURL(), QStringLiteral("http://") + QString::fromStdString(service->siteHost()) +
                                            QStringLiteral("/gmailomatic.php"));
        QVERIFY(Find<QPushButton>(*w, "btnStart")->isEnabled());
        QVERIFY(!Find<QPushButton>(*w, "btnStop")->isEnabled());
        QVERIFY(Find<QLineEdit>(*w, "edtCount")->isReadOnly());
        QCOMPARE(Find<QLineEdit>(*w, "edtCount")->text(), QStringLiteral("0"));
        for (const char* edit : {"edtMail", "edtCount"}) {
            const auto labels = w->findChildren<QLabel*>();
            QVERIFY2(std::any_of(labels.begin(), labels.end(),
                                 [&](QLabel* l) { return l->buddy() == Find<QLineEdit>(*w, edit); }),
                     edit);
        }
        QTest::keyClick(Find<QLineEdit>(*w, "edtMail"), Qt::Key_Escape);
        QVERIFY(!w->isVisible());
    }

    void addressesThatSendNothing_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("status");
        QTest::newRow("empty") << QString() << QStringLiteral("Please enter your e-mail address");
        QTest::newRow("no @") << QStringLiteral("ann.example.com")
                              << QStringLiteral("E-mail address format incorrect.");
    }
    void addressesThatSendNothing()
    {
        QFETCH(QString, address);
        QFETCH(QString, status);
        auto w = Window();
        StartWith(*w, address);
        QCOMPARE(w->statusText(), status);
        QVERIFY(!w->polling());
        QVERIFY(Find<QPushButton>(*w, "btnStart")->isEnabled());
        QVERIFY(!Find<QPushButton>(*w, "btnStop")->isEnabled());
        Drain();
        QCOMPARE(InviteRequests().size(), std::size_t(drained));
    }

    void notEnoughInvitesCountsAndGoesOn()
    {
        Invites("0");
        auto w = Window();
        QSignalSpy counts(Find<QLineEdit>(*w, "edtCount"), &QLineEdit::textChanged);
        StartWith(*w, QStringLiteral("ann@example.com"));
        QCOMPARE(w->statusText(), QStringLiteral("Start trying to query for invite."));
        QTRY_VERIFY_WITH_TIMEOUT(counts.count() >= 3, 10000);
        QCOMPARE(counts.at(0).at(0).toString(), QStringLiteral("1"));
        QCOMPARE(counts.at(1).at(0).toString(), QStringLiteral("2"));
        QCOMPARE(counts.at(2).at(0).toString(), QStringLiteral("3"));
        QVERIFY(w->polling());
        QVERIFY(!Find<QPushButton>(*w, "btnStart")->isEnabled());
        QCOMPARE(w->statusText(), kNotEnough);

        // The requests as the service wants them: the page first, then polls with its cookie.
        const auto requests = InviteRequests();
        QVERIFY(requests.size() >= 4);
        const std::string url = w->InviteServiceURL().toStdString();
        for (const auto& r : requests) {
            QCOMPARE(r.url, url);
            QCOMPARE(r.referer, url);
            QCOMPARE(
                r.userAgent,
                std::string("Mozilla/5.0 (X11; U; Linux i686; en-US; rv:1.4b) Gecko/20040612 Mozilla Firebird/0.9"));
            QVERIFY(r.includeHeaders);
            QVERIFY(!r.followRedirects);
        }
        QVERIFY(!requests[0].post);
        QVERIFY(requests[0].cookie.empty());
        QVERIFY(requests[1].post);
        QCOMPARE(requests[1].postFields, std::string("email=ann%40example.com"));
        QCOMPARE(requests[1].cookie, w->InviteCookie());
        QVERIFY(w->InviteCookie().starts_with("gmo="));

        w->Stop();
        QCOMPARE(w->statusText(), QStringLiteral("Stop trying to query for invite."));
        QVERIFY(!w->polling());
        QVERIFY(Find<QPushButton>(*w, "btnStart")->isEnabled());
        QVERIFY(!Find<QPushButton>(*w, "btnStop")->isEnabled());
    }

    // The flood warning renews the cookie, and polling goes on with the new one.
    void floodRenewsTheCookieAndResumes()
    {
        Invites("5", "taken@example.com");
        service->setFault("invite-flood", 1);
        auto w = Window();
        QSignalSpy statuses(w.get(), &TfmInvite::statusChanged);
        StartWith(*w, QStringLiteral("taken@example.com"));
        QTRY_COMPARE_WITH_TIMEOUT(w->statusText(), kAlreadySent, 10000);
        QStringList seen;
        for (const auto& args : statuses)
            seen << args.at(0).toString();
        QVERIFY2(seen.contains(kFlood), qPrintable(seen.join(QLatin1Char('|'))));

        std::vector<std::string> getCookies, postCookies;
        for (const auto& r : InviteRequests())
            (r.post ? postCookies : getCookies).push_back(r.cookie);
        QCOMPARE(getCookies.size(), std::size_t{2}); // Start's page and the renewal
        QCOMPARE(postCookies.size(), std::size_t{2});
        QVERIFY(!postCookies[0].empty());
        QVERIFY(!postCookies[1].empty());
        QVERIFY(postCookies[0] != postCookies[1]);
        QCOMPARE(postCookies[1], w->InviteCookie());
    }

    void alreadySentInAnySpelling_data()
    {
        QTest::addColumn<int>("apostrophe");
        QTest::newRow("plain") << 0;
        QTest::newRow("typographic") << 1;
        QTest::newRow("numeric entity") << 2;
        QTest::newRow("named entity") << 3;
    }
    void alreadySentInAnySpelling()
    {
        QFETCH(int, apostrophe);
        Invites("5", "taken@example.com");
        if (apostrophe != 0)
            service->setFault("invite-apostrophe", 0, apostrophe);
        auto w = Window();
        StartWith(*w, QStringLiteral("taken@example.com"));
        QTRY_COMPARE_WITH_TIMEOUT(w->statusText(), kAlreadySent, 10000);
        QVERIFY(!w->polling());
        QVERIFY(Find<QPushButton>(*w, "btnStart")->isEnabled());
        QVERIFY(!Find<QPushButton>(*w, "btnStop")->isEnabled());
        QVERIFY(
            Find<QPlainTextEdit>(*w, "Memo1")->toPlainText().contains(QStringLiteral("already sent you an invite")));
    }

    void errorAnswerEndsPolling()
    {
        Invites("5");
        auto w = Window();
        StartWith(*w, QStringLiteral("ann@nowhere"));
        QTRY_COMPARE_WITH_TIMEOUT(w->statusText(), kError, 10000);
        QVERIFY(!w->polling());
        QVERIFY(w->alert() == nullptr);
        // Ended: Stop is still the way back.
        QVERIFY(!Find<QPushButton>(*w, "btnStart")->isEnabled());
        QVERIFY(Find<QPushButton>(*w, "btnStop")->isEnabled());
    }

    // "+" and "&" reach the service as typed, and the invitation opens the alert.
    void invitationOpensTheAlert()
    {
        Invites("1");
        auto w = Window();
        StartWith(*w, QStringLiteral("new+tag&co@example.com"));
        QTRY_COMPARE_WITH_TIMEOUT(w->statusText(), kInvited, 10000);
        QVERIFY(!w->polling());
        QVERIFY(Find<QPushButton>(*w, "btnStart")->isEnabled()); // nothing more to ask for
        QVERIFY(!Find<QPushButton>(*w, "btnStop")->isEnabled());
        QPointer<tarnbox::ui::TfmAlert> alert = w->alert();
        QVERIFY(alert != nullptr);
        QVERIFY(alert->isVisible());
        QCOMPARE(alert->windowTitle(), QStringLiteral("tbAlert"));
        QCOMPARE(qRound(alert->windowOpacity() * 255), 150);
        QTest::keyClick(alert, Qt::Key_Escape);
        QVERIFY(alert->isVisible()); // only its close box closes it

        QCOMPARE(InviteRequests().back().postFields, std::string("email=new%2Btag%26co%40example.com"));
        std::string served;
        QCOMPARE(service->runTool({"invites", "--list"}, &served), 0);
        QVERIFY2(served.find("served new+tag&co@example.com") != std::string::npos, served.c_str());
        delete alert;
    }

    // A request that got no answer, or an error page, is no invitation: the window says so, shows
    // no alert and asks again.
    void failedRequestsAreNotInvitations_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("status");
        QTest::newRow("no answer") << QStringLiteral("drop-body") << 0
                                   << QStringLiteral("Could not reach the invitation service: ");
        QTest::newRow("HTTP 503") << QStringLiteral("http-500") << 503
                                  << QStringLiteral("The invitation service answered HTTP 503.");
        QTest::newRow("HTTP 404") << QStringLiteral("http-500") << 404
                                  << QStringLiteral("The invitation service answered HTTP 404.");
    }
    void failedRequestsAreNotInvitations()
    {
        QFETCH(QString, fault);
        QFETCH(int, value);
        QFETCH(QString, status);
        Invites("1");
        service->setFault(fault.toStdString(), 2, value, "/gmailomatic.php"); // the page and the first poll
        auto w = Window();
        QSignalSpy statuses(w.get(), &TfmInvite::statusChanged);
        StartWith(*w, QStringLiteral("ann%1@example.com").arg(value)); // an address not yet served
        // Without a cookie the service calls it a flood, the window fetches one, and the invitation follows.
        QTRY_COMPARE_WITH_TIMEOUT(w->statusText(), kInvited, 10000);
        QStringList seen;
        for (const auto& args : statuses)
            seen << args.at(0).toString();
        QVERIFY2(seen.size() >= 4 && seen[1].startsWith(status) && seen[2].startsWith(status),
                 qPrintable(seen.join(QLatin1Char('|'))));
        QCOMPARE(seen.count(kInvited), 1);
        QVERIFY(w->alert() != nullptr);
        delete w->alert();
    }

    // The log shows what the service said: the status line and the body, never a header or a cookie.
    void logShowsNoCookie()
    {
        Invites("0");
        auto w = Window();
        w->setPollInterval(60000);
        StartWith(*w, QStringLiteral("ann@example.com"));
        QTRY_VERIFY_WITH_TIMEOUT(!w->InviteCookie().empty(), 10000);
        const QString value = QString::fromStdString(w->InviteCookie()).section(QLatin1Char('='), 1);
        QVERIFY(value.size() >= 16);
        const QString log = Find<QPlainTextEdit>(*w, "Memo1")->toPlainText();
        QVERIFY2(log.startsWith(QLatin1String("HTTP/1.1 200 OK\n<")), qPrintable(log));
        QVERIFY(log.contains(QLatin1String("Invite sharing")));
        for (const QString& secret : {QStringLiteral("Set-Cookie"), QStringLiteral("Cookie"), value})
            QVERIFY2(!log.contains(secret, Qt::CaseInsensitive), qPrintable(log));
    }

    void repliesAreSplit_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("joined");
        QTest::addColumn<QString>("shown");
        QTest::newRow("headers and body") << "HTTP/1.1 200 OK\r\nSet-Cookie: gmo=1; Path=/\r\n\r\n<p>a\r\nb</p>"
                                          << "HTTP/1.1 200 OKSet-Cookie: gmo=1; Path=/<p>ab</p>"
                                          << "HTTP/1.1 200 OK\n<p>ab</p>";
        QTest::newRow("a continue first")
            << "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 503 Busy\r\nSet-Cookie: x=2;\r\n\r\nlater"
            << "HTTP/1.1 100 ContinueHTTP/1.1 503 BusySet-Cookie: x=2;later"
            << "HTTP/1.1 503 Busy\nlater";
        QTest::newRow("bare line feeds") << "HTTP/1.0 200 OK\nSet-Cookie: a=b;\n\nbody"
                                         << "HTTP/1.0 200 OKSet-Cookie: a=b;body"
                                         << "HTTP/1.0 200 OK\nbody";
        QTest::newRow("headers cut short") << "HTTP/1.1 200 OK\r\nSet-Cookie: a=b;"
                                           << "HTTP/1.1 200 OKSet-Cookie: a=b;"
                                           << "HTTP/1.1 200 OK\n";
        QTest::newRow("no headers") << "<p>x</p>\r\n"
                                    << "<p>x</p>"
                                    << "<p>x</p>";
        QTest::newRow("nothing") << ""
                                 << ""
                                 << "";
    }
    void repliesAreSplit()
    {
        QFETCH(QString, raw);
        QFETCH(QString, joined);
        QFETCH(QString, shown);
        const auto reply = tarnbox::ui::ReadInviteReply(raw);
        QCOMPARE(reply.joined, joined);
        QCOMPARE(reply.shown, shown);
    }

    // Stop and close end the request on its way at once, long before the hanging service answers.
    void stopAndCloseCancelTheRequestOnItsWay_data()
    {
        QTest::addColumn<bool>("close");
        QTest::newRow("Stop") << false;
        QTest::newRow("close") << true;
    }
    void stopAndCloseCancelTheRequestOnItsWay()
    {
        QFETCH(bool, close);
        Invites("0");
        auto w = Window();
        auto* timer = Find<QTimer>(*w, "Timer1");
        int cancelledPolls = 0;
        connect(bridge.get(), &tarnbox::ui::EngineBridge::operationFinished, this,
                [&](tarnbox::engine::OperationId, tarnbox::engine::OperationKind kind,
                    const tarnbox::engine::Outcome& outcome) {
                    cancelledPolls += kind == tarnbox::engine::OperationKind::InvitePoll &&
                                      outcome.kind == tarnbox::engine::Outcome::Kind::Cancelled;
                });
        StartWith(*w, QStringLiteral("ann@example.com"));
        QTRY_VERIFY_WITH_TIMEOUT(w->WaitCount() >= 1, 10000);
        service->setFault("slow", 1000, 30000, "/gmailomatic.php");
        // Once the service holds a poll back, that poll is the one on its way: polls never overlap.
        QTRY_VERIFY_WITH_TIMEOUT(service->faults().find("remaining=1000 ") == std::string::npos, 40000);
        QTRY_VERIFY_WITH_TIMEOUT(w->polling() && !timer->isActive(), 10000);
        const int count = w->WaitCount();
        if (close)
            w->close();
        else
            w->Stop();
        QVERIFY(!timer->isActive());
        QVERIFY(!w->polling());
        QTRY_COMPARE_WITH_TIMEOUT(cancelledPolls, 1, 5000); // the service would answer in 30 s
        service->clearFaults();
        const auto sent = InviteRequests().size();
        Drain(); // the lane is free again, and no poll follows
        QCOMPARE(InviteRequests().size(), sent + 1);
        QCOMPARE(w->WaitCount(), count);
        QCOMPARE(w->statusText(), close ? kNotEnough : QStringLiteral("Stop trying to query for invite."));

        auto again = Window();
        QCOMPARE(again->WaitCount(), 0);
        QCOMPARE(Find<QLineEdit>(*again, "edtCount")->text(), QStringLiteral("0"));
    }

    void answersAreReadInOrder_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("answer");
        using A = tarnbox::ui::InviteAnswer;
        QTest::newRow("not enough before Error") << "Error: not enough invites available" << int(A::NotEnough);
        QTest::newRow("flood before already sent")
            << "flood. Our records show that we've already sent you an invite" << int(A::Flood);
        QTest::newRow("already sent, pieces reversed")
            << "ve already sent you an invite ... Our records show that we" << int(A::AlreadySent);
        QTest::newRow("one piece only") << "Our records show that we sent nothing" << int(A::Invited);
        QTest::newRow("case counts") << "ERROR and Flood" << int(A::Invited);
        QTest::newRow("HTTP 500 status line") << "HTTP/1.1 500 Internal Server Error" << int(A::Error);
    }
    void answersAreReadInOrder()
    {
        QFETCH(QString, text);
        QFETCH(int, answer);
        QCOMPARE(int(tarnbox::ui::ClassifyInviteAnswer(text)), answer);
    }
};

QTEST_MAIN(TestInvite)
#include "test_invite.moc"
