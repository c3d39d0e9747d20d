/*
 * Keeps one connection flag and reports its changes. The engine's signal, a successful sign-in and
 * a local disconnect all pass through setConnected, while signIns_ holds the running sign-ins
 * until they finish.
 */
#include "SessionController.h"

#include <algorithm>

namespace tarnbox::ui {

SessionController::SessionController(EngineBridge& bridge, QObject* parent) : QObject(parent), bridge_(bridge)
{
    // Every road to a changed session (sign-in, the sign-in page in any answer, disconnect) ends here.
    connect(&bridge_, &EngineBridge::sessionChanged, this, &SessionController::setConnected);
}

void SessionController::signIn(std::function<void()> then)
{
    OperationPtr op = bridge_.signIn();
    // The raw pointer serves to find the handle in signIns_, because the handle itself is moved
    // there below.
    connect(op.get(), &Operation::finished, this,
            [this, op = op.get(), then = std::move(then)](const engine::Outcome& outcome) {
                const auto it = std::find_if(signIns_.begin(), signIns_.end(),
                                             [op](const OperationPtr& mine) { return mine.get() == op; });
                // Taken out of the list before the callback runs, so that a new sign-in started by
                // it can change signIns_ freely.
                const OperationPtr ended = std::move(*it);
                signIns_.erase(it);
                if (outcome.ok()) {
                    setConnected(true);
                    if (then)
                        then();
                } else if (outcome.kind != engine::Outcome::Kind::Cancelled) {
                    emit signInFailed(QString::fromStdString(outcome.message));
                }
            });
    signIns_.push_back(std::move(op));
}

void SessionController::endSession()
{
    bridge_.disconnect();
    setConnected(false);
}

void SessionController::useTimeZone(int minutesWest)
{
    bridge_.engine().replaceTimeZone(minutesWest);
}

void SessionController::setConnected(bool connected)
{
    // The engine may report a state already set here; listeners hear of it once.
    if (connected_ == connected)
        return;
    connected_ = connected;
    emit connectedChanged(connected);
}

} // namespace tarnbox::ui
