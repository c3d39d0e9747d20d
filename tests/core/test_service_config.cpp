// The session's addresses from the service section of the settings, and its state before sign-in.
#include "core/tbDM.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <unistd.h>

using namespace tarnbox::core;

namespace {

TEST(Session, AddressesAndInitialState)
{
    // One host has a port and one has none: the port must be carried into the addresses unchanged.
    TDM dm(ServiceConfig{"accounts.example:8443", "mail.example", "", ""});
    EXPECT_EQ(dm.MailBaseURL, "https://mail.example/gmail");
    EXPECT_EQ(dm.LoginAuthURL, "https://accounts.example:8443/accounts/ServiceLoginBoxAuth");
    // The continue parameter is MailBaseURL percent-encoded, with ':' as %3A and '/' as %2F, so
    // that it stays one query value.
    EXPECT_EQ(dm.LoginBoxURL, "https://accounts.example:8443/accounts/ServiceLoginBox?service=mail&continue="
                              "https%3A%2F%2Fmail.example%2Fgmail");
    EXPECT_EQ(dm.UserAgent, "Mozilla/5.0 (X11; U; Linux i686; en-US; rv:1.4b) Gecko/20040612 Mozilla Firebird/0.9");
    EXPECT_FALSE(dm.Connected);
    EXPECT_TRUE(dm.CookieString.empty());
}

TEST(Session, ServiceSectionOverridesTheBuildDefaults)
{
    // The process id keeps test processes running at the same time out of each other's folder.
    const auto dir = std::filesystem::temp_directory_path() / ("tarnbox-cfg-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    IniFile ini(dir / "setting.ini");
    EXPECT_EQ(ServiceConfig::load(ini).mailHost, ServiceConfig::buildDefaults().mailHost); // no file: defaults
    ini.WriteString("Service", "MailHost", "mail.example:9443");
    // Spelled in lower case on purpose: section and key names ignore case, so this must land in
    // the section written above.
    ini.WriteString("service", "cabundle", "/etc/ssl/certs/ca-certificates.crt");
    const ServiceConfig config = ServiceConfig::load(ini);
    EXPECT_EQ(config.mailHost, "mail.example:9443");
    EXPECT_EQ(config.caBundle, "/etc/ssl/certs/ca-certificates.crt");
    // A key missing from an existing section keeps its own default.
    EXPECT_EQ(config.accountHost, ServiceConfig::buildDefaults().accountHost);
    std::filesystem::remove_all(dir);
}

} // namespace
