#pragma once
// What the window suites that run against a real tarnbox-service share: the service (started by the
// suite's initTestCase, stopped by its cleanupTestCase), libcurl set up for the engines the tests
// make, and the main window on the service with a setting.ini of the test's own.
#include "core/Transfer.h"
#include "tests/support/ServiceConfigs.h"
#include "tests/support/ServiceProcess.h"
#include "ui/account/tbAccount.h"
#include "ui/main/tbMain.h"

#include <filesystem>
#include <memory>

namespace tarnbox::testing {

class ServiceSuite
{
protected:
    std::unique_ptr<ServiceProcess> service;
    core::CurlGlobal curl;

    // An engine on the service that signs in as this account.
    engine::EngineConfig Config(const char* user = ServiceProcess::kDemoUser,
                                const char* password = ServiceProcess::kDemoPassword) const
    {
        return EngineConfigFor(*service, user, password);
    }

    // The main window signed in as the demo account, its account settings in this file.
    std::unique_ptr<ui::TfmMain> WindowWithSettings(const std::filesystem::path& ini) const
    {
        return std::make_unique<ui::TfmMain>(Config(), ui::WindowSettings(ini, ui::DefaultPasswordStores()));
    }
};

} // namespace tarnbox::testing
