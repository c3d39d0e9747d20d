// What the program does so that its memory keeps no password for anyone else to find.
#include "core/LoginSettings.h"
#include "core/ProcessHardening.h"
#include "core/Wipe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <new>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tarnbox::core;

namespace {

// In a child, so that this test process stays dumpable for the sanitizers and a debugger.
TEST(ProcessHardening, ProcessIsNotDumpable)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const bool forbidden = ForbidCoreDumps();
        ::_exit(forbidden && ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

bool Holds(const unsigned char* bytes, std::size_t size, const std::string& text)
{
    return std::search(bytes, bytes + size, text.begin(), text.end()) != bytes + size;
}

// clear() and a shorter value leave the old bytes where they were; a wipe does not.
TEST(ProcessHardening, WipeClearsTheWholeBuffer)
{
    std::string secret(100, 'p');
    secret.resize(10);
    const auto* buffer = reinterpret_cast<const unsigned char*>(secret.data());
    const std::size_t capacity = secret.capacity();
    Wipe(secret);
    EXPECT_TRUE(secret.empty());
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(secret.data()), buffer);
    EXPECT_TRUE(std::all_of(buffer, buffer + capacity, [](unsigned char b) { return b == 0; }));
}

// A short password lives inside the object itself; once the settings go, it is gone from there.
TEST(ProcessHardening, LoginSettingsLeaveNoPasswordBehind)
{
    alignas(LoginSettings) unsigned char storage[sizeof(LoginSettings)];
    auto* settings = new (storage) LoginSettings{"ann", "hunter2", "+8", ""};
    ASSERT_TRUE(Holds(storage, sizeof storage, "hunter2"));
    settings->~LoginSettings();
    EXPECT_FALSE(Holds(storage, sizeof storage, "hunter2"));
}

} // namespace
