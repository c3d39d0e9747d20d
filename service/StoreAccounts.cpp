// Settings of the service and its accounts.
#include "service/Store.h"

#include <algorithm>

namespace tarnbox::service {

namespace {

// Folds only ASCII A to Z, whatever the locale; other bytes, UTF-8 sequences included, pass
// through unchanged.
std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char ch) { return static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch); });
    return s;
}

} // namespace

// The fallback stands in only for a missing row: a value stored as an empty string comes back
// empty.
std::string Store::setting(const std::string& key, const std::string& fallback)
{
    Query q(c_, "SELECT value FROM settings WHERE key=?1");
    q.with(key);
    return q.next() ? q.text(0) : fallback;
}

std::int64_t Store::settingInt(const std::string& key, std::int64_t fallback)
{
    // A missing key reads as "", which stoll rejects by throwing, so it ends in the fallback like
    // any malformed or out-of-range number.
    const std::string value = setting(key, "");
    try {
        std::size_t used = 0;
        const long long n = std::stoll(value, &used);
        // The whole value must be consumed: "25x" parses as 25 with used 2 against a size of 3, so
        // the fallback is returned.
        return used == value.size() ? n : fallback;
    } catch (const std::exception&) {
        return fallback;
    }
}

void Store::setSetting(const std::string& key, const std::string& value)
{
    Query(c_, "INSERT INTO settings(key, value) VALUES(?1, ?2) ON CONFLICT(key) DO UPDATE SET value=excluded.value")
        .with(key, value)
        .run();
}

std::string Store::mailDomain()
{
    return setting("mail-domain", "mail.localhost");
}

std::optional<Account> Store::findAccount(const std::string& nameOrAddress)
{
    std::string name = nameOrAddress;
    const auto at = name.rfind('@');
    if (at != std::string::npos) {
        // Domains compare without regard to ASCII case, while the name part goes to the query as
        // typed.
        if (lower(name.substr(at + 1)) != lower(mailDomain())) {
            return std::nullopt;
        }
        name.resize(at);
    }
    Query q(c_, "SELECT id, name, display_name, pwhash FROM accounts WHERE name=?1");
    q.with(name);
    if (!q.next()) {
        return std::nullopt;
    }
    return Account{q.integer(0), q.text(1), q.text(2), q.text(3)};
}

std::optional<Account> Store::accountById(std::int64_t id)
{
    Query q(c_, "SELECT id, name, display_name, pwhash FROM accounts WHERE id=?1");
    q.with(id);
    if (!q.next()) {
        return std::nullopt;
    }
    return Account{q.integer(0), q.text(1), q.text(2), q.text(3)};
}

std::int64_t Store::createAccount(const std::string& name, const std::string& displayName, const std::string& hash)
{
    // This insert also fires the counts_account trigger, which creates the account_counts row that
    // accountCounter throws without.
    Query(c_, "INSERT INTO accounts(name, display_name, pwhash, created) VALUES(?1, ?2, ?3, strftime('%s','now'))")
        .with(name, displayName, hash)
        .run();
    return c_.lastInsertId();
}

void Store::setPassword(std::int64_t accountId, const std::string& hash)
{
    // An id with no account matches no row, and the caller is not told.
    Query(c_, "UPDATE accounts SET pwhash=?2 WHERE id=?1").with(accountId, hash).run();
}

} // namespace tarnbox::service
