#include "NewMailWatch.h"

#include "WakeWatcher.h"
#include "ui/main/HtmlEntities.h"

#include <QTimer>

namespace tarnbox::ui {

NewMailWatch::NewMailWatch(QObject* parent, QDBusConnection bus) : QObject(parent), timer_(new QTimer(this))
{
    timer_->setObjectName(QStringLiteral("CheckTimer"));
    connect(timer_, &QTimer::timeout, this, &NewMailWatch::checkDue);
    makeNotifier(std::move(bus));
}

void NewMailWatch::setBus(QDBusConnection bus)
{
    // Unseen threads live in tracker_, so they outlast the change of notifier.
    delete notifier_;
    makeNotifier(std::move(bus));
}

void NewMailWatch::makeNotifier(QDBusConnection bus)
{
    notifier_ = new DesktopNotifier(this, std::move(bus));
    connect(notifier_, &DesktopNotifier::activated, this, [this] {
        // Looked up when the user clicks, so the newest thread at that moment opens; once the
        // inbox was viewed there is none and nothing is emitted.
        if (const auto& newest = tracker_.newestUnseen())
            emit showThread(QString::fromStdString(newest->threadId));
    });
}

void NewMailWatch::setInterval(std::chrono::milliseconds interval)
{
    // Created once and kept even if the interval returns to zero; checkNow() then ignores its
    // signal because the timer is stopped.
    if (interval.count() > 0 && findChild<WakeWatcher*>() == nullptr) {
        // Only users who asked for checks listen on the buses.
        auto* wake = new WakeWatcher(this);
        connect(wake, &WakeWatcher::awake, this, &NewMailWatch::checkNow);
    }
    interval_ = interval;
    restartTimer();
}

void NewMailWatch::setConnected(bool connected)
{
    if (connected == connected_)
        return;
    connected_ = connected;
    // Failures count within one session, so a disconnect clears them.
    if (!connected && failures_ > 0) {
        failures_ = 0;
        emit changed();
    }
    restartTimer();
}

bool NewMailWatch::checking() const
{
    return timer_->isActive();
}

void NewMailWatch::restartTimer()
{
    if (connected_ && interval_.count() > 0)
        timer_->start(interval_);
    else
        timer_->stop();
}

void NewMailWatch::checkNow()
{
    if (!checking())
        return;
    timer_->start(interval_); // the one after this comes a whole interval later
    emit checkDue();
}

void NewMailWatch::checkFinished(bool ok, const QString& reason)
{
    const bool wasOffline = offline();
    if (ok) {
        failures_ = 0;
    } else {
        ++failures_;
        failure_ = reason;
        emit checkFailed(reason);
    }
    // Besides a switch in either direction, each further failure while offline is announced, since
    // its reason may differ.
    if (offline() != wasOffline || (!ok && offline()))
        emit changed();
}

void NewMailWatch::inboxListed(const std::vector<protocol::ThreadRow>& rows, bool userSeesInbox)
{
    inboxListed(
        rows.size(), [&rows](std::size_t i) -> const protocol::ThreadRow& { return rows[i]; }, userSeesInbox);
}

void NewMailWatch::inboxListed(std::size_t count, const NewMailTracker::RowAt& rowAt, bool userSeesInbox)
{
    const auto arrivals = tracker_.compare(count, rowAt);
    const bool first = !std::exchange(listedBefore_, true);
    if (userSeesInbox) {
        inboxViewed();
        return;
    }
    if (arrivals.empty() && !first)
        return;
    if (!arrivals.empty())
        newMail_ = true;
    // What came while the program was not running shows in the tray only.
    if (!first && tracker_.newestUnseen())
        notifier_->show(Summary(tracker_.unseenCount()), Body(*tracker_.newestUnseen()));
    emit changed();
}

void NewMailWatch::inboxViewed()
{
    // Read before looked(), which sets the count to zero.
    const bool had = tracker_.unseenCount() > 0;
    tracker_.looked();
    notifier_->withdraw();
    if (had)
        emit changed();
}

void NewMailWatch::windowShown()
{
    if (std::exchange(newMail_, false))
        emit changed();
}

QString NewMailWatch::Summary(int count)
{
    return count == 1 ? QStringLiteral("1 new message") : QString::number(count) + QStringLiteral(" new messages");
}

QString NewMailWatch::Body(const NewMailTracker::Arrival& newest)
{
    // Decoded only here, for display. Sender Ann and subject Hi give "Ann: Hi"; if either is empty
    // the other stands without the colon.
    const QString sender = DecodeEntities(QString::fromStdU16String(newest.sender));
    const QString subject = DecodeEntities(QString::fromStdString(newest.subject));
    if (sender.isEmpty())
        return subject;
    return subject.isEmpty() ? sender : sender + QStringLiteral(": ") + subject;
}

} // namespace tarnbox::ui
