#pragma once

#include "EngineBridge.h"

#include <QObject>

#include <functional>
#include <vector>

namespace tarnbox::ui {

// The window's one copy of the connection state, as the engine publishes it, and the sign-ins
// and disconnects the window asks for.
class SessionController : public QObject
{
    Q_OBJECT
public:
    explicit SessionController(EngineBridge& bridge, QObject* parent = nullptr);

    bool connected() const { return connected_; }
    // Signs in; then runs once this sign-in has connected (not after a failed one).
    void signIn(std::function<void()> then = {});
    // Ends the session here at once; the engine follows.
    void endSession();
    // The session's requests carry this zone (minutes west of UTC) from now on, without a new
    // sign-in.
    void useTimeZone(int minutesWest);

signals:
    void connectedChanged(bool connected);
    // A sign-in failed: the service's or the engine's text.
    void signInFailed(const QString& text);

private:
    void setConnected(bool connected);

    EngineBridge& bridge_;
    bool connected_ = false;
    std::vector<OperationPtr> signIns_;
};

} // namespace tarnbox::ui
