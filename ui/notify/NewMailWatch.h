#pragma once

#include "DesktopNotifier.h"
#include "NewMailTracker.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <vector>

class QTimer;

namespace tarnbox::ui {

// What the program does about new mail, apart from the window: it asks for background checks of
// the inbox at the chosen interval (and at once after a resume or when the network comes back),
// counts failed checks, compares each inbox listing with the one before, and tells the desktop
// with one notification that it replaces and withdraws.
class NewMailWatch : public QObject
{
    Q_OBJECT
public:
    // Failed checks in a row after which the program counts as not connected.
    static constexpr int kFailuresOffline = 3;

    explicit NewMailWatch(QObject* parent = nullptr, QDBusConnection bus = QDBusConnection::sessionBus());

    NewMailTracker& tracker() { return tracker_; }
    DesktopNotifier& notifier() { return *notifier_; }
    // Notifications go to this bus from now on (tests use a private one).
    void setBus(QDBusConnection bus);

    // Background checks: at this interval (zero: none) while connected. A new interval or a new
    // connection waits one whole interval before the first check.
    void setInterval(std::chrono::milliseconds interval);
    void setConnected(bool connected);
    bool checking() const;
    // A check's listing ended; reason says why when it failed.
    void checkFinished(bool ok, const QString& reason);
    // The machine resumed or the network came back: the next check runs now.
    void checkNow();
    // Three checks in a row failed (and none since succeeded); the last one's reason.
    bool offline() const { return failures_ >= kFailuresOffline; }
    const QString& failure() const { return failure_; }

    // Each inbox listing, with whether the user sees the inbox in the active window right now.
    void inboxListed(const std::vector<protocol::ThreadRow>& rows, bool userSeesInbox);
    // The same over rows kept elsewhere, read in place.
    void inboxListed(std::size_t count, const NewMailTracker::RowAt& rowAt, bool userSeesInbox);
    // The user looks at the inbox: nothing new is unseen, the notification goes.
    void inboxViewed();
    // The main window was shown: the tray stops saying "new mail".
    void windowShown();
    // Mail came that the user has not seen since the window was last shown.
    bool newMail() const { return newMail_; }

    // "1 new message", "N new messages", and "Sender: Subject" of the newest.
    static QString Summary(int count);
    static QString Body(const NewMailTracker::Arrival& newest);

signals:
    // Time for a background check of the inbox.
    void checkDue();
    // A check failed (each failure, once), with its reason.
    void checkFailed(const QString& reason);
    // offline(), newMail() or the unseen count changed: the tray follows.
    void changed();
    // The user chose the notification: show the inbox with this thread open.
    void showThread(const QString& threadId);

private:
    void restartTimer();
    void makeNotifier(QDBusConnection bus);

    NewMailTracker tracker_;
    DesktopNotifier* notifier_ = nullptr;
    QTimer* timer_;
    std::chrono::milliseconds interval_{0};
    bool connected_ = false;
    bool listedBefore_ = false; // the first listing of a run never notifies
    bool newMail_ = false;
    int failures_ = 0;
    QString failure_;
};

} // namespace tarnbox::ui
