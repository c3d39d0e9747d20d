// The tarnbox executable: the main window over the engine, with the services named by the build
// or by the "Service" section of setting.ini.
#include "core/Paths.h"
#include "core/Settings.h"
#include "core/Transfer.h"
#include "core/tbDM.h"
#include "engine/Engine.h"
#include "ui/main/tbMain.h"

#include <QApplication>
#include <QMessageBox>

int main(int argc, char** argv)
{
    tarnbox::core::CurlGlobal curl;
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarnbox"));
    QApplication::setQuitOnLastWindowClosed(true);

    tarnbox::engine::EngineConfig config;
    try {
        const auto settings = tarnbox::core::SettingsPath();
        config.service = tarnbox::core::ServiceConfig::load(tarnbox::core::IniFile(settings));
        config.credentials = tarnbox::engine::SettingsCredentials(settings);
    } catch (const std::exception& e) {
        QMessageBox::critical(nullptr, QStringLiteral("Tarnbox"), QString::fromStdString(e.what()));
        return 1;
    }
    tarnbox::ui::TfmMain window(std::move(config));
    window.show();
    return QApplication::exec();
}
