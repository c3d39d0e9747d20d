// The password key as an item of the Secret Service, asked over D-Bus with a deadline on every call.
#include "PasswordStore.h"

#include "Sodium.h"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace tarnbox::core {

namespace {

namespace fs = std::filesystem;
using sodium::FromBase64;
using sodium::ToBase64;

// ---- GLib owners ----

struct GObjectDeleter
{
    // unique_ptr does not call its deleter for null, so the result of a failed GLib call can be
    // wrapped as it is.
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct GVariantDeleter
{
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
struct GErrorDeleter
{
    void operator()(GError* e) const { g_error_free(e); }
};
struct GHashTableDeleter
{
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct SecretValueDeleter
{
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
struct ItemListDeleter
{
    // Frees the list and drops its reference to each item, so a pointer taken from an entry is
    // valid only while the list lives.
    void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};
using ConnectionPtr = std::unique_ptr<GDBusConnection, GObjectDeleter>;
using CancellablePtr = std::unique_ptr<GCancellable, GObjectDeleter>;
using VariantPtr = std::unique_ptr<GVariant, GVariantDeleter>;
using ErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

// Cancels a GLib call that has not finished within the deadline.
class Deadline
{
public:
    // The limit runs from construction and covers every call given get(), not each call anew.
    explicit Deadline(std::chrono::milliseconds limit) : cancellable_(g_cancellable_new())
    {
        // Started in the body, when the mutex, condition and flag the thread uses are already
        // built.
        watcher_ = std::thread([this, limit] {
            std::unique_lock lock(mutex_);
            // The predicate covers early wake-ups and a done_ set before the wait began. Only a
            // limit that passes with done_ still false cancels.
            if (!cv_.wait_for(lock, limit, [this] { return done_; })) {
                g_cancellable_cancel(cancellable_.get());
            }
        });
    }
    ~Deadline()
    {
        {
            // Set under the lock, so the change cannot fall between the watcher's test of done_
            // and its sleep, where the notice would be lost.
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        cv_.notify_all();
        // The watcher uses this object's members, so it must end before they are destroyed.
        watcher_.join();
    }
    // The thread holds this object's address, so the object must stay where it is.
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    GCancellable* get() const { return cancellable_.get(); }

private:
    CancellablePtr cancellable_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread watcher_;
};

constexpr std::chrono::milliseconds ProbeLimit{1000};
// The reply timeout D-Bus itself applies, as the int it takes; ProbeLimit bounds the same call
// through a Deadline.
constexpr int ProbeTimeoutMs = 1000;
// Reading or storing the key in an unlocked collection; generous, but never for ever.
constexpr std::chrono::milliseconds SecretCallLimit{10000};

// The session bus address, or nothing when there is plainly no session bus to ask.
std::optional<std::string> SessionBusAddress()
{
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && address[0] != '\0') {
        // An address of this form is taken to mean that the bus was switched off on purpose, so
        // the socket below is not tried.
        if (std::string_view(address).starts_with("disabled:")) {
            return std::nullopt;
        }
        return std::string(address);
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] != '/') {
        return std::nullopt;
    }
    // Without an address the usual socket is tried: /run/user/1000 gives
    // "unix:path=/run/user/1000/bus".
    const fs::path socket = fs::path(runtime) / "bus";
    std::error_code ec;
    // The error_code form does not throw; a missing path simply is not a socket.
    if (!fs::is_socket(fs::status(socket, ec))) {
        return std::nullopt;
    }
    return "unix:path=" + socket.string();
}

// Makes one bounded call and gives null for an error, a timeout or a reply of another type, so a
// caller may unpack what it gets with a fixed format. NO_AUTO_START keeps the probe from launching
// a service. A floating parameters value is taken over by the call.
VariantPtr Call(GDBusConnection* connection, const char* destination, const char* object, const char* interface,
                const char* method, GVariant* parameters, const char* replyType)
{
    Deadline deadline(ProbeLimit);
    GError* error = nullptr;
    VariantPtr reply(g_dbus_connection_call_sync(connection, destination, object, interface, method, parameters,
                                                 nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, ProbeTimeoutMs,
                                                 deadline.get(), &error));
    // Takes the error at once, so it is freed on both returns.
    ErrorPtr owned(error);
    if (!reply || std::strcmp(g_variant_get_type_string(reply.get()), replyType) != 0) {
        return nullptr;
    }
    return reply;
}

// Describes the key's item for searching and storing alike, so what LoadOrCreate stores is what
// Load looks for. With SECRET_SCHEMA_NONE the schema's name must match as well as the attribute.
const SecretSchema* KeySchema()
{
    static const SecretSchema schema = [] {
        // Zeroing the whole struct leaves the second attribute's name null, which ends the list.
        SecretSchema s{};
        s.name = "org.tarnbox.PasswordKey";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0].name = "purpose";
        s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        return s;
    }();
    return &schema;
}

std::unique_ptr<GHashTable, GHashTableDeleter> KeyAttributes()
{
    // No free functions are given because key and value are static arrays; dropping the table
    // frees only the table.
    std::unique_ptr<GHashTable, GHashTableDeleter> attributes(g_hash_table_new(g_str_hash, g_str_equal));
    static char purposeKey[] = "purpose";
    static char purposeValue[] = "password-key";
    g_hash_table_insert(attributes.get(), purposeKey, purposeValue);
    return attributes;
}

std::string ErrorText(const GError* error)
{
    return error != nullptr && error->message != nullptr ? error->message : "no answer";
}

// Connects to the service and opens the session that secrets travel through. It returns a usable
// service or throws, so callers need no null check.
std::unique_ptr<SecretService, GObjectDeleter> OpenService(GCancellable* cancellable)
{
    GError* error = nullptr;
    std::unique_ptr<SecretService, GObjectDeleter> service(
        secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancellable, &error));
    // Frees the error on leaving the function, after the message below has been built from it.
    const ErrorPtr owned(error);
    if (!service) {
        throw PasswordStoreError("The Secret Service did not answer: " + ErrorText(error));
    }
    return service;
}

} // namespace

// ---- SecretServiceStorage ----

bool SecretServiceStorage::Answers()
{
    // The steps go from cheap to specific, and each needs the one before: address, connection,
    // owner of the name, default collection, lock state. Any failure answers false, and Create
    // then uses the key file.
    const auto address = SessionBusAddress();
    if (!address) {
        return false;
    }
    ConnectionPtr connection;
    {
        Deadline deadline(ProbeLimit);
        GError* error = nullptr;
        // Opens a connection of its own, not GLib's shared one. The message bus flag makes GLib
        // send the Hello that a bus expects before other calls.
        connection.reset(g_dbus_connection_new_for_address_sync(
            address->c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, deadline.get(), &error));
        ErrorPtr owned(error);
        if (!connection) {
            return false;
        }
    }
    // This asks the bus, not the service: GetNameOwner fails when nobody owns the name, so the
    // calls below have someone to reach.
    if (!Call(connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
              g_variant_new("(s)", "org.freedesktop.secrets"), "(s)")) {
        return false;
    }
    const VariantPtr alias =
        Call(connection.get(), "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
             "ReadAlias", g_variant_new("(s)", "default"), "(o)");
    if (!alias) {
        return false;
    }
    const gchar* collection = nullptr;
    // "&o" lends a pointer into alias, so collection is valid only while alias lives.
    g_variant_get(alias.get(), "(&o)", &collection);
    // The service answers "/" when no collection has the default alias.
    if (collection == nullptr || std::strcmp(collection, "/") == 0) {
        return false;
    }
    const VariantPtr locked =
        Call(connection.get(), "org.freedesktop.secrets", collection, "org.freedesktop.DBus.Properties", "Get",
             g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), "(v)");
    if (!locked) {
        return false;
    }
    GVariant* inner = nullptr;
    // Get wraps the property in a variant. "v" hands out a new reference, which value takes over.
    g_variant_get(locked.get(), "(v)", &inner);
    const VariantPtr value(inner);
    // Only a real boolean false counts as unlocked; a value of another type gives false.
    return value && std::strcmp(g_variant_get_type_string(value.get()), "b") == 0 &&
           g_variant_get_boolean(value.get()) == FALSE;
}

std::string SecretServiceStorage::Describe() const
{
    return "Secret Service";
}

std::optional<SecretKey> SecretServiceStorage::Load()
{
    const auto attributes = KeyAttributes();
    // One limit for opening and searching together: if opening takes 4 seconds, 6 remain for the
    // search.
    Deadline deadline(SecretCallLimit);
    const auto service = OpenService(deadline.get());
    GError* error = nullptr;
    // Locked items are listed but never unlocked: that would raise a prompt.
    const std::unique_ptr<GList, ItemListDeleter> items(secret_service_search_sync(
        service.get(), KeySchema(), attributes.get(),
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), deadline.get(), &error));
    const ErrorPtr owned(error);
    if (error != nullptr) {
        throw PasswordStoreError("The Secret Service did not give the password key: " + ErrorText(error));
    }
    // Remembered and not thrown at once, because a later item may be unlocked and hold the key.
    bool locked = false;
    for (GList* entry = items.get(); entry != nullptr; entry = entry->next) {
        auto* item = static_cast<SecretItem*>(entry->data);
        if (secret_item_get_locked(item)) {
            locked = true;
            continue;
        }
        const std::unique_ptr<SecretValue, SecretValueDeleter> value(secret_item_get_secret(item));
        // Throws instead of skipping the item: "no key" would let LoadOrCreate make another one.
        if (!value) {
            throw PasswordStoreError("The Secret Service did not give the password key");
        }
        gsize length = 0;
        const gchar* text = secret_value_get(value.get(), &length);
        const auto bytes = FromBase64(std::string_view(text, length));
        // The size is checked before the copy of 32 bytes; text that is not base64 is refused here
        // too.
        if (!bytes || bytes->size() != SecretKey::Size) {
            throw PasswordStoreError("The password key in the Secret Service is damaged");
        }
        SecretKey key;
        std::memcpy(key.data(), bytes->data(), SecretKey::Size);
        // The first unlocked item decides; those after it are not looked at.
        return key;
    }
    // A locked key is not a missing one. Returning nothing here would make LoadOrCreate store a
    // new key that cannot open the old passwords.
    if (locked) {
        throw PasswordStoreError("The password key is in a locked keyring; unlock it to use the saved password");
    }
    return std::nullopt;
}

SecretKey SecretServiceStorage::LoadOrCreate()
{
    if (auto key = Load()) {
        return *key;
    }
    {
        const SecretKey key = SecretKey::Random();
        // The key is stored as base64 text because its raw bytes may include zeros, and the value
        // below is made from a zero-terminated string.
        std::string text = ToBase64(key.data(), SecretKey::Size);
        const auto attributes = KeyAttributes();
        // Starts after the first Load has ended. Each Load has its own limit too, so the three
        // stages together may wait about 30 seconds.
        Deadline deadline(SecretCallLimit);
        const auto service = OpenService(deadline.get());
        GError* error = nullptr;
        const std::unique_ptr<SecretCollection, GObjectDeleter> collection(secret_collection_for_alias_sync(
            service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, deadline.get(), &error));
        ErrorPtr collectionError(error);
        if (!collection) {
            throw PasswordStoreError("The Secret Service has no default keyring: " + ErrorText(error));
        }
        // Storing into a locked keyring would ask to unlock it.
        if (secret_collection_get_locked(collection.get())) {
            throw PasswordStoreError("The default keyring is locked; unlock it to save the password");
        }
        const std::unique_ptr<SecretValue, SecretValueDeleter> value(secret_value_new(text.c_str(), -1, "text/plain"));
        // The secret value holds its own copy, so the text can be wiped before the slow call to
        // the service.
        sodium_memzero(text.data(), text.size());
        // GLib requires the error pointer to be null on entry to a call.
        error = nullptr;
        // CREATE_NONE leaves out the replace flag, so an item another instance stored meanwhile is
        // not overwritten.
        const std::unique_ptr<SecretItem, GObjectDeleter> item(
            secret_item_create_sync(collection.get(), KeySchema(), attributes.get(), "Tarnbox password key",
                                    value.get(), SECRET_ITEM_CREATE_NONE, deadline.get(), &error));
        const ErrorPtr itemError(error);
        if (!item) {
            throw PasswordStoreError("The Secret Service did not store the password key: " + ErrorText(error));
        }
    }
    // Read back: when two instances raced, both use the key that ended up stored.
    if (auto kept = Load()) {
        return *kept;
    }
    throw PasswordStoreError("The Secret Service lost the password key it just stored");
}

} // namespace tarnbox::core
