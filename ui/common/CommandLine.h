#pragma once
// The tarnbox executable's own options, read before anything of Qt starts: --help and --version
// answer on a machine without a display.

#include <string>
#include <vector>

namespace tarnbox::ui {

struct CommandLine
{
    enum class Action {
        Run,       // open the window
        Help,      // print the usage, exit 0
        Version,   // print "Tarnbox VERSION", exit 0
        SaveLogin, // store `user` and the password on standard input, exit
        Error,     // print `error` and the usage hint, exit 2
    };
    Action action = Action::Run;
    std::string user;       // --save-login
    std::string error;      // Error: what was wrong
    bool minimized = false; // --minimized: start hidden in the tray (minimised without one)
};

struct OptionHelp
{
    const char* name;
    const char* argument; // "" when the option takes none
    const char* text;
};

// Every option the parser knows, in the order the usage lists them.
const std::vector<OptionHelp>& KnownOptions();

// Reads argv[1..]. Arguments it does not know (Qt's own -platform, -style, ...) are left to Qt.
CommandLine ParseCommandLine(int argc, const char* const* argv);

// The text of --help.
std::string UsageText();

} // namespace tarnbox::ui
