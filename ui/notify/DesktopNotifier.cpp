#include "DesktopNotifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QVariantMap>

#include <utility>

namespace tarnbox::ui {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

QDBusMessage Call(const QString& method)
{
    return QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
}

} // namespace

DesktopNotifier::DesktopNotifier(QObject* parent, QDBusConnection bus) : QObject(parent), bus_(std::move(bus))
{
    // Without a bus nothing is subscribed, and send() and close() test the connection again, so
    // later calls do nothing.
    if (!bus_.isConnected())
        return;
    bus_.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                 SLOT(onActionInvoked(uint, QString)));
    bus_.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this, SLOT(onClosed(uint, uint)));
    watch(bus_.asyncCall(Call(QStringLiteral("GetCapabilities"))), &DesktopNotifier::capabilitiesAnswered);
}

DesktopNotifier::~DesktopNotifier() = default;

void DesktopNotifier::show(const QString& summary, const QString& body)
{
    // A newer show() overrides a withdrawal still waiting. As withdraw() likewise drops pending_,
    // the two are never set together.
    closeAfter_ = false;
    // Only the latest content is kept: with A on its way, showing B and then C sends C alone after
    // A's answer.
    if (sending_)
        pending_ = Content{summary, body}; // replaces the one on its way once its id is known
    else
        send({summary, body});
}

void DesktopNotifier::withdraw()
{
    pending_.reset();
    if (sending_)
        closeAfter_ = true;
    else
        close();
}

void DesktopNotifier::send(const Content& content)
{
    if (!bus_.isConnected())
        return;
    QDBusMessage call = Call(QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("category"), QStringLiteral("email.arrived"));
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("org.example.tarnbox"));
    // An id_ of 0 asks for a new notification, any other value replaces that one. The action list
    // is a pair, the key "default" and its label, and -1 leaves the display time to the service.
    call << QStringLiteral("Tarnbox") << id_ << QStringLiteral("tarnbox") << content.summary
         << (markup_ ? content.body.toHtmlEscaped() : content.body)
         << QStringList{QStringLiteral("default"), QStringLiteral("Show")} << hints << -1;
    sending_ = true;
    watch(bus_.asyncCall(call), &DesktopNotifier::notifyAnswered);
}

void DesktopNotifier::close()
{
    if (id_ == 0 || !bus_.isConnected())
        return;
    QDBusMessage call = Call(QStringLiteral("CloseNotification"));
    call << id_;
    // Forgotten without waiting for the answer, so the next show() starts a new notification and
    // the closing signal for the old id no longer matches.
    id_ = 0;
    bus_.asyncCall(call);
}

void DesktopNotifier::watch(const QDBusPendingCall& call, void (DesktopNotifier::*done)(const QDBusPendingCall&))
{
    // As a child of the notifier the watcher dies with it, so no answer is delivered to a
    // destroyed object.
    auto* watcher = new QDBusPendingCallWatcher(call, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, done](QDBusPendingCallWatcher* w) {
        (this->*done)(*w);
        w->deleteLater();
    });
}

void DesktopNotifier::notifyAnswered(const QDBusPendingCall& call)
{
    // Must be cleared before send() below, which sets it again for the next call.
    sending_ = false;
    const QDBusPendingReply<uint> reply(call);
    // No service on the bus: nothing shows, and the next show() asks again.
    if (!reply.isError())
        id_ = reply.value();
    if (closeAfter_) {
        closeAfter_ = false;
        close();
    } else if (pending_) {
        const Content next = *std::exchange(pending_, std::nullopt);
        send(next);
    }
}

void DesktopNotifier::capabilitiesAnswered(const QDBusPendingCall& call)
{
    const QDBusPendingReply<QStringList> reply(call);
    if (!reply.isError())
        markup_ = reply.value().contains(QStringLiteral("body-markup"));
}

// The bus tells every client of every notification: ours is the one we were given.
void DesktopNotifier::onActionInvoked(uint notification, const QString& action)
{
    if (notification != 0 && notification == id_ && action == QStringLiteral("default"))
        emit activated();
}

void DesktopNotifier::onClosed(uint notification, uint)
{
    if (notification != 0 && notification == id_)
        id_ = 0; // the next one is a new notification
}

} // namespace tarnbox::ui
