#include "core/ProcessHardening.h"
#include "core/Transfer.h"
#include "tools/Cli.h"

#include <csignal>
#include <iostream>
#include <unistd.h>

int main(int argc, char** argv)
{
    tarnbox::core::ForbidCoreDumps(); // before any password is read
    std::ios::sync_with_stdio(false);
    const tarnbox::core::CurlGlobal curl;
    std::signal(SIGPIPE, SIG_IGN); // a closed output is a write error, reported once
    tarnbox::tools::InstallCliSignalHandlers();
    const std::vector<std::string> args(argv + 1, argv + argc);
    const int rc = tarnbox::tools::RunCli(args, {std::cin, std::cout, std::cerr, ::isatty(STDERR_FILENO) == 1});
    if (const int sig = tarnbox::tools::CaughtCliSignal(); sig != 0) {
        // Cleaned up: end as the signal would have ended us.
        std::signal(sig, SIG_DFL);
        std::raise(sig);
    }
    return rc;
}
