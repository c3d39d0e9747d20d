#pragma once

#include <iosfwd>
#include <string>
#include <vector>

// tarnbox-cli: the engine from the command line, for scripts and for checking the engine from outside.
namespace tarnbox::tools {

struct CliIo
{
    std::istream& in;  // the password line (--password-stdin), then the body of a send
    std::ostream& out; // JSON lines
    std::ostream& err; // the one failure line, the usage, the progress line
    bool progress;     // err is a terminal: keep a progress line there while a transfer runs
};

// args without the program name. Returns 0 when the operation is confirmed, 1 when it was refused,
// failed or signed out (one line on err), 2 on a bad command line (the usage on err).
int RunCli(const std::vector<std::string>& args, CliIo io);

// SIGINT, SIGTERM and SIGHUP end the program at once while nothing needs cleaning up; once RunCli
// has started the engine or made its temporary folder, they make it stop, clean up and return.
void InstallCliSignalHandlers();
// The signal that stopped RunCli, or 0; the caller raises it again once everything is cleaned up.
int CaughtCliSignal();

} // namespace tarnbox::tools
