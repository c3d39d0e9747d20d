#include "service/Auth.h"

#include "service/Text.h"

#include <sodium.h>

#include <semaphore>
#include <stdexcept>

namespace tarnbox::service {

namespace {
std::counting_semaphore<2> hashSlots(2);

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
    if (hash.empty() || hash.size() >= crypto_pwhash_STRBYTES) {
        return false;
    }
    SlotGuard slot;
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

SignIn Sessions::beginSignIn(std::int64_t accountId, std::int64_t now)
{
    SignIn s{randomHex(16), randomHex(16)};
    Connection& c = store_.connection();
    Transaction tx(c);
    Query(c, "INSERT INTO login_sessions(token, account_id, expires) VALUES(?1, ?2, ?3)")
        .with(s.loginToken, accountId, now + kLoginSeconds)
        .run();
    Query(c, "INSERT INTO continuation_codes(code, login_token, account_id, expires) VALUES(?1, ?2, ?3, ?4)")
        .with(s.code, s.loginToken, accountId, now + kCodeSeconds)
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
    std::int64_t accountId = 0;
    {
        Query q(c, "SELECT c.account_id FROM continuation_codes c JOIN login_sessions l ON l.token=c.login_token "
                   "WHERE c.code=?1 AND (?2='' OR c.login_token=?2) AND c.used=0 AND c.expires>?3 AND l.expires>?3");
        q.with(code, loginToken, now);
        if (!q.next()) {
            return std::nullopt;
        }
        accountId = q.integer(0);
    }
    Query(c, "UPDATE continuation_codes SET used=1 WHERE code=?1").with(code).run();
    MailSession s{accountId, randomHex(16), randomHex(16), now + lifetime};
    Query(c, "INSERT INTO mail_sessions(sid, account_id, action_token, expires) VALUES(?1, ?2, ?3, ?4)")
        .with(s.sid, s.accountId, s.actionToken, s.expires)
        .run();
    tx.commit();
    return s;
}

std::optional<MailSession> Sessions::find(const std::string& sid, std::int64_t now)
{
    if (!isHex(sid)) {
        return std::nullopt;
    }
    Query q(store_.connection(), "SELECT account_id, action_token, expires FROM mail_sessions WHERE sid=?1 AND "
                                 "expires>?2");
    q.with(sid, now);
    if (!q.next()) {
        return std::nullopt;
    }
    return MailSession{q.integer(0), sid, q.text(1), q.integer(2)};
}

void Sessions::end(const std::string& sid)
{
    Query(store_.connection(), "DELETE FROM mail_sessions WHERE sid=?1").with(sid).run();
}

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
