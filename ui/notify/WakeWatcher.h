#pragma once

#include <QObject>

namespace tarnbox::ui {

// Tells when the machine resumed (logind's PrepareForSleep on the system bus) or the network came
// back (QNetworkInformation, where the platform has a backend). Either may be missing; then it
// simply never tells.
class WakeWatcher : public QObject
{
    Q_OBJECT
public:
    explicit WakeWatcher(QObject* parent = nullptr);

signals:
    void awake();

private Q_SLOTS:
    void sleeping(bool goingToSleep);

private:
    bool online_ = true;
};

} // namespace tarnbox::ui
