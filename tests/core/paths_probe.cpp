// Run from wherever a test copies it: writes one setting where the program keeps setting.ini, then
// prints the program folder, the settings file and the attachment folder, one a line.
#include "core/Paths.h"
#include "core/Settings.h"

#include <exception>
#include <iostream>

int main()
{
    try {
        const auto settings = tarnbox::core::SettingsPath();
        tarnbox::core::IniFile(settings).WriteString("Probe", "Written", "1");
        std::cout << tarnbox::core::ProgramFolder().string() << '\n'
                  << settings.string() << '\n'
                  << tarnbox::core::AttachmentFolder().string() << '\n';
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "paths_probe: " << e.what() << '\n';
        return 1;
    }
}
