#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <optional>

class QDBusPendingCall;

namespace tarnbox::ui {

// One desktop notification at a time through the freedesktop Notifications service on the
// session bus: each show() replaces the one on screen instead of stacking another. Every call is
// asynchronous, so a slow or missing service never holds up the window; with no service nothing
// shows and nothing fails.
class DesktopNotifier : public QObject
{
    Q_OBJECT
public:
    explicit DesktopNotifier(QObject* parent = nullptr, QDBusConnection bus = QDBusConnection::sessionBus());
    ~DesktopNotifier() override;

    // Shows the notification, or replaces the one this notifier showed.
    void show(const QString& summary, const QString& body);
    // Withdraws the one shown, if any.
    void withdraw();
    // The service's id of the notification on screen; 0 for none.
    uint id() const { return id_; }

signals:
    // The user chose the notification itself (its default action).
    void activated();

private Q_SLOTS:
    void onActionInvoked(uint notification, const QString& action);
    void onClosed(uint notification, uint reason);

private:
    struct Content
    {
        QString summary;
        QString body;
    };
    void send(const Content& content);
    void close();
    void watch(const QDBusPendingCall& call, void (DesktopNotifier::*done)(const QDBusPendingCall&));
    void notifyAnswered(const QDBusPendingCall& call);
    void capabilitiesAnswered(const QDBusPendingCall& call);

    QDBusConnection bus_;
    uint id_ = 0;
    bool markup_ = false;            // the service reads markup in the body: text is escaped
    bool sending_ = false;           // a Notify waits for its id
    std::optional<Content> pending_; // what to show once it has come
    bool closeAfter_ = false;        // withdraw once it has come
};

} // namespace tarnbox::ui
