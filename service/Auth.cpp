/*
 * Hashes passwords with libsodium and keeps sign-in state in three tables that store digests of
 * the cookies and codes. Signing in takes two steps: beginSignIn records a login session and a
 * one-time code bound to it, and redeem trades that code for a mail session. From then on find
 * recognises the session by its sid until it expires, or until end or purgeExpired deletes the
 * row. The caller passes the current time in, in seconds, so nothing here reads a clock.
 */
#include "service/Auth.h"

#include "service/Text.h"

#include <sodium.h>

#include <semaphore>
#include <stdexcept>

namespace tarnbox::service {

namespace {
// Hashing and verifying draw on the same two slots, so a third caller of either blocks in
// SlotGuard until one is released.
std::counting_semaphore<2> hashSlots(2);

// What the database keeps of a cookie or code: its BLAKE2b digest under a purpose of its own,
// so a copy of the file holds nothing a client could present. The values carry 128 random
// bits, so a fast hash is enough.
std::string digest(std::string_view purpose, std::string_view value)
{
    unsigned char out[32];
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, sizeof out);
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(purpose.data()), purpose.size());
    // The zero byte marks where the purpose ends: without it, purpose "ab" with value "c" would
    // digest the same as purpose "a" with value "bc".
    const unsigned char separator = 0;
    crypto_generichash_update(&state, &separator, 1);
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(value.data()), value.size());
    crypto_generichash_final(&state, out, sizeof out);
    // 32 digest bytes become 64 hex digits and the terminating zero, 65 characters.
    char hex[sizeof out * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, out, sizeof out);
    return hex;
}

std::string sidHash(std::string_view sid)
{
    return digest("tarnbox SID", sid);
}

// The action token follows from the session id, so it is never stored at all.
std::string actionTokenFor(std::string_view sid)
{
    return digest("tarnbox GMAIL_AT", sid).substr(0, 32);
}

// Gives the slot back on every way out, including the throw in hashPassword. A copy would release
// the same slot twice, hence the deleted copies.
struct SlotGuard
{
    SlotGuard() { hashSlots.acquire(); }
    ~SlotGuard() { hashSlots.release(); }
    SlotGuard(const SlotGuard&) = delete;
    SlotGuard& operator=(const SlotGuard&) = delete;
};
} // namespace

std::string hashPassword(const std::string& password, HashCost cost)
{
    const bool minimal = cost == HashCost::Minimal;
    char out[crypto_pwhash_STRBYTES];
    SlotGuard slot;
    if (crypto_pwhash_str(out, password.data(), password.size(),
                          minimal ? crypto_pwhash_OPSLIMIT_MIN : crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          minimal ? crypto_pwhash_MEMLIMIT_MIN : crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
        throw std::runtime_error("password hashing ran out of memory");
    }
    return out;
}

bool verifyPassword(const std::string& hash, const std::string& password)
{
    // crypto_pwhash_STRBYTES counts the terminating zero, so a hash of that length or more cannot
    // be a libsodium string. Refusing here also avoids taking a slot.
    if (hash.empty() || hash.size() >= crypto_pwhash_STRBYTES) {
        return false;
    }
    SlotGuard slot;
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

// The code lapses before the login session it is bound to: with now at 1000 the code's row says
// 1300 and the login's 1600. Both rows commit together, so no code is stored without the login row
// that redeem joins it to.
SignIn Sessions::beginSignIn(std::int64_t accountId, std::int64_t now)
{
    SignIn s{randomHex(16), randomHex(16)};
    Connection& c = store_.connection();
    Transaction tx(c);
    Query(c, "INSERT INTO login_sessions(token_hash, account_id, expires) VALUES(?1, ?2, ?3)")
        .with(digest("tarnbox LSID", s.loginToken), accountId, now + kLoginSeconds)
        .run();
    Query(c, "INSERT INTO continuation_codes(code_hash, login_hash, account_id, expires) VALUES(?1, ?2, ?3, ?4)")
        .with(digest("tarnbox _sgh", s.code), digest("tarnbox LSID", s.loginToken), accountId, now + kCodeSeconds)
        .run();
    tx.commit();
    return s;
}

std::optional<MailSession> Sessions::redeem(const std::string& code, const std::string& loginToken, std::int64_t now,
                                            std::int64_t lifetime)
{
    if (!isHex(code) || (!loginToken.empty() && !isHex(loginToken))) {
        return std::nullopt;
    }
    Connection& c = store_.connection();
    Transaction tx(c);
    const std::string codeHash = digest("tarnbox _sgh", code);
    std::int64_t accountId = 0;
    {
        // Without an account cookie the code alone signs in; with one, the two must belong together.
        Query q(c, "SELECT c.account_id FROM continuation_codes c JOIN login_sessions l ON "
                   "l.token_hash=c.login_hash WHERE c.code_hash=?1 AND (?2='' OR c.login_hash=?2) AND c.used=0 AND "
                   "c.expires>?3 AND l.expires>?3");
        q.with(codeHash, loginToken.empty() ? std::string() : digest("tarnbox LSID", loginToken), now);
        if (!q.next()) {
            return std::nullopt;
        }
        accountId = q.integer(0);
    }
    // Spending the code and creating the session commit as one step, so a code is not used up
    // without a session to show for it.
    Query(c, "UPDATE continuation_codes SET used=1 WHERE code_hash=?1").with(codeHash).run();
    const std::string sid = randomHex(16);
    MailSession s{accountId, sid, actionTokenFor(sid), now + lifetime};
    Query(c, "INSERT INTO mail_sessions(sid_hash, account_id, expires) VALUES(?1, ?2, ?3)")
        .with(sidHash(s.sid), s.accountId, s.expires)
        .run();
    tx.commit();
    return s;
}

std::optional<MailSession> Sessions::find(const std::string& sid, std::int64_t now)
{
    if (!isHex(sid)) {
        return std::nullopt;
    }
    Query q(store_.connection(), "SELECT account_id, expires FROM mail_sessions WHERE sid_hash=?1 AND expires>?2");
    q.with(sidHash(sid), now);
    if (!q.next()) {
        return std::nullopt;
    }
    // The token is derived again from the sid and the stored expiry is returned as it is; looking
    // a session up does not prolong it.
    return MailSession{q.integer(0), sid, actionTokenFor(sid), q.integer(1)};
}

void Sessions::end(const std::string& sid)
{
    Query(store_.connection(), "DELETE FROM mail_sessions WHERE sid_hash=?1").with(sidHash(sid)).run();
}

// Uses expires<=now, the exact opposite of the expires>now tests in find and redeem, so it removes
// only rows those two already refuse.
void Sessions::purgeExpired(std::int64_t now)
{
    Connection& c = store_.connection();
    Transaction tx(c);
    Query(c, "DELETE FROM mail_sessions WHERE expires<=?1").with(now).run();
    Query(c, "DELETE FROM continuation_codes WHERE expires<=?1").with(now).run();
    Query(c, "DELETE FROM login_sessions WHERE expires<=?1").with(now).run();
    tx.commit();
}

} // namespace tarnbox::service
