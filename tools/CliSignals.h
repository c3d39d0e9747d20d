#pragma once
// How tarnbox-cli answers SIGINT, SIGTERM and SIGHUP while it runs a command.
//
// Before anything needs cleaning up a signal ends the program as usual. Once RunCli has started
// the engine, the signal makes the run loop stop and clean up. Once a send or a thread action is
// on its way the answer is the only way to know whether the mail changed, so the first signal
// waits for it (the run ends with its outcome and usual status) and a second one ends the program
// at once, saying the change may have happened.

namespace tarnbox::tools::cli {

// While alive, a signal is the run loop's to answer.
class ArmSignals
{
public:
    ArmSignals();
    ~ArmSignals(); // a signal that was answered by waiting is forgotten: the run ended as usual
    ArmSignals(const ArmSignals&) = delete;
    ArmSignals& operator=(const ArmSignals&) = delete;
};

enum class OnItsWay {
    Send,
    OneAction,
    Actions,
};

// A request that changes the mail has been handed to the engine.
void MarkOnItsWay(OnItsWay what);

enum class SignalNews {
    None,
    Stop,    // nothing is on its way: clean up and stop
    Waiting, // the first signal while a change is on its way: say so once, go on waiting
};

// For the run loop: what a signal caught since the last call asks for.
SignalNews TakeSignal();

// The text said once when the first signal waits.
const char* WaitingText();

} // namespace tarnbox::tools::cli
