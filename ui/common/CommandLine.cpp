/*
 * Turns the argument array into one CommandLine value and builds the help text from a table of
 * options. The parser compares against its own literal names and doesn't read that table, so an
 * option added in one place has to be added in the other too.
 */
#include "CommandLine.h"

#include <algorithm>
#include <string_view>

namespace tarnbox::ui {

const std::vector<OptionHelp>& KnownOptions()
{
    static const std::vector<OptionHelp> options = {
        {"--help", "", "show this text and exit"},
        {"--version", "", "show the program's name and version and exit"},
        {"--save-login", "USER",
         "store USER and the password read from standard input in setting.ini (the password sealed, as "
         "the account window does) and exit; for scripts that set up an account"},
        {"--minimized", "",
         "start hidden in the system tray (minimised when there is none); the login autostart entry uses it"},
    };
    return options;
}

CommandLine ParseCommandLine(int argc, const char* const* argv)
{
    CommandLine line;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Help and version return a fresh value at once, so "--save-login ann --help" drops the
        // user already stored and ends as Help.
        if (arg == "--help")
            return CommandLine{CommandLine::Action::Help, {}, {}};
        if (arg == "--version")
            return CommandLine{CommandLine::Action::Version, {}, {}};
        if (arg == "--save-login") {
            if (i + 1 >= argc || std::string_view(argv[i + 1]).empty())
                return CommandLine{CommandLine::Action::Error, {}, "--save-login needs a user name"};
            line.action = CommandLine::Action::SaveLogin;
            // Steps over the name, so that the loop doesn't read it as an option of its own.
            line.user = argv[++i];
        } else if (arg == "--minimized") {
            line.minimized = true;
        }
    }
    return line;
}

std::string UsageText()
{
    std::string text = "Usage: tarnbox [OPTION]...\n"
                       "A desktop mail client for the web-mail service. Without options it opens its window.\n\n"
                       "Options:\n";
    for (const OptionHelp& option : KnownOptions()) {
        std::string head = "  " + std::string(option.name);
        if (*option.argument)
            head += ' ' + std::string(option.argument);
        // Pads to column 22 but keeps at least two spaces: "  --save-login USER" is 19 characters,
        // 21 with the gap, so it still gets 22.
        head.resize(std::max<std::size_t>(head.size() + 2, 22), ' ');
        text += head + option.text + '\n';
    }
    text += "\nQt's own options (-platform NAME, -style NAME, ...) are passed on to Qt.\n";
    return text;
}

} // namespace tarnbox::ui
