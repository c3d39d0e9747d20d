/*
 * Starts a private dbus-daemon with gnome-keyring on it and lets tests lock, unlock, search and
 * empty its default collection. The order of the start matters: the environment and the folders
 * come first, then the bus, whose printed address goes into the environment, then the keyring
 * daemon, which inherits it, and last the shared session connection. The helpers talk to the
 * keyring over the separate control connection, so they do not go through libsecret. Members are
 * destroyed in reverse order, which drops the connections first, then ends the keyring daemon,
 * then the bus.
 */
#pragma once
// A session bus of the test's own with gnome-keyring on it, in private home, data and runtime folders.
#include "tests/core/SecretBus.h"
#include "tests/support/Files.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

#include <libsecret/secret.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tarnbox::testing::secrets {

// Used twice, to create the login keyring at the start and to open it again in Unlock(), so both
// have to send the same bytes.
constexpr const char* LoginPassword = "test-login";

// A session bus of our own (no service activation, so nothing starts behind our back) with
// gnome-keyring on it, its login keyring created and unlocked from a password on stdin. One per
// test process: libsecret, like every GLib program, keeps one session connection for good.
class Keyring
{
public:
    // When this throws, the destructor does not run, but the members already built are still
    // destroyed, so the processes started so far are ended.
    Keyring()
    {
        // A runtime folder must be open to its owner alone, so the mode is set outright and does
        // not depend on the umask.
        for (const fs::path& folder : {home, data, runtime}) {
            fs::create_directories(folder);
            fs::permissions(folder, fs::perms::owner_all);
        }
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before dbus-daemon reads it.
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
        // The daemon now holds the only write end. If it dies before it prints an address, the
        // read below sees the end of input at once and does not wait out the 5 s.
        busOut.CloseWrite();
        const auto printed = ReadLine(busOut.read(), 5s);
        if (!printed || printed->empty()) {
            throw std::runtime_error("dbus-daemon gave no address: " + ReadFileBytes(log));
        }
        address = *printed;
        // Must be set before the keyring daemon is spawned and before the shared session
        // connection is opened, because both find the bus through this variable.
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
        // No newline was written: closing the pipe is what tells the daemon that the password is
        // complete.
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
        // g_bus_get_sync hands out one connection shared by the whole process, so the setting made
        // here also holds for libsecret.
        g_dbus_connection_set_exit_on_close(session.get(), FALSE);
    }

    ~Keyring()
    {
        // libsecret lets go of its service object first, then the shared connection is closed
        // while the bus still runs. The processes end only after this body, with the members.
        secret_service_disconnect();
        if (session) {
            g_dbus_connection_close_sync(session.get(), nullptr, nullptr);
        }
    }
    Keyring(const Keyring&) = delete;
    Keyring& operator=(const Keyring&) = delete;

    bool Locked()
    {
        // Asks the daemon each time and keeps no flag, because the program under test can change
        // the state too. The Get method wraps its answer in a variant, hence the second unpacking
        // below.
        const auto reply =
            CallSync(control.get(), SecretsName, defaultCollection.c_str(), "org.freedesktop.DBus.Properties", "Get",
                     g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"));
        if (!reply) {
            throw std::runtime_error("no Locked property on " + defaultCollection);
        }
        GVariant* inner = nullptr;
        g_variant_get(reply.get(), "(v)", &inner);
        // Unpacking "v" hands over a reference, which this wrapper releases.
        const Variant value(inner);
        return g_variant_get_boolean(value.get()) != FALSE;
    }

    // Locks the default collection the way a screen locker or the user would; never prompts.
    void Lock()
    {
        // The list of paths ends with a null pointer, as the "^ao" format requires. A reply alone
        // does not prove the lock, since the service may answer with a prompt to be shown, so the
        // state is read back.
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
        // The Secret Service carries secrets only inside a session. The "plain" kind sends them
        // unencrypted and takes an empty string as its input.
        const auto opened =
            CallSync(control.get(), SecretsName, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                     "OpenSession", g_variant_new("(sv)", "plain", g_variant_new_string("")));
        if (!opened) {
            throw std::runtime_error("no plain session");
        }
        GVariant* output = nullptr;
        const gchar* sessionPath = nullptr;
        // The "&o" format borrows the path from opened, so sessionPath is valid only while opened
        // lives; output is a reference of our own.
        g_variant_get(opened.get(), "(v&o)", &output, &sessionPath);
        const Variant ownedOutput(output);
        // A secret is made of the session path, parameters, the value and its content type; a
        // plain session has no parameters, hence the empty array. The new variant is floating and
        // is taken over by the g_variant_new that packs it for the call, so it is not released
        // here.
        GVariant* secret = g_variant_new(
            "(o@ay@ays)", sessionPath, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, LoginPassword, std::strlen(LoginPassword), 1), "text/plain");
        if (!CallSync(control.get(), SecretsName, "/org/freedesktop/secrets",
                      "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
                      g_variant_new("(o@(oayays))", defaultCollection.c_str(), secret)) ||
            Locked()) {
            throw std::runtime_error("cannot unlock " + defaultCollection);
        }
        // The result is ignored, because the collection is already known to be open.
        CallSync(control.get(), SecretsName, sessionPath, "org.freedesktop.Secret.Session", "Close", nullptr);
    }

    // The paths of the items that hold the password key, unlocked and locked.
    std::pair<std::vector<std::string>, std::vector<std::string>> KeyItems()
    {
        GVariantBuilder attributes;
        g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
        g_variant_builder_add(&attributes, "{ss}", "purpose", "password-key");
        // Packing the builder into the parameters also ends it, so it needs no clearing. The
        // service searches all its collections, not just the default one.
        const auto reply =
            CallSync(control.get(), SecretsName, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                     "SearchItems", g_variant_new("(a{ss})", &attributes));
        if (!reply) {
            throw std::runtime_error("SearchItems failed");
        }
        std::pair<std::vector<std::string>, std::vector<std::string>> found;
        GVariantIter* unlocked = nullptr;
        GVariantIter* locked = nullptr;
        // The two iterators belong to the caller and are freed below. The paths they yield are
        // borrowed from the reply, so each is copied into a string.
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
        // Unlocking comes first because only the first list, that of the unlocked items, is
        // deleted. With the collection still locked, its key items would be in the second list and
        // survive.
        Unlock();
        for (const auto& item : KeyItems().first) {
            if (!CallSync(control.get(), SecretsName, item.c_str(), "org.freedesktop.Secret.Item", "Delete", nullptr)) {
                throw std::runtime_error("cannot delete " + item);
            }
        }
    }

    // Declared first because the paths below are built from it, and so destroyed last, after the
    // daemons that use these folders have ended.
    TempFolder dir{"tarnbox-secret"};
    fs::path home = dir / "home";
    fs::path data = dir / "data";
    fs::path runtime = dir / "run";
    fs::path busConfig = dir / "bus.conf";
    // Both daemons write their stderr here; the messages of a failed start quote it.
    fs::path log = dir / "daemons.log";
    // No display: a prompt could not be shown, and none may be asked for.
    std::deque<ScopedEnv> env = [this] {
        // A deque never moves the elements it holds when one is added at the end, as the
        // constructor does later with the bus address. The variables are in place before either
        // daemon starts, because this member is initialized before the constructor body.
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
    // Asks for the "default" alias every 20 ms, for up to 10 s or until the daemon exits. Early
    // calls fail while the daemon has not yet taken its name on the bus, and that counts as not
    // ready.
    bool WaitForDefaultCollection()
    {
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < until && daemon->Running()) {
            if (const auto alias =
                    CallSync(control.get(), SecretsName, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                             "ReadAlias", g_variant_new("(s)", "default"))) {
                const gchar* path = nullptr;
                g_variant_get(alias.get(), "(&o)", &path);
                // The path "/" stands for an alias that points nowhere, so the collection does not
                // exist yet.
                if (std::strcmp(path, "/") != 0) {
                    defaultCollection = path;
                    // A collection that is there but locked fails the start, since the password
                    // should have opened it.
                    return !Locked();
                }
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
};

} // namespace tarnbox::testing::secrets
