// tarnbox and tarnbox-cli read the password, so no core file of theirs may hold it: a SIGQUIT while
// either waits on a mail host of ours dumps nothing, where a process left dumpable leaves its
// memory on disk.
#include "tests/support/ClosedPort.h"
#include "tests/support/Files.h"
#include "tests/support/HostileServer.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace tarnbox::testing;
namespace fs = std::filesystem;

namespace {

const std::string kCa = std::string(TARNBOX_CERT_DIR) + "/ca.pem";

// Core files allowed and written into a folder of the test's, both put back however the test ends.
class CoreDumps
{
public:
    explicit CoreDumps(const fs::path& where)
    {
        ::getrlimit(RLIMIT_CORE, &before_);
        struct rlimit all = before_;
        all.rlim_cur = all.rlim_max;
        ::setrlimit(RLIMIT_CORE, &all);
        fs::current_path(where);
    }
    ~CoreDumps()
    {
        fs::current_path(folder_);
        ::setrlimit(RLIMIT_CORE, &before_);
    }
    CoreDumps(const CoreDumps&) = delete;
    CoreDumps& operator=(const CoreDumps&) = delete;

private:
    struct rlimit before_ = {};
    fs::path folder_ = fs::current_path();
};

pid_t Spawn(std::vector<std::string> args, const std::vector<std::string>& extraEnv)
{
    std::vector<std::string> env = extraEnv;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const std::string& mine : extraEnv)
            replaced = replaced || mine.starts_with(name);
        if (!replaced)
            env.push_back(entry);
    }
    std::vector<char*> argv, envp;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0) << std::strerror(spawned) << ": " << args[0];
    return spawned == 0 ? pid : -1;
}

int Quit(pid_t pid)
{
    ::kill(pid, SIGQUIT);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// A sign-in that succeeds, then pages that trickle for as long as the program waits.
HostileReply Service(const HostileRequest& r)
{
    if (r.method == "POST")
        return HostileReply::ok("<script>top.location = \"CheckCookie?continue=x%3F_sgh%3DABC&service=mail\";</script>",
                                {"Set-Cookie: LSID=l; Path=/"});
    if (r.target.starts_with("/gmail?_sgh="))
        return HostileReply::ok("", {"Set-Cookie: SID=s; Path=/", "Set-Cookie: GMAIL_AT=t; Path=/"});
    return HostileReply::doing(HostileReply::Act::Trickle);
}

std::string Settings(const HostileServer& server, bool connectAtStart)
{
    return "[Login]\nUsername=demo\nPassword=tarnbox\nTZ=+8\n[Options]\nConnectAtStart=" +
           std::string(connectAtStart ? "1" : "0") +
           "\n[Service]\nAccountHost=" + server.hostPort("accounts.localhost") +
           "\nMailHost=" + server.hostPort("mail.localhost") +
           "\nSiteHost=localhost:" + std::to_string(ClosedLoopbackPort()) + "\nCABundle=" + kCa + "\n";
}

class NoCoreFiles : public ::testing::TestWithParam<const char*>
{
};

TEST_P(NoCoreFiles, WhileSigningInOrWaitingOnTheMailHost)
{
    TempFolder home("tarnbox-no-core");
    const CoreDumps dumps(home);
    // A control: an ordinary program does dump here, or this machine writes no core files at all.
    const bool machineDumps = WCOREDUMP(Quit(Spawn({"sleep", "1000"}, {})));

    HostileServer server(Service);
    const std::vector<std::string> env = {"HOME=" + home.path().string(),
                                          "XDG_CONFIG_HOME=" + (home / "config").string(),
                                          "XDG_DATA_HOME=" + (home / "data").string(),
                                          "XDG_CACHE_HOME=" + (home / "cache").string(),
                                          "DBUS_SESSION_BUS_ADDRESS=disabled:",
                                          "QT_QPA_PLATFORM=offscreen"};
    pid_t program = -1;
    if (std::string(GetParam()) == "tarnbox") {
        // The window keeps setting.ini beside its executable: a copy of its own, in a folder of ours.
        fs::create_directories(home / "program");
        const fs::path exe = home / "program" / "tarnbox";
        fs::copy_file(TARNBOX_EXE, exe);
        WriteFileBytes(home / "program" / "setting.ini", Settings(server, true));
        program = Spawn({exe.string()}, env);
    } else {
        WriteFileBytes(home / "setting.ini", Settings(server, false));
        program = Spawn({TARNBOX_CLI_EXE, "--settings", (home / "setting.ini").string(), "list"}, env);
    }
    ASSERT_GT(program, 0);
    server.waitForRequests(3); // the password posted, and the program waiting on a page
    const int status = Quit(program);

    for (const auto& entry : fs::directory_iterator(home.path()))
        if (entry.path().filename().string().starts_with("core"))
            fs::remove(entry.path());
    if (!machineDumps)
        GTEST_SKIP() << "this machine writes no core files, so there is nothing to keep the program from";
    ASSERT_TRUE(WIFSIGNALED(status)) << GetParam() << " ended before the signal";
    EXPECT_EQ(WTERMSIG(status), SIGQUIT);
    EXPECT_FALSE(WCOREDUMP(status)) << GetParam() << " left a core file";
}

INSTANTIATE_TEST_SUITE_P(Programs, NoCoreFiles, ::testing::Values("tarnbox", "tarnbox_cli"),
                         [](const auto& row) { return std::string(row.param); });

} // namespace
