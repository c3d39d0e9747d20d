#pragma once
// tarnbox-cli as a script runs it: the built program as a child process against a real
// tarnbox-service, judged by its exit status, its JSON lines and its one line on stderr.

#include "tests/support/Files.h"
#include "tests/support/ServiceProcess.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <set>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace tarnbox::testing {

namespace cli_fixture {
namespace fs = std::filesystem;
using json = nlohmann::json;

inline std::set<std::string> keysOf(const json& object)
{
    std::set<std::string> keys;
    for (const auto& [key, value] : object.items())
        keys.insert(key);
    return keys;
}

struct CliRun
{
    int rc = -1;
    std::string out;
    std::string err;

    std::vector<json> lines() const
    {
        std::vector<json> parsed;
        std::istringstream text(out);
        for (std::string line; std::getline(text, line);)
            parsed.push_back(json::parse(line)); // every line is a JSON document of its own
        return parsed;
    }
    std::vector<std::string> errLines() const
    {
        std::vector<std::string> found;
        std::istringstream text(err);
        for (std::string line; std::getline(text, line);)
            found.push_back(line);
        return found;
    }
};

// A test's own home for tarnbox-cli runs against the suite's service (started by the suite).
class CliFixture : public ::testing::Test
{
protected:
    static void TearDownTestSuite() { service.reset(); }
    void TearDown() override { service->clearFaults(); }

    // A setting.ini for the service; no password line when password is empty.
    fs::path settings(const std::string& user, const std::string& password, const std::string& mailHost = {})
    {
        const fs::path path = home / (user + "-" + std::to_string(++inis) + ".ini");
        std::string text = "[Login]\nUsername=" + user + "\n";
        if (!password.empty())
            text += "Password=" + password + "\n";
        text += "TZ=+8\n[Service]\nAccountHost=" + service->accountHost() +
                "\nMailHost=" + (mailHost.empty() ? service->mailHost() : mailHost) +
                "\nSiteHost=" + service->siteHost() + "\nCABundle=" + service->caBundle() + "\n";
        WriteFileBytes(path, text);
        return path;
    }

    // Runs tarnbox-cli with input on its standard input, in a home of its own: no keyring, no real
    // config, temporary files where the test can see them.
    CliRun run(std::vector<std::string> args, const std::string& input = {})
    {
        return finish(start(std::move(args), input));
    }

    // The same, left running: the test can signal it, then finish() it.
    pid_t start(std::vector<std::string> args, const std::string& input = {})
    {
        const fs::path in = home / "stdin", out = home / "stdout", err = home / "stderr";
        WriteFileBytes(in, input);
        args.insert(args.begin(), TARNBOX_CLI_EXE);
        std::vector<std::string> env = {"DBUS_SESSION_BUS_ADDRESS=disabled:", "HOME=" + home.path().string(),
                                        "XDG_CONFIG_HOME=" + (home / "config").string(),
                                        "TMPDIR=" + tmp.path().string()};
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            if (name != "DBUS_SESSION_BUS_ADDRESS" && name != "HOME" && name != "XDG_CONFIG_HOME" && name != "TMPDIR")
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
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, in.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = -1;
        const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0)
            throw std::runtime_error(std::string("cannot start tarnbox-cli: ") + std::strerror(spawned));
        return pid;
    }

    CliRun finish(pid_t pid)
    {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        CliRun result;
        result.rc = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        result.out = ReadFileBytes(home / "stdout");
        result.err = ReadFileBytes(home / "stderr");
        return result;
    }

    // The thread lines of a folder's first page.
    std::vector<json> list(const fs::path& ini, const std::string& folder = "inbox")
    {
        const CliRun listed = run({"--settings", ini.string(), "list", folder});
        EXPECT_EQ(listed.rc, 0) << listed.err;
        std::vector<json> threads;
        for (json& line : listed.lines())
            if (line.at("kind") == "thread")
                threads.push_back(std::move(line));
        return threads;
    }

    inline static std::unique_ptr<ServiceProcess> service;
    TempFolder home{"tarnbox-cli-home"};
    TempFolder tmp{"tarnbox-cli-tmp"};
    int inis = 0;
};

} // namespace cli_fixture

using cli_fixture::CliFixture;
using cli_fixture::CliRun;
using cli_fixture::keysOf;

} // namespace tarnbox::testing
