#include "PasswordStore.h"

#include "Paths.h"
#include "PosixFd.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace tarnbox::core {

namespace {

namespace fs = std::filesystem;

void InitSodium()
{
    if (sodium_init() < 0) {
        throw PasswordStoreError("Unable to initialise the password protection");
    }
}

std::string ToBase64(const unsigned char* data, std::size_t size)
{
    std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

std::optional<std::vector<unsigned char>> FromBase64(std::string_view text)
{
    std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    out.resize(length);
    return out;
}

// ---- GLib owners ----

struct GObjectDeleter
{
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
    explicit Deadline(std::chrono::milliseconds limit) : cancellable_(g_cancellable_new())
    {
        watcher_ = std::thread([this, limit] {
            std::unique_lock lock(mutex_);
            if (!cv_.wait_for(lock, limit, [this] { return done_; })) {
                g_cancellable_cancel(cancellable_.get());
            }
        });
    }
    ~Deadline()
    {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        cv_.notify_all();
        watcher_.join();
    }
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
constexpr int ProbeTimeoutMs = 1000;
// Reading or storing the key in an unlocked collection; generous, but never for ever.
constexpr std::chrono::milliseconds SecretCallLimit{10000};

// The session bus address, or nothing when there is plainly no session bus to ask.
std::optional<std::string> SessionBusAddress()
{
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && address[0] != '\0') {
        if (std::string_view(address).starts_with("disabled:")) {
            return std::nullopt;
        }
        return std::string(address);
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] != '/') {
        return std::nullopt;
    }
    const fs::path socket = fs::path(runtime) / "bus";
    std::error_code ec;
    if (!fs::is_socket(fs::status(socket, ec))) {
        return std::nullopt;
    }
    return "unix:path=" + socket.string();
}

VariantPtr Call(GDBusConnection* connection, const char* destination, const char* object, const char* interface,
                const char* method, GVariant* parameters, const char* replyType)
{
    Deadline deadline(ProbeLimit);
    GError* error = nullptr;
    VariantPtr reply(g_dbus_connection_call_sync(connection, destination, object, interface, method, parameters,
                                                 nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, ProbeTimeoutMs,
                                                 deadline.get(), &error));
    ErrorPtr owned(error);
    if (!reply || std::strcmp(g_variant_get_type_string(reply.get()), replyType) != 0) {
        return nullptr;
    }
    return reply;
}

const SecretSchema* KeySchema()
{
    static const SecretSchema schema = [] {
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

std::unique_ptr<SecretService, GObjectDeleter> OpenService(GCancellable* cancellable)
{
    GError* error = nullptr;
    std::unique_ptr<SecretService, GObjectDeleter> service(
        secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancellable, &error));
    const ErrorPtr owned(error);
    if (!service) {
        throw PasswordStoreError("The Secret Service did not answer: " + ErrorText(error));
    }
    return service;
}

} // namespace

// ---- SecretKey ----

SecretKey::SecretKey() = default;

SecretKey::~SecretKey()
{
    sodium_memzero(bytes_.data(), bytes_.size());
}

SecretKey::SecretKey(const SecretKey& other) = default;
SecretKey& SecretKey::operator=(const SecretKey& other) = default;

SecretKey SecretKey::Random()
{
    InitSodium();
    SecretKey key;
    crypto_secretbox_keygen(key.data());
    return key;
}

// ---- KeyFileStorage ----

KeyFileStorage::KeyFileStorage(std::filesystem::path file) : file_(std::move(file)) {}

std::string KeyFileStorage::Describe() const
{
    return "key file " + file_.string();
}

std::optional<SecretKey> KeyFileStorage::Load()
{
    Fd fd(::open(file_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        throw PasswordStoreError("Unable to read the key file " + file_.string() + ": " + std::strerror(errno));
    }
    struct stat st = {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        throw PasswordStoreError("The key file " + file_.string() + " is not a regular file");
    }
    if (st.st_uid != ::geteuid() || (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        throw PasswordStoreError("The key file " + file_.string() +
                                 " is open to other users; make it private to its owner (chmod 600) and "
                                 "owned by you, or remove it and save the password again");
    }
    SecretKey key;
    std::size_t got = 0;
    while (got < SecretKey::Size) {
        const ssize_t n = ::read(fd.get(), key.data() + got, SecretKey::Size - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    char extra = 0;
    if (got != SecretKey::Size || ::read(fd.get(), &extra, 1) != 0) {
        throw PasswordStoreError("The key file " + file_.string() +
                                 " is damaged; remove it and save the password again");
    }
    return key;
}

SecretKey KeyFileStorage::LoadOrCreate()
{
    if (auto key = Load()) {
        return *key;
    }
    const fs::path folder = file_.parent_path().empty() ? fs::path(".") : file_.parent_path();
    std::error_code ec;
    if (!fs::exists(folder, ec)) {
        fs::create_directories(folder.parent_path().empty() ? fs::path(".") : folder.parent_path(), ec);
        if (::mkdir(folder.c_str(), S_IRWXU) != 0 && errno != EEXIST) {
            throw PasswordStoreError("Unable to create the folder " + folder.string());
        }
    }

    const SecretKey key = SecretKey::Random();
    std::string tempName = (folder / ("." + file_.filename().string() + ".XXXXXX")).string();
    const int raw = ::mkostemp(tempName.data(), O_CLOEXEC); // mode 0600
    if (raw < 0) {
        throw PasswordStoreError("Unable to write the key file " + file_.string() + ": " + std::strerror(errno));
    }
    bool ok = false;
    {
        Fd fd(raw);
        ok = ::write(fd.get(), key.data(), SecretKey::Size) == static_cast<ssize_t>(SecretKey::Size) &&
             ::fsync(fd.get()) == 0;
    }
    // link() never replaces: when another instance made a key meanwhile, that key wins and
    // nothing it protected is lost.
    const bool linked = ok && ::link(tempName.c_str(), file_.c_str()) == 0;
    const int linkError = errno;
    ::unlink(tempName.c_str());
    if (!linked) {
        if (ok && linkError == EEXIST) {
            if (auto existing = Load()) {
                return *existing;
            }
        }
        throw PasswordStoreError("Unable to write the key file " + file_.string() + ": " + std::strerror(linkError));
    }
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid()) {
        ::fsync(dir.get());
    }
    return key;
}

// ---- SecretServiceStorage ----

bool SecretServiceStorage::Answers()
{
    const auto address = SessionBusAddress();
    if (!address) {
        return false;
    }
    ConnectionPtr connection;
    {
        Deadline deadline(ProbeLimit);
        GError* error = nullptr;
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
    g_variant_get(alias.get(), "(&o)", &collection);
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
    g_variant_get(locked.get(), "(v)", &inner);
    const VariantPtr value(inner);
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
    bool locked = false;
    for (GList* entry = items.get(); entry != nullptr; entry = entry->next) {
        auto* item = static_cast<SecretItem*>(entry->data);
        if (secret_item_get_locked(item)) {
            locked = true;
            continue;
        }
        const std::unique_ptr<SecretValue, SecretValueDeleter> value(secret_item_get_secret(item));
        if (!value) {
            throw PasswordStoreError("The Secret Service did not give the password key");
        }
        gsize length = 0;
        const gchar* text = secret_value_get(value.get(), &length);
        const auto bytes = FromBase64(std::string_view(text, length));
        if (!bytes || bytes->size() != SecretKey::Size) {
            throw PasswordStoreError("The password key in the Secret Service is damaged");
        }
        SecretKey key;
        std::memcpy(key.data(), bytes->data(), SecretKey::Size);
        return key;
    }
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
        std::string text = ToBase64(key.data(), SecretKey::Size);
        const auto attributes = KeyAttributes();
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
        sodium_memzero(text.data(), text.size());
        error = nullptr;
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

// ---- PasswordStore ----

PasswordStore::PasswordStore(std::unique_ptr<KeyStorage> keys, std::vector<std::unique_ptr<KeyStorage>> fallbacks)
    : keys_(std::move(keys)), fallbacks_(std::move(fallbacks))
{
    InitSodium();
    if (!keys_) {
        throw PasswordStoreError("No place to keep the password key");
    }
}

std::unique_ptr<PasswordStore> PasswordStore::Create(const std::filesystem::path& configFolder)
{
    auto keyFile = std::make_unique<KeyFileStorage>(configFolder / KeyFileName);
    if (SecretServiceStorage::Answers()) {
        std::vector<std::unique_ptr<KeyStorage>> fallbacks;
        fallbacks.push_back(std::move(keyFile));
        return std::make_unique<PasswordStore>(std::make_unique<SecretServiceStorage>(), std::move(fallbacks));
    }
    return std::make_unique<PasswordStore>(std::move(keyFile));
}

std::unique_ptr<PasswordStore> PasswordStore::Create()
{
    return Create(UserConfigFolder());
}

std::string PasswordStore::Protect(std::string_view plain)
{
    const SecretKey key = keys_->LoadOrCreate();
    std::vector<unsigned char> box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size());
    randombytes_buf(box.data(), crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(box.data() + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), box.data(), key.data());
    return std::string(Prefix) + ToBase64(box.data(), box.size());
}

std::optional<std::string> PasswordStore::Unprotect(std::string_view stored)
{
    if (!IsProtected(stored)) {
        return std::string(stored);
    }
    const auto box = FromBase64(stored.substr(Prefix.size()));
    if (!box || box->size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
        return std::nullopt;
    }
    const std::size_t plainSize = box->size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES;
    auto tryKey = [&](const SecretKey& key) -> std::optional<std::string> {
        std::string plain(plainSize, '\0');
        if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                       box->data() + crypto_secretbox_NONCEBYTES,
                                       box->size() - crypto_secretbox_NONCEBYTES, box->data(), key.data()) != 0) {
            return std::nullopt;
        }
        return plain;
    };
    if (auto key = keys_->Load()) {
        if (auto plain = tryKey(*key)) {
            return plain;
        }
    }
    for (const auto& fallback : fallbacks_) {
        try {
            if (auto key = fallback->Load()) {
                if (auto plain = tryKey(*key)) {
                    return plain;
                }
            }
        } catch (const PasswordStoreError&) {
            // An unusable old key only means that value cannot be read here.
        }
    }
    return std::nullopt;
}

} // namespace tarnbox::core
