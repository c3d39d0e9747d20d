/*
 * Starts helper processes, connects to a D-Bus server by address and records the method calls that
 * pass over it. Child, Pipe and the two deleters tie processes, descriptors and GLib references to
 * scope, so a test that throws still releases them. BusMonitor turns a connection of its own into
 * a monitor; from then on GDBus's worker thread fills its list through Filter while the test
 * thread reads it through Calls, both under one mutex. Calls needs a second, ordinary connection,
 * since a monitor may no longer send. AnyPrompt then judges the list that Calls returned.
 */
#pragma once
// Test plumbing for a private D-Bus session: processes started and ended by PID, pipes read with
// a time limit, method calls, and a monitor that sees every Secret Service call on the bus.
#include <gio/gio.h>

#include <gtest/gtest.h>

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
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tarnbox::testing::secrets {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Full paths, because the posix_spawn in Child does not search PATH.
constexpr const char* DbusDaemon = "/usr/bin/dbus-daemon";
constexpr const char* KeyringDaemon = "/usr/bin/gnome-keyring-daemon";
constexpr const char* SecretsName = "org.freedesktop.secrets";
constexpr const char* LoginCollection = "/org/freedesktop/secrets/collection/login";

// unique_ptr calls its deleter only for a non-null pointer, so neither deleter checks for null.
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
        // The child carries these actions out in the order they were added. A dup2 copy drops
        // close-on-exec, so a Pipe end reaches the child only as its stdin or stdout.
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
        // Appending lets several children share one log without overwriting each other's lines.
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        std::vector<char*> args;
        for (auto& a : argv) {
            args.push_back(a.data());
        }
        // The argument array must end in a null pointer; its entries point into argv, which lives
        // until the constructor returns.
        args.push_back(nullptr);
        const int rc = ::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // posix_spawn returns the error number itself, so the text comes from rc and not from
        // errno.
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
        // waitpid gives 0 while the child still runs, so the loop ends within about 10 ms of its
        // exit. A child that outlasts SIGTERM by 3 s is killed, and the blocking wait then reaps
        // it so that no zombie stays.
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
    // A copy would signal and reap the same PID a second time.
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // The call that finds the child ended also reaps it; later calls get -1 from waitpid, so the
    // answer stays false.
    bool Running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

private:
    pid_t pid_ = -1;
};

// A reader sees end of file only when every copy of the write end is closed, so a test that waits
// for it must call CloseWrite on its own copy after starting the Child.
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
            // Marks the end as closed, so that the destructor does not close a number the system
            // may have given to another file since.
            fd = -1;
        }
    }
    int fds_[2] = {-1, -1};
};

// One line from fd, or nothing when none came within the limit.
inline std::optional<std::string> ReadLine(int fd, std::chrono::milliseconds limit)
{
    // One deadline covers the whole line, not each byte. With a limit of 500 ms and a byte every
    // 200 ms, those at 200 and 400 are taken, and the wait for the third runs out at 500.
    const auto until = std::chrono::steady_clock::now() + limit;
    std::string line;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            return std::nullopt;
        }
        // Reading single bytes leaves whatever follows the newline in the pipe for the next call.
        char c = 0;
        // A hangup also wakes poll; read then gives 0, so a closed pipe ends the wait early and an
        // unfinished line is dropped.
        if (::read(fd, &c, 1) != 1) {
            return std::nullopt;
        }
        if (c == '\n') {
            return line;
        }
        line += c;
    }
}

// The bus flag makes GDBus send the Hello call that a message bus demands first. Failure throws,
// so a returned connection is never null.
inline Connection Connect(const std::string& address)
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
inline Variant CallSync(GDBusConnection* connection, const char* destination, const char* object, const char* interface,
                        const char* method, GVariant* parameters)
{
    // A floating parameters value is consumed by the call. On failure the reply is null and the
    // error text is dropped, so callers can only test whether a reply came. The no-auto-start flag
    // keeps the bus from launching a service just because it was addressed.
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
        // The filter goes in before BecomeMonitor, so no call can arrive unrecorded once
        // monitoring starts.
        g_dbus_connection_add_filter(connection_.get(), &BusMonitor::Filter, this, nullptr);
        // The null ends the string array for the ^as format. The rule leaves out replies and
        // signals.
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
        // Each barrier has a new number, so an earlier one cannot end this wait: the second call
        // waits for org.tarnbox.Barrier2 even if Barrier1 is still the last one seen. Whether that
        // name has an owner does not matter; the call only has to pass the monitor behind the
        // earlier ones.
        const std::string marker = "org.tarnbox.Barrier" + std::to_string(++barriers_);
        CallSync(other, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                 g_variant_new("(s)", marker.c_str()));
        std::unique_lock lock(mutex_);
        seen_.wait_for(lock, 5s, [&] { return lastBarrier_ == marker; });
        EXPECT_EQ(lastBarrier_, marker) << "the monitor did not catch up";
        // A copy of the whole history: nothing is cleared between calls, and the barriers' own
        // NameHasOwner entries are in it too.
        return calls_;
    }

private:
    // Runs on GDBus's worker thread and owns the message it is given: it either returns it or
    // releases it and returns null. Passing a monitored call on would make GDBus answer it with an
    // error, and the bus disconnects a monitor that sends.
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
            // Only a body of exactly one string is unpacked, as g_variant_get needs a matching
            // type. The &s format borrows the text from the message, so it is copied before the
            // message is released.
            if (GVariant* body = g_dbus_message_get_body(message);
                body != nullptr && g_variant_is_of_type(body, G_VARIANT_TYPE("(s)"))) {
                const gchar* text = nullptr;
                g_variant_get(body, "(&s)", &text);
                argument = text;
            }
            {
                std::lock_guard lock(monitor->mutex_);
                monitor->calls_.push_back(std::string(interface ? interface : "") + "." + (member ? member : ""));
                // Only a barrier's own call: a call the program makes after it (an AddMatch of its
                // signal watch) must not hide that the barrier went by.
                if (argument.starts_with("org.tarnbox.Barrier")) {
                    monitor->lastBarrier_ = argument;
                }
            }
            monitor->seen_.notify_all();
        }
        // A monitor only listens: the calls it sees are never answered.
        g_object_unref(message);
        return nullptr;
    }

    Connection connection_;
    // Guards calls_ and lastBarrier_, which both threads use; barriers_ is touched by Calls alone.
    std::mutex mutex_;
    std::condition_variable seen_;
    std::vector<std::string> calls_;
    std::string lastBarrier_;
    int barriers_ = 0;
};

// Unlock must match in full, while any member of the Prompt interface counts: the final dot keeps
// out other interfaces whose names merely begin with Prompt.
inline bool AnyPrompt(const std::vector<std::string>& calls)
{
    for (const auto& call : calls) {
        if (call == "org.freedesktop.Secret.Service.Unlock" || call.starts_with("org.freedesktop.Secret.Prompt.")) {
            return true;
        }
    }
    return false;
}

} // namespace tarnbox::testing::secrets
