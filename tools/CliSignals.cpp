/*
 * The handler records a signal in flags that the run loop polls through TakeSignal, or ends the
 * process itself when nothing is armed or a second signal comes during a change. ArmSignals
 * brackets the run, and MarkOnItsWay switches the answer from stopping to waiting.
 */
#include "CliSignals.h"

#include "Cli.h"

#include <csignal>
#include <unistd.h>

namespace tarnbox::tools {
namespace {

volatile std::sig_atomic_t g_armed = 0;
volatile std::sig_atomic_t g_caught = 0;
volatile std::sig_atomic_t g_onItsWay = 0; // 0: nothing, else 1 + OnItsWay
volatile std::sig_atomic_t g_announced = 0;

// Indexed by g_onItsWay - 1; written by the handler, so plain arrays of known length.
constexpr char kWaiting[][90] = {
    "tarnbox-cli: waiting for the send to finish; interrupt again to stop without knowing\n",
    "tarnbox-cli: waiting for the action to finish; interrupt again to stop without knowing\n",
    "tarnbox-cli: waiting for the actions to finish; interrupt again to stop without knowing\n",
};
constexpr char kUnknown[][60] = {
    "tarnbox-cli: the message may have been sent\n",
    "tarnbox-cli: the action may have been carried out\n",
    "tarnbox-cli: the actions may have been carried out\n",
};

std::size_t Length(const char* text)
{
    std::size_t n = 0;
    while (text[n] != '\0')
        ++n;
    return n;
}

void OnCliSignal(int sig)
{
    if (g_armed == 0) {
        // The signal is blocked while its handler runs, so the raised one takes its default action
        // once the handler returns.
        std::signal(sig, SIG_DFL);
        std::raise(sig);
        return;
    }
    if (g_onItsWay != 0 && g_caught != 0) {
        // The second one: the engine would wait for the answer on its way out, so leave without it.
        const char* text = kUnknown[g_onItsWay - 1];
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, text, Length(text));
        ::_exit(1);
    }
    g_caught = sig;
}

} // namespace

namespace cli {

ArmSignals::ArmSignals()
{
    g_armed = 1;
}

ArmSignals::~ArmSignals()
{
    // Disarmed first, so a signal during the resets below ends the program as usual.
    g_armed = 0;
    // A signal that stopped the run stays readable through CaughtCliSignal.
    if (g_announced != 0)
        g_caught = 0;
    g_onItsWay = 0;
    g_announced = 0;
}

void MarkOnItsWay(OnItsWay what)
{
    // The added one keeps Send, value 0, apart from nothing; Actions is stored as 3 and picks text
    // 2.
    g_onItsWay = 1 + static_cast<int>(what);
}

SignalNews TakeSignal()
{
    if (g_caught == 0)
        return SignalNews::None;
    if (g_onItsWay == 0)
        return SignalNews::Stop;
    if (g_announced != 0)
        return SignalNews::None;
    g_announced = 1;
    return SignalNews::Waiting;
}

const char* WaitingText()
{
    return g_onItsWay == 0 ? "" : kWaiting[g_onItsWay - 1];
}

} // namespace cli

void InstallCliSignalHandlers()
{
    // No SA_RESTART is set, so a blocking call can return early with EINTR.
    struct sigaction action = {};
    action.sa_handler = OnCliSignal;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &action, nullptr);
}

int CaughtCliSignal()
{
    return g_caught;
}

} // namespace tarnbox::tools
