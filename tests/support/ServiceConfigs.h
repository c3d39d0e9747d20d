#pragma once
// The settings that point the program's layers at a running tarnbox-service.
#include "core/tbDM.h"
#include "engine/Engine.h"
#include "tests/support/HoldingTransport.h"
#include "tests/support/ServiceProcess.h"

#include <memory>
#include <string>

namespace tarnbox::testing {

// The service's addresses and CA.
inline core::ServiceConfig ServiceConfigOf(const ServiceProcess& service)
{
    return core::ServiceConfig{service.accountHost(), service.mailHost(), service.siteHost(), service.caBundle()};
}

// An engine on the service that signs in as this account (the demo account by default), zone +8.
inline engine::EngineConfig EngineConfigFor(const ServiceProcess& service, std::string user = ServiceProcess::kDemoUser,
                                            std::string password = ServiceProcess::kDemoPassword)
{
    engine::EngineConfig config;
    config.service = ServiceConfigOf(service);
    config.credentials = [user = std::move(user), password = std::move(password)] {
        return protocol::SignInCredentials{user, password, 8};
    };
    return config;
}

// Puts a HoldingTransport in front of libcurl for this engine: what it holds, the test releases.
inline std::shared_ptr<HoldingTransport> HoldRequests(engine::EngineConfig& config)
{
    auto hold = std::make_shared<HoldingTransport>(
        std::make_shared<core::CurlTransport>(core::TlsSettings{config.service.caBundle}));
    config.transport = hold;
    return hold;
}

} // namespace tarnbox::testing
