// tarnbox-service's command line: whatever it does not know is a usage error (exit 2) that names
// it, never something quietly ignored while the service starts on its defaults.
#include "tests/support/ServiceProcess.h"

#include <gtest/gtest.h>

#include <memory>

using namespace tarnbox::testing;

namespace {

struct Misuse
{
    const char* name;
    std::vector<std::string> args; // runTool adds --db
    const char* named;             // what the message names
};

class CommandLine : public ::testing::TestWithParam<Misuse>
{
protected:
    static void SetUpTestSuite()
    {
        ServiceProcess::Options o;
        o.demoThreads = 1;
        service = std::make_unique<ServiceProcess>(o);
    }
    static void TearDownTestSuite() { service.reset(); }

    // serve that would start on free ports if the command line were taken, and end at once: its
    // stdin has ended.
    static std::vector<std::string> serve(std::vector<std::string> extra)
    {
        std::vector<std::string> args = {"serve",
                                         "--cert",
                                         service->certDir() + "/server.pem",
                                         "--key",
                                         service->certDir() + "/server.key",
                                         "--https-port",
                                         "0",
                                         "--http-port",
                                         "0",
                                         "--stop-on-stdin-eof"};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    static std::unique_ptr<ServiceProcess> service;
};

std::unique_ptr<ServiceProcess> CommandLine::service;

TEST_P(CommandLine, IsAUsageErrorNamingIt)
{
    const Misuse& m = GetParam();
    std::vector<std::string> args = m.args;
    if (!args.empty() && args[0] == "serve") {
        args = serve({args.begin() + 1, args.end()});
    }
    std::string output;
    EXPECT_EQ(service->runTool(args, &output), 2) << output;
    EXPECT_NE(output.find(m.named), std::string::npos) << output;
    EXPECT_EQ(output.find("https-port="), std::string::npos) << "it started serving: " << output;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CommandLine,
    ::testing::Values(Misuse{"MistypedOption", {"serve", "--htps-port", "1", "--data", "X"}, "--htps-port"},
                      Misuse{"NotANumber", {"serve", "--threads", "many"}, "--threads"},
                      Misuse{"GivenTwice", {"serve", "--http-port", "0"}, "--http-port"},
                      Misuse{"StrayArgument", {"serve", "now"}, "now"},
                      Misuse{"OptionOfAnotherCommand", {"invites", "--weak-hash"}, "--weak-hash"},
                      Misuse{"MissingValue", {"init-demo", "--threads"}, "--threads"},
                      Misuse{"NowNotANumber", {"init-demo", "--now", "soon"}, "--now"},
                      Misuse{"ShortOption", {"get", "-x", "banner"}, "-x"},
                      Misuse{"ArgumentTooMany", {"get", "banner", "page-size"}, "page-size"},
                      Misuse{"UnknownCommand", {"fetch"}, "fetch"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(CommandLine, KnownOptionsStillWork)
{
    std::string output;
    ASSERT_EQ(service->runTool({"set", "page-size", "7"}, &output), 0) << output;
    ASSERT_EQ(service->runTool({"get", "page-size"}, &output), 0) << output;
    EXPECT_EQ(output, "7\n");
    ASSERT_EQ(
        service->runTool({"invites", "--served", "a@example.com", "--served", "b@example.com", "--list"}, &output), 0);
    EXPECT_NE(output.find("served a@example.com\nserved b@example.com\n"), std::string::npos) << output;
    // Told to stop before it listens (its stdin is empty from the start), it still stops.
    ASSERT_EQ(service->runTool(serve({}), &output), 0) << output;
    EXPECT_NE(output.find("https-port="), std::string::npos) << output;
    EXPECT_EQ(service->runTool({"serve", "--help"}, &output), 0);
    EXPECT_NE(output.find("Commands:"), std::string::npos);
}

} // namespace
