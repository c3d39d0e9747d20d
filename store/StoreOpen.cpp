// Finding, checking and opening an account's store; setting a bad one aside.
#include "Schema.h"
#include "Sqlite.h"
#include "Store.h"

#include <fcntl.h>
#include <sodium.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace tarnbox::store {

namespace fs = std::filesystem;

namespace {

std::string Lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Files of the store that SQLite keeps beside the database.
constexpr const char* kSideFiles[] = {"-wal", "-shm", "-journal"};

void MakePrivateFolder(const fs::path& folder)
{
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        throw StoreError("Cannot make the folder " + folder.string() + ": " + ec.message());
    // It holds mail: only the user may look inside, whoever made it.
    if (::chmod(folder.c_str(), 0700) != 0)
        throw StoreError("Cannot make the folder " + folder.string() + " private");
}

// The database file made user-only before SQLite opens it; SQLite gives its journal and WAL the
// same mode.
void MakePrivateFile(const fs::path& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        throw StoreError("Cannot make the store " + path.string());
    const int rc = ::fchmod(fd, 0600);
    ::close(fd);
    if (rc != 0)
        throw StoreError("Cannot make the store " + path.string() + " private");
    for (const char* side : kSideFiles) {
        const fs::path file = path.string() + side;
        if (fs::exists(file))
            ::chmod(file.c_str(), 0600);
    }
}

std::string UtcStamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::gmtime_r(&now, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &tm);
    return text;
}

// Moves the database and its side files to one new name; the first free one of name.set-aside-STAMP[-N].
// The side files go first: a crash half-way must never leave an old WAL beside a new database,
// where SQLite would replay it.
fs::path MoveAside(const fs::path& path)
{
    const std::string base = path.string() + ".set-aside-" + UtcStamp();
    fs::path target = base;
    for (int n = 2; fs::exists(target) || fs::exists(target.string() + "-wal"); ++n)
        target = base + "-" + std::to_string(n);
    for (const char* side : kSideFiles) {
        const fs::path from = path.string() + side;
        if (fs::exists(from))
            fs::rename(from, target.string() + side);
    }
    if (fs::exists(path))
        fs::rename(path, target);
    return target;
}

struct Checked
{
    std::unique_ptr<Db> db;
    std::string problem; // why the file cannot be used; empty when db is set
    bool busy = false;   // another program holds it locked: it is not bad, only not ours now
};

std::string FirstText(Db& db, const char* sql)
{
    Query q(db, sql);
    return q.next() ? q.text(0) : std::string();
}

Checked Check(const fs::path& path, const Account& account, const Options& options)
{
    auto db = std::make_unique<Db>(path, static_cast<int>(options.busyTimeout.count()));
    try {
        // The first read finds a file that is not a database at all.
        if (options.integrityCheck) {
            const std::string check = FirstText(*db, "PRAGMA quick_check");
            if (check != "ok")
                return {nullptr, "failed its integrity check (" + check + ")"};
        }
        std::int64_t id = 0;
        {
            Query q(*db, "PRAGMA application_id");
            id = q.next() ? q.integer(0) : 0;
        }
        const int version = SchemaVersion(*db);
        // A schema step writes: never into a file not checked.
        if (!options.integrityCheck && version < CurrentSchemaVersion() && version > 0) {
            const std::string check = FirstText(*db, "PRAGMA quick_check");
            if (check != "ok")
                return {nullptr, "failed its integrity check (" + check + ")"};
        }
        const bool empty = FirstText(*db, "SELECT count(*) FROM sqlite_schema") == "0";
        if (id != kApplicationId && !(id == 0 && version == 0 && empty))
            return {nullptr, "is not a Tarnbox store"};
        if (version > CurrentSchemaVersion())
            return {nullptr, "was written by a newer Tarnbox (schema " + std::to_string(version) + ", this one knows " +
                                 std::to_string(CurrentSchemaVersion()) + ")"};
        if (FirstText(*db, "PRAGMA journal_mode = WAL") != "wal")
            return {nullptr, "cannot keep a write-ahead log"};
        db->exec("PRAGMA foreign_keys = ON");
        // A commit is whole after a crash of the program; only a power cut may lose the last ones.
        db->exec("PRAGMA synchronous = NORMAL");
        if (id == 0)
            db->exec(("PRAGMA application_id = " + std::to_string(kApplicationId)).c_str());
        Migrate(*db, SchemaSteps());

        const std::string user = Lower(account.user);
        const std::string host = Lower(account.host);
        Query owner(*db, "SELECT user, host FROM account WHERE id = 1");
        if (owner.next()) {
            if (owner.text(0) != user || owner.text(1) != host)
                return {nullptr, "holds another account's mail"};
        } else {
            Query(*db, "INSERT INTO account(id, user, host) VALUES (1, ?1, ?2)").with(user, host).run();
        }
    } catch (const StoreError& e) {
        const int code = sqlite3_errcode(db->handle());
        if (code == SQLITE_BUSY || code == SQLITE_LOCKED)
            return {nullptr, "is in use by another program", true};
        return {nullptr, std::string("could not be read (") + e.what() + ")"};
    }
    return {std::move(db), {}};
}

} // namespace

fs::path StoreFolder()
{
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/')
        return fs::path(xdg) / "tarnbox";
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/')
        throw StoreError("Unable to find the home folder for the mail kept on this computer");
    return fs::path(home) / ".local/share/tarnbox";
}

fs::path StorePath(const fs::path& folder, const Account& account)
{
    // A digest, not the names: a user name may hold any character, and the file name says nothing
    // about whose mail it holds. The account row inside is checked again on open.
    const std::string key = Lower(account.user) + '\n' + Lower(account.host);
    unsigned char digest[16];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(key.data()), key.size(), nullptr,
                       0);
    char hex[sizeof digest * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return folder / (std::string("mail-") + hex + ".sqlite");
}

void RemoveStore(const fs::path& folder, const Account& account)
{
    const std::string name = StorePath(folder, account).filename().string();
    std::error_code ec;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string file = entry.path().filename().string();
        if (file.rfind(name, 0) == 0)
            files.push_back(entry.path());
    }
    if (ec && ec != std::errc::no_such_file_or_directory)
        throw StoreError("Cannot read the folder " + folder.string() + ": " + ec.message());
    for (const auto& file : files) {
        if (!fs::remove(file, ec) && ec)
            throw StoreError("Cannot remove " + file.string() + ": " + ec.message());
    }
}

Opened OpenStore(const fs::path& folder, const Account& account, Options options)
{
    Opened opened;
    try {
        MakePrivateFolder(folder);
        const fs::path path = StorePath(folder, account);
        // A log without its database (removed by hand) is kept aside: the new store's log would take its place.
        if (!fs::exists(path))
            for (const char* side : kSideFiles)
                if (fs::exists(path.string() + side)) {
                    MoveAside(path);
                    break;
                }
        MakePrivateFile(path);
        Checked checked = Check(path, account, options);
        if (checked.busy)
            throw StoreError("The mail kept on this computer " + checked.problem + "; Tarnbox runs without it.");
        if (!checked.db) {
            opened.setAside = SetAside{MoveAside(path), "The mail kept on this computer " + checked.problem +
                                                            "; it was set aside and is built again from the service."};
            MakePrivateFile(path);
            checked = Check(path, account, options);
            if (!checked.db)
                throw StoreError("A new store " + checked.problem);
        }
        const bool integrityChecked = options.integrityCheck;
        opened.store.reset(new Store(std::move(checked.db), path, std::move(options)));
        // Threads kept before the search index was are indexed once; a failure leaves them for
        // the next open, the store itself usable. Unchecked, checkIntegrity() does it.
        if (integrityChecked)
            try {
                opened.store->indexStale();
            } catch (const StoreError&) {
            }
    } catch (const std::exception& e) {
        opened.store.reset();
        opened.error = e.what();
    }
    return opened;
}

std::string Store::checkIntegrity()
{
    const std::string check = FirstText(*db_, "PRAGMA quick_check");
    if (check != "ok")
        return "failed its integrity check (" + check + ")";
    try {
        indexStale();
    } catch (const StoreError&) {
    }
    return {};
}

Opened OpenStoreToRead(const fs::path& folder, const Account& account, Options options)
{
    Opened opened;
    const std::string kept = "The mail kept on this computer for " + account.user;
    try {
        const fs::path path = StorePath(folder, account);
        if (!fs::exists(path)) {
            opened.error = "No mail is kept on this computer for " + account.user + " (" + path.string() + ").";
            return opened;
        }
        auto db = std::make_unique<Db>(path, static_cast<int>(options.busyTimeout.count()), false);
        db->exec("PRAGMA query_only = ON");
        std::int64_t id = 0;
        {
            Query q(*db, "PRAGMA application_id");
            id = q.next() ? q.integer(0) : 0;
        }
        if (id != kApplicationId) {
            opened.error = kept + " is not a Tarnbox store.";
            return opened;
        }
        const int version = SchemaVersion(*db);
        if (version != CurrentSchemaVersion()) {
            opened.error =
                kept + " was written by " + (version > CurrentSchemaVersion() ? "a newer" : "an older") +
                " Tarnbox (schema " + std::to_string(version) + ", this one reads " +
                std::to_string(CurrentSchemaVersion()) + ")" +
                (version < CurrentSchemaVersion() ? "; Tarnbox brings it up to date when it opens it." : ".");
            return opened;
        }
        Query owner(*db, "SELECT user, host FROM account WHERE id = 1");
        if (!owner.next() || owner.text(0) != Lower(account.user) || owner.text(1) != Lower(account.host)) {
            opened.error = kept + " holds another account's mail.";
            return opened;
        }
        opened.store.reset(new Store(std::move(db), path, std::move(options)));
    } catch (const std::exception& e) {
        opened.store.reset();
        opened.error = kept + " could not be read: " + e.what();
    }
    return opened;
}

} // namespace tarnbox::store
