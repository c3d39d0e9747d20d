// The tarnbox executable: the main window over the engine, with the services named by the build
// or by the "Service" section of setting.ini.
//
// `tarnbox --help` lists the options (ui/common/CommandLine.cpp); they are read before Qt starts,
// so that --help and --version answer without a display.
#include "core/LoginSettings.h"
#include "core/Options.h"
#include "core/PasswordStore.h"
#include "core/Paths.h"
#include "core/ProcessHardening.h"
#include "core/Settings.h"
#include "core/Transfer.h"
#include "core/Wipe.h"
#include "core/tbDM.h"
#include "engine/Engine.h"
#include "ui/common/CommandLine.h"
#include "ui/common/Icons.h"
#include "ui/main/tbMain.h"

#include <QApplication>
#include <QMessageBox>

#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

int SaveLogin(const std::string& user)
{
    // Held where it is passed on, so no copy is made; grown in place, so no freed buffer keeps it.
    std::optional<std::string> password(std::in_place);
    password->reserve(1024);
    const tarnbox::core::WipeOnExit wipe(*password);
    std::getline(std::cin, *password);
    if (!password->empty() && password->back() == '\r')
        password->pop_back();
    try {
        tarnbox::core::IniFile ini(tarnbox::core::SettingsPath());
        const auto store = tarnbox::core::PasswordStore::Create();
        const tarnbox::core::IniFile::Snapshot file = ini.Read();
        // A file new to this computer takes its zone, and keeps following it.
        std::vector<tarnbox::core::IniValue> values =
            tarnbox::core::LoginValues(*store, user, tarnbox::core::ZoneForNewFile(file, "+8"), password);
        if (!tarnbox::core::HasTimeZone(file))
            values.push_back({std::string(tarnbox::core::OptionsSection), "LocalTimeZone", "1"});
        ini.WriteStrings(values);
        std::cout << "saved the account " << user << " in " << ini.path().string() << '\n';
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "tarnbox: " << e.what() << '\n';
        return 1;
    }
}

} // namespace

int main(int argc, char** argv)
{
    tarnbox::core::ForbidCoreDumps(); // before any password is read
    using tarnbox::ui::CommandLine;
    const CommandLine line = tarnbox::ui::ParseCommandLine(argc, argv);
    switch (line.action) {
    case CommandLine::Action::Help:
        std::cout << tarnbox::ui::UsageText();
        return 0;
    case CommandLine::Action::Version:
        std::cout << "Tarnbox " << tarnbox::ui::TfmMain::ProgramVersion.toStdString() << '\n';
        return 0;
    case CommandLine::Action::SaveLogin:
        return SaveLogin(line.user);
    case CommandLine::Action::Error:
        std::cerr << "tarnbox: " << line.error << "\nTry 'tarnbox --help'.\n";
        return 2;
    case CommandLine::Action::Run:
        break;
    }

    tarnbox::core::CurlGlobal curl;
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarnbox"));
    // Lets the desktop match the window to the installed desktop entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.example.tarnbox"));
    QApplication::setWindowIcon(tarnbox::ui::AppIcon()); // every window without one of its own

    tarnbox::engine::EngineConfig config;
    std::string hotKey;
    try {
        const auto settings = tarnbox::core::SettingsPath();
        const tarnbox::core::IniFile ini(settings);
        config.service = tarnbox::core::ServiceConfig::load(ini);
        config.credentials = tarnbox::engine::SettingsCredentials(settings);
        hotKey = ini.ReadString(tarnbox::core::LoginSection, "HotKey", "");
    } catch (const std::exception& e) {
        QMessageBox::critical(nullptr, QStringLiteral("Tarnbox"), QString::fromStdString(e.what()));
        return 1;
    }
    tarnbox::ui::TfmMain window(std::move(config));
    // The stored hotkey works from the start; one held by another program is simply not ours.
    if (!hotKey.empty())
        window.RegisterHotKey(hotKey);
    window.applyOptions(true);
    if (line.minimized)
        window.StartMinimized();
    else
        window.show();
    const int status = QApplication::exec();
    window.saveNewMailState();
    return status;
}
