// Operation handles: each engine call answers the handle that asked, and letting go of a handle
// stops a load on its way but never an operation that must run to its end.
#include "ui/main/EngineBridge.h"

#include <QSignalSpy>
#include <QTest>

#include <condition_variable>
#include <mutex>

namespace {

// Holds every request until the test releases one, or until it is stopped.
class HeldTransport : public tarnbox::core::HttpTransport
{
public:
    tarnbox::core::RawResponse perform(const tarnbox::core::TransferRequest& request,
                                       const tarnbox::core::ProgressCallback&, std::stop_token stop) override
    {
        const std::stop_callback wake(stop, [this] {
            std::lock_guard lock(mutex_);
            changed_.notify_all();
        });
        std::unique_lock lock(mutex_);
        ++arrived_;
        changed_.wait(lock, [&] { return released_ > answered_ || stop.stop_requested(); });
        if (stop.stop_requested()) {
            ++stopped_;
            throw tarnbox::core::TransferCancelled("held");
        }
        ++answered_;
        return {"<p>answer to " + request.url + "</p>", 200, request.url};
    }

    void release()
    {
        std::lock_guard lock(mutex_);
        ++released_;
        changed_.notify_all();
    }
    int arrived() const
    {
        std::lock_guard lock(mutex_);
        return arrived_;
    }
    int stopped() const
    {
        std::lock_guard lock(mutex_);
        return stopped_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int arrived_ = 0;
    int released_ = 0;
    int answered_ = 0;
    int stopped_ = 0;
};

using tarnbox::engine::Outcome;
using tarnbox::ui::Operation;

} // namespace

class TestOperations : public QObject
{
    Q_OBJECT

    std::shared_ptr<HeldTransport> held;
    std::unique_ptr<tarnbox::ui::EngineBridge> bridge;

private slots:
    void init()
    {
        held = std::make_shared<HeldTransport>();
        tarnbox::engine::EngineConfig config;
        config.transport = held;
        config.credentials = [] { return tarnbox::protocol::SignInCredentials{"demo", "secret", 0}; };
        bridge = std::make_unique<tarnbox::ui::EngineBridge>(std::move(config));
    }
    void cleanup()
    {
        for (int i = 0; i < 8; ++i)
            held->release(); // whatever still waits ends, so the engine can
        bridge.reset();
    }

    // Two pages fetched side by side: each handle hears its own answer and its own end, once.
    void eachHandleHearsItsOwnOperationOnly()
    {
        auto history = bridge->fetchHistoryPage();
        auto invite = bridge->fetchInvitePage();
        QSignalSpy historyText(history.get(), &Operation::pageText);
        QSignalSpy inviteText(invite.get(), &Operation::pageText);
        QSignalSpy historyEnd(history.get(), &Operation::finished);
        QSignalSpy inviteEnd(invite.get(), &Operation::finished);
        QTRY_COMPARE(held->arrived(), 2);
        held->release();
        held->release();
        QTRY_COMPARE(historyEnd.size(), 1);
        QTRY_COMPARE(inviteEnd.size(), 1);
        QVERIFY(history->ended() && invite->ended());
        QCOMPARE(historyText.size(), 1);
        QCOMPARE(inviteText.size(), 1);
        const QString historyPage = historyText[0][0].toString();
        const QString invitePage = inviteText[0][0].toString();
        QVERIFY2(historyPage.contains(QStringLiteral("history.htm")), qPrintable(historyPage));
        QVERIFY2(invitePage.contains(QStringLiteral("gmailomatic")), qPrintable(invitePage));
    }

    // Letting go of a load on its way stops its transfer; it ends Cancelled, heard by nobody.
    void deletingALoadHandleCancelsIt()
    {
        QSignalSpy ends(bridge.get(), &tarnbox::ui::EngineBridge::operationFinished);
        auto history = bridge->fetchHistoryPage();
        QTRY_COMPARE(held->arrived(), 1);
        history.reset();
        QTRY_COMPARE(held->stopped(), 1);
        QTRY_COMPARE(ends.size(), 1);
        QCOMPARE(ends[0][2].value<Outcome>().kind, Outcome::Kind::Cancelled);
    }

    // A sign-in (like a thread action or a send) is never cut off: it runs to its end unheard.
    void deletingASignInHandleLetsItRun()
    {
        QSignalSpy ends(bridge.get(), &tarnbox::ui::EngineBridge::operationFinished);
        auto signIn = bridge->signIn();
        QTRY_COMPARE(held->arrived(), 1);
        signIn.reset();
        for (int i = 0; i < 8; ++i)
            held->release(); // every request of the sign-in answered
        QTRY_COMPARE(ends.size(), 1);
        QCOMPARE(held->stopped(), 0);
        QVERIFY(ends[0][2].value<Outcome>().kind != Outcome::Kind::Cancelled);
    }
};

QTEST_MAIN(TestOperations)
#include "test_operations.moc"
