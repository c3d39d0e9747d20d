/*
 * Turns two independent sources, logind's sleep signal and Qt's network reachability, into the
 * single signal awake(). The constructor subscribes to both and nothing is polled, so a resume
 * that also brings the network back can emit awake() twice.
 */
#include "WakeWatcher.h"

#include <QDBusConnection>
#include <QNetworkInformation>

namespace tarnbox::ui {

WakeWatcher::WakeWatcher(QObject* parent) : QObject(parent)
{
    QDBusConnection::systemBus().connect(QStringLiteral("org.freedesktop.login1"),
                                         QStringLiteral("/org/freedesktop/login1"),
                                         QStringLiteral("org.freedesktop.login1.Manager"),
                                         QStringLiteral("PrepareForSleep"), this, SLOT(sleeping(bool)));
    // Without a backend only the network half is skipped; the bus subscription above is already
    // made.
    if (!QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability))
        return;
    QNetworkInformation* network = QNetworkInformation::instance();
    online_ = network->reachability() == QNetworkInformation::Reachability::Online;
    connect(network, &QNetworkInformation::reachabilityChanged, this,
            [this](QNetworkInformation::Reachability reachability) {
                const bool online = reachability == QNetworkInformation::Reachability::Online;
                // Only a step up to Online counts: Online, Local, Online emits once.
                if (online && !online_)
                    emit awake();
                online_ = online;
            });
}

void WakeWatcher::sleeping(bool goingToSleep)
{
    if (!goingToSleep)
        emit awake();
}

} // namespace tarnbox::ui
