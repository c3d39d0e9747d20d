#pragma once
// A session bus of the test's own (a dbus-daemon it starts and ends by its PID) and a
// notification server on it that records what the program asks.
//
//   PrivateBus bus;                         // skips nothing: dbus-daemon comes with dbus
//   NotificationServer server(bus.connect("server"));
//   DesktopNotifier notifier(nullptr, bus.connect("client"));
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QProcess>
#include <QStringList>
#include <QVariantMap>
#include <QtTest>

#include <vector>

namespace tarnbox::testing {

class PrivateBus
{
public:
    PrivateBus()
    {
        daemon_.start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!daemon_.waitForStarted(5000))
            qFatal("dbus-daemon did not start");
        while (!daemon_.canReadLine() && daemon_.waitForReadyRead(5000)) {
        }
        address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
        if (address_.isEmpty())
            qFatal("dbus-daemon gave no address");
    }
    ~PrivateBus()
    {
        for (const QString& name : names_)
            QDBusConnection::disconnectFromBus(name);
        daemon_.kill(); // the daemon this object started, by its PID
        daemon_.waitForFinished(5000);
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    const QString& address() const { return address_; }
    // A connection of its own to the bus: a server and a client need two.
    QDBusConnection connect(const QString& name)
    {
        names_ << name;
        return QDBusConnection::connectToBus(address_, name);
    }

private:
    QProcess daemon_;
    QString address_;
    QStringList names_;
};

// org.freedesktop.Notifications as a desktop offers it, recording each call.
class NotificationServer : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Notice
    {
        uint replacesId;
        uint id;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
    };

    explicit NotificationServer(QDBusConnection bus,
                                QStringList capabilities = {QStringLiteral("actions"), QStringLiteral("body")})
        : bus_(std::move(bus)), capabilities_(std::move(capabilities))
    {
        if (!bus_.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                                 QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals) ||
            !bus_.registerService(QStringLiteral("org.freedesktop.Notifications")))
            qFatal("cannot serve notifications on the test bus");
    }

    std::vector<Notice> notices;
    std::vector<uint> closed;

    // The user clicks notification id.
    void invoke(uint id) { emit ActionInvoked(id, QStringLiteral("default")); }

public Q_SLOTS:
    uint Notify(const QString&, uint replacesId, const QString&, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap& hints, int)
    {
        const uint id = replacesId != 0 ? replacesId : ++lastId_;
        notices.push_back({replacesId, id, summary, body, actions, hints});
        return id;
    }
    void CloseNotification(uint id)
    {
        closed.push_back(id);
        emit NotificationClosed(id, 3);
    }
    QStringList GetCapabilities() { return capabilities_; }

Q_SIGNALS:
    void ActionInvoked(uint id, const QString& action);
    void NotificationClosed(uint id, uint reason);

private:
    QDBusConnection bus_;
    QStringList capabilities_;
    uint lastId_ = 0;
};

// A round trip from a client connection to the notification service: once its answer (or error)
// is back, every call the client made before it has reached the service, and every answer and
// signal sent to the client before it has been handled here. A bus keeps the order of the messages
// between two connections.
inline bool BusRoundTrip(const QDBusConnection& client)
{
    if (!client.isConnected())
        return true; // no bus: every call failed at once, nothing comes
    const QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("GetCapabilities"));
    QDBusPendingCallWatcher watcher(client.asyncCall(call));
    bool back = watcher.isFinished();
    QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, [&back] { back = true; });
    return QTest::qWaitFor([&back] { return back; }, 10000);
}

} // namespace tarnbox::testing
