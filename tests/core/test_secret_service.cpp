// The password store against a real Secret Service: gnome-keyring on a private session bus, with its
// own home, data and runtime folders, so nothing of the developer's own keyring is touched.
#include "core/PasswordStore.h"

#include "tests/support/Files.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

extern char** environ;

using tarnbox::testing::ReadFileBytes;
using namespace tarnbox::core;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using tarnbox::testing::ScopedEnv;

using tarnbox::testing::TempFolder;

constexpr const char* DbusDaemon = "/usr/bin/dbus-daemon";
constexpr const char* KeyringDaemon = "/usr/bin/gnome-keyring-daemon";
constexpr const char* SecretsName = "org.freedesktop.secrets";
constexpr const char* LoginCollection = "/org/freedesktop/secrets/collection/login";

struct ObjectUnref
{
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct VariantUnref
{
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Connection = std::unique_ptr<GDBusConnection, ObjectUnref>;
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// A process this test started; ended by its PID when dropped, also when the test failed.
class Child
{
public:
    // stdinFd and stdoutFd are given to the child (or /dev/null when -1); stderr goes to log.
    Child(std::vector<std::string> argv, int stdinFd, int stdoutFd, const fs::path& log)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (stdinFd >= 0) {
            posix_spawn_file_actions_adddup2(&actions, stdinFd, STDIN_FILENO);
        } else {
            posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        }
        if (stdoutFd >= 0) {
            posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
        } else {
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        }
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        std::vector<char*> args;
        for (auto& a : argv) {
            args.push_back(a.data());
        }
        args.push_back(nullptr);
        const int rc = ::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            pid_ = -1;
            throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
        }
    }
    ~Child()
    {
        if (pid_ <= 0) {
            return;
        }
        ::kill(pid_, SIGTERM);
        const auto until = std::chrono::steady_clock::now() + 3s;
        while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > until) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool Running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

private:
    pid_t pid_ = -1;
};

class Pipe
{
public:
    Pipe()
    {
        if (::pipe2(fds_, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe failed");
        }
    }
    ~Pipe()
    {
        CloseRead();
        CloseWrite();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    int read() const { return fds_[0]; }
    int write() const { return fds_[1]; }
    void CloseRead() { Close(fds_[0]); }
    void CloseWrite() { Close(fds_[1]); }

private:
    static void Close(int& fd)
    {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
    int fds_[2] = {-1, -1};
};

// One line from fd, or nothing when none came within the limit.
std::optional<std::string> ReadLine(int fd, std::chrono::milliseconds limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    std::string line;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            return std::nullopt;
        }
        char c = 0;
        if (::read(fd, &c, 1) != 1) {
            return std::nullopt;
        }
        if (c == '\n') {
            return line;
        }
        line += c;
    }
}

Connection Connect(const std::string& address)
{
    GError* error = nullptr;
    Connection connection(g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error));
    if (error != nullptr) {
        const std::string text = error->message;
        g_error_free(error);
        throw std::runtime_error("cannot connect to the test bus: " + text);
    }
    return connection;
}

// A method call with a 5 s limit; nothing when it failed.
Variant CallSync(GDBusConnection* connection, const char* destination, const char* object, const char* interface,
                 const char* method, GVariant* parameters)
{
    GError* error = nullptr;
    Variant reply(g_dbus_connection_call_sync(connection, destination, object, interface, method, parameters, nullptr,
                                              G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, &error));
    if (error != nullptr) {
        g_error_free(error);
    }
    return reply;
}

// Every Secret Service method called on the bus, seen through a monitor connection.
class BusMonitor
{
public:
    explicit BusMonitor(const std::string& address) : connection_(Connect(address))
    {
        g_dbus_connection_add_filter(connection_.get(), &BusMonitor::Filter, this, nullptr);
        const char* rules[] = {"type='method_call'", nullptr};
        if (!CallSync(connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                      "org.freedesktop.DBus.Monitoring", "BecomeMonitor", g_variant_new("(^asu)", rules, 0U))) {
            throw std::runtime_error("cannot monitor the test bus");
        }
    }
    ~BusMonitor() { g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr); }
    BusMonitor(const BusMonitor&) = delete;
    BusMonitor& operator=(const BusMonitor&) = delete;

    // The calls seen so far, each as interface.member; waits until the monitor caught up with
    // everything sent before this call.
    std::vector<std::string> Calls(GDBusConnection* other)
    {
        const std::string marker = "org.tarnbox.Barrier" + std::to_string(++barriers_);
        CallSync(other, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                 g_variant_new("(s)", marker.c_str()));
        std::unique_lock lock(mutex_);
        seen_.wait_for(lock, 5s, [&] { return lastArgument_ == marker; });
        EXPECT_EQ(lastArgument_, marker) << "the monitor did not catch up";
        return calls_;
    }

private:
    static GDBusMessage* Filter(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer self)
    {
        auto* monitor = static_cast<BusMonitor*>(self);
        if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
            return message; // our own BecomeMonitor call and its reply
        }
        {
            const char* interface = g_dbus_message_get_interface(message);
            const char* member = g_dbus_message_get_member(message);
            std::string argument;
            if (GVariant* body = g_dbus_message_get_body(message);
                body != nullptr && g_variant_is_of_type(body, G_VARIANT_TYPE("(s)"))) {
                const gchar* text = nullptr;
                g_variant_get(body, "(&s)", &text);
                argument = text;
            }
            {
                std::lock_guard lock(monitor->mutex_);
                monitor->calls_.push_back(std::string(interface ? interface : "") + "." + (member ? member : ""));
                monitor->lastArgument_ = argument;
            }
            monitor->seen_.notify_all();
        }
        // A monitor only listens: the calls it sees are never answered.
        g_object_unref(message);
        return nullptr;
    }

    Connection connection_;
    std::mutex mutex_;
    std::condition_variable seen_;
    std::vector<std::string> calls_;
    std::string lastArgument_;
    int barriers_ = 0;
};

bool AnyPrompt(const std::vector<std::string>& calls)
{
    for (const auto& call : calls) {
        if (call == "org.freedesktop.Secret.Service.Unlock" || call.starts_with("org.freedesktop.Secret.Prompt.")) {
            return true;
        }
    }
    return false;
}

constexpr const char* LoginPassword = "test-login";

// A session bus of our own (no service activation, so nothing starts behind our back) with
// gnome-keyring on it, its login keyring created and unlocked from a password on stdin. One per
// test process: libsecret, like every GLib program, keeps one session connection for good.
class Keyring
{
public:
    Keyring()
    {
        for (const fs::path& folder : {home, data, runtime}) {
            fs::create_directories(folder);
            fs::permissions(folder, fs::perms::owner_all);
        }
        std::ofstream(busConfig) << "<busconfig>\n"
                                    "  <type>session</type>\n"
                                    "  <listen>unix:path="
                                 << (runtime / "bus").string()
                                 << "</listen>\n"
                                    "  <auth>EXTERNAL</auth>\n"
                                    "  <policy context=\"default\">\n"
                                    "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                                    "    <allow eavesdrop=\"true\"/>\n"
                                    "    <allow own=\"*\"/>\n"
                                    "  </policy>\n"
                                    "</busconfig>\n";

        Pipe busOut;
        bus.emplace(std::vector<std::string>{DbusDaemon, "--config-file=" + busConfig.string(), "--nofork",
                                             "--nopidfile", "--print-address=1"},
                    -1, busOut.write(), log);
        busOut.CloseWrite();
        const auto printed = ReadLine(busOut.read(), 5s);
        if (!printed || printed->empty()) {
            throw std::runtime_error("dbus-daemon gave no address: " + ReadFileBytes(log));
        }
        address = *printed;
        env.emplace_back("DBUS_SESSION_BUS_ADDRESS", address.c_str());
        control = Connect(address);

        Pipe password;
        daemon.emplace(std::vector<std::string>{KeyringDaemon, "--foreground", "--unlock", "--components=secrets",
                                                "--control-directory=" + (runtime / "keyring").string()},
                       password.read(), -1, log);
        password.CloseRead();
        const std::size_t length = std::strlen(LoginPassword);
        if (::write(password.write(), LoginPassword, length) != static_cast<ssize_t>(length)) {
            throw std::runtime_error("cannot hand gnome-keyring its password");
        }
        password.CloseWrite();
        if (!WaitForDefaultCollection()) {
            throw std::runtime_error("gnome-keyring did not answer: " + ReadFileBytes(log));
        }

        // Keep the shared connection libsecret will use from ending this process when the bus
        // goes away at the end.
        session.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
        if (!session) {
            throw std::runtime_error("no session connection");
        }
        g_dbus_connection_set_exit_on_close(session.get(), FALSE);
    }

    ~Keyring()
    {
        secret_service_disconnect();
        if (session) {
            g_dbus_connection_close_sync(session.get(), nullptr, nullptr);
        }
    }
    Keyring(const Keyring&) = delete;
    Keyring& operator=(const Keyring&) = delete;

    bool Locked()
    {
        const auto reply =
            CallSync(control.get(), SecretsName, defaultCollection.c_str(), "org.freedesktop.DBus.Properties", "Get",
                     g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"));
        if (!reply) {
            throw std::runtime_error("no Locked property on " + defaultCollection);
        }
        GVariant* inner = nullptr;
        g_variant_get(reply.get(), "(v)", &inner);
        const Variant value(inner);
        return g_variant_get_boolean(value.get()) != FALSE;
    }

    // Locks the default collection the way a screen locker or the user would; never prompts.
    void Lock()
    {
        const char* paths[] = {defaultCollection.c_str(), nullptr};
        if (!CallSync(control.get(), SecretsName, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
                      g_variant_new("(^ao)", paths)) ||
            !Locked()) {
            throw std::runtime_error("cannot lock " + defaultCollection);
        }
    }

    // Unlocks with the login password through gnome-keyring's own interface, which needs no prompt.
    void Unlock()
    {
        if (!Locked()) {
            return;
        }
        const auto opened =
            CallSync(control.get(), SecretsName, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                     "OpenSession", g_variant_new("(sv)", "plain", g_variant_new_string("")));
        if (!opened) {
            throw std::runtime_error("no plain session");
        }
        GVariant* output = nullptr;
        const gchar* sessionPath = nullptr;
        g_variant_get(opened.get(), "(v&o)", &output, &sessionPath);
        const Variant ownedOutput(output);
        GVariant* secret = g_variant_new(
            "(o@ay@ays)", sessionPath, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, LoginPassword, std::strlen(LoginPassword), 1), "text/plain");
        if (!CallSync(control.get(), SecretsName, "/org/freedesktop/secrets",
                      "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
                      g_variant_new("(o@(oayays))", defaultCollection.c_str(), secret)) ||
            Locked()) {
            throw std::runtime_error("cannot unlock " + defaultCollection);
        }
        CallSync(control.get(), SecretsName, sessionPath, "org.freedesktop.Secret.Session", "Close", nullptr);
    }

    // The paths of the items that hold the password key, unlocked and locked.
    std::pair<std::vector<std::string>, std::vector<std::string>> KeyItems()
    {
        GVariantBuilder attributes;
        g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
        g_variant_builder_add(&attributes, "{ss}", "purpose", "password-key");
        const auto reply =
            CallSync(control.get(), SecretsName, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                     "SearchItems", g_variant_new("(a{ss})", &attributes));
        if (!reply) {
            throw std::runtime_error("SearchItems failed");
        }
        std::pair<std::vector<std::string>, std::vector<std::string>> found;
        GVariantIter* unlocked = nullptr;
        GVariantIter* locked = nullptr;
        g_variant_get(reply.get(), "(aoao)", &unlocked, &locked);
        const gchar* path = nullptr;
        while (g_variant_iter_next(unlocked, "&o", &path)) {
            found.first.emplace_back(path);
        }
        while (g_variant_iter_next(locked, "&o", &path)) {
            found.second.emplace_back(path);
        }
        g_variant_iter_free(unlocked);
        g_variant_iter_free(locked);
        return found;
    }

    // Back to an unlocked default collection without a password key, as after a fresh login.
    void Reset()
    {
        Unlock();
        for (const auto& item : KeyItems().first) {
            if (!CallSync(control.get(), SecretsName, item.c_str(), "org.freedesktop.Secret.Item", "Delete", nullptr)) {
                throw std::runtime_error("cannot delete " + item);
            }
        }
    }

    TempFolder dir{"tarnbox-secret"};
    fs::path home = dir / "home";
    fs::path data = dir / "data";
    fs::path runtime = dir / "run";
    fs::path busConfig = dir / "bus.conf";
    fs::path log = dir / "daemons.log";
    // No display: a prompt could not be shown, and none may be asked for.
    std::deque<ScopedEnv> env = [this] {
        std::deque<ScopedEnv> vars;
        vars.emplace_back("HOME", home.c_str());
        vars.emplace_back("XDG_DATA_HOME", data.c_str());
        vars.emplace_back("XDG_CONFIG_HOME", (dir / "xdg-config").c_str());
        vars.emplace_back("XDG_RUNTIME_DIR", runtime.c_str());
        vars.emplace_back("DISPLAY", nullptr);
        vars.emplace_back("WAYLAND_DISPLAY", nullptr);
        return vars;
    }();
    std::string address;
    std::string defaultCollection;
    // Declared after what they use and before the connections: ended last, by PID.
    std::optional<Child> bus;
    std::optional<Child> daemon;
    Connection control;
    Connection session;

private:
    bool WaitForDefaultCollection()
    {
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < until && daemon->Running()) {
            if (const auto alias =
                    CallSync(control.get(), SecretsName, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                             "ReadAlias", g_variant_new("(s)", "default"))) {
                const gchar* path = nullptr;
                g_variant_get(alias.get(), "(&o)", &path);
                if (std::strcmp(path, "/") != 0) {
                    defaultCollection = path;
                    return !Locked();
                }
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
};

class SecretServiceTest : public testing::Test
{
protected:
    // Started once and ended, by PID, when the test process exits: a repeated run cannot move
    // libsecret's session connection to a new bus.
    static void SetUpTestSuite()
    {
        if (keyring || !startError.empty()) {
            return;
        }
        if (::access(DbusDaemon, X_OK) != 0 || ::access(KeyringDaemon, X_OK) != 0) {
            startError = "dbus-daemon or gnome-keyring-daemon not installed (scripts/setup installs them)";
            return;
        }
        try {
            keyring = std::make_unique<Keyring>();
        } catch (const std::exception& e) {
            startError = e.what();
        }
    }

    void SetUp() override
    {
        ASSERT_TRUE(keyring) << "no Secret Service to test against: " << startError;
        keyring->Reset();
        monitor.emplace(keyring->address);
    }

    std::vector<std::string> BusCalls() { return monitor->Calls(keyring->control.get()); }

    static inline std::unique_ptr<Keyring> keyring;
    static inline std::string startError;

    TempFolder dir;
    fs::path config = dir / "config" / "tarnbox";
    fs::path keyFile = config / std::string(PasswordStore::KeyFileName);
    std::optional<BusMonitor> monitor;
};

TEST_F(SecretServiceTest, UnlockedDefaultCollectionKeepsTheKey)
{
    EXPECT_EQ(keyring->defaultCollection, LoginCollection) << "--unlock makes the login keyring the default";
    EXPECT_TRUE(SecretServiceStorage::Answers());

    auto store = PasswordStore::Create(config);
    EXPECT_EQ(store->keys().Describe(), "Secret Service");
    EXPECT_TRUE(keyring->KeyItems().first.empty()) << "no key before the first password";
    const std::string stored = store->Protect("hunter2");
    EXPECT_EQ(store->Unprotect(stored), "hunter2");

    const auto [unlocked, locked] = keyring->KeyItems();
    ASSERT_EQ(unlocked.size(), 1U);
    EXPECT_TRUE(unlocked[0].starts_with(keyring->defaultCollection + "/")) << unlocked[0];
    EXPECT_TRUE(locked.empty());
    EXPECT_FALSE(fs::exists(keyFile));
    EXPECT_FALSE(fs::exists(config)) << "nothing is written beside the settings";

    // Another store, as the next start of the program: the same key is found again, not made anew.
    auto again = PasswordStore::Create(config);
    EXPECT_EQ(again->keys().Describe(), "Secret Service");
    EXPECT_EQ(again->Unprotect(stored), "hunter2");
    EXPECT_EQ(store->Unprotect(again->Protect("second")), "second");
    EXPECT_EQ(keyring->KeyItems().first.size(), 1U);
    EXPECT_FALSE(fs::exists(keyFile));

    EXPECT_FALSE(AnyPrompt(BusCalls()));
}

TEST_F(SecretServiceTest, LockedDefaultCollectionFallsBackToKeyFileWithoutPrompt)
{
    keyring->Lock();

    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(SecretServiceStorage::Answers());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);

    auto store = PasswordStore::Create(config);
    EXPECT_EQ(store->keys().Describe(), "key file " + keyFile.string());
    const std::string stored = store->Protect("hunter2");
    EXPECT_EQ(store->Unprotect(stored), "hunter2");
    EXPECT_EQ(fs::file_size(keyFile), SecretKey::Size);

    EXPECT_TRUE(keyring->KeyItems().first.empty());
    EXPECT_TRUE(keyring->KeyItems().second.empty());
    EXPECT_TRUE(keyring->Locked()) << "still locked: nothing asked to unlock it";
    EXPECT_FALSE(AnyPrompt(BusCalls()));
}

// The program keeps its store while the user locks the keyring: reading and saving then fail
// plainly and at once, never with an unlock prompt, and the key is neither lost nor replaced.
TEST_F(SecretServiceTest, CollectionLockedLaterNeverPrompts)
{
    auto store = PasswordStore::Create(config);
    ASSERT_EQ(store->keys().Describe(), "Secret Service");
    const std::string stored = store->Protect("hunter2");
    keyring->Lock();

    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(store->Unprotect(stored), PasswordStoreError);
    EXPECT_THROW(store->Protect("other"), PasswordStoreError);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_FALSE(AnyPrompt(BusCalls()));
    EXPECT_TRUE(keyring->Locked());
    const auto [unlocked, locked] = keyring->KeyItems();
    EXPECT_TRUE(unlocked.empty());
    EXPECT_EQ(locked.size(), 1U) << "the key stays, and no second one is made";
    EXPECT_FALSE(fs::exists(keyFile));
}

} // namespace
