#include "KeptMail.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace tarnbox::engine::detail {

namespace {

bool SameAccount(const store::Account& a, const store::Account& b)
{
    auto lower = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
        return s;
    };
    return lower(a.user) == lower(b.user) && lower(a.host) == lower(b.host);
}

// SQLite's words for a file gone bad under an open connection.
bool Damaged(const store::StoreError& error)
{
    const std::string_view what = error.what();
    return what.find("malformed") != std::string_view::npos || what.find("not a database") != std::string_view::npos;
}

} // namespace

KeptMail::KeptMail(std::filesystem::path folder, store::Account account)
    : folder_(std::move(folder)), account_(std::move(account))
{}

std::optional<report::StoreState> KeptMail::use(const store::Account& account)
{
    if (!enabled() || account.user.empty())
        return std::nullopt;
    // The same account's store stays; one that could not be opened is tried again.
    if (tried_ && store_ && SameAccount(account, account_))
        return std::nullopt;
    store_.reset(); // another account's store is closed before this one's opens
    account_ = account;
    open();
    return state();
}

store::Store* KeptMail::get()
{
    if (!tried_ && enabled() && !account_.user.empty())
        open();
    return store_.get();
}

report::StoreState KeptMail::state()
{
    get();
    report::StoreState s;
    s.open = store_ != nullptr;
    s.user = account_.user;
    s.setAside = std::exchange(setAside_, {});
    s.error = error_;
    if (store_)
        s.bytes = store_->sizeOnDisk();
    return s;
}

void KeptMail::readAhead(const protocol::ListTarget& target)
{
    store::Store* s = get();
    if (s == nullptr)
        return;
    try {
        ahead_ = {target, Page{s->rows(target, 0, kPageRows), s->facts()}};
    } catch (const store::StoreError&) {
        ahead_.reset(); // the listing itself reads again and says what failed
    }
}

std::optional<KeptMail::Page> KeptMail::takeReadAhead(const protocol::ListTarget& target, std::int64_t start)
{
    if (!ahead_ || start != 0 || !(ahead_->first == target))
        return std::nullopt;
    Page page = std::move(ahead_->second);
    ahead_.reset();
    return page;
}

void KeptMail::open(bool check)
{
    ahead_.reset();
    tried_ = true;
    store::Options options;
    options.integrityCheck = check;
    store::Opened opened = store::OpenStore(folder_, account_, options);
    store_ = std::move(opened.store);
    checkDue_ = !check && store_ != nullptr;
    error_ = opened.error;
    if (opened.setAside)
        setAside_ = opened.setAside->reason;
}

report::StoreState KeptMail::remove()
{
    if (!enabled() || account_.user.empty())
        return state();
    store_.reset();
    try {
        store::RemoveStore(folder_, account_);
    } catch (const store::StoreError&) {
        open();
        throw;
    }
    open();
    return state();
}

std::optional<report::StoreState> KeptMail::failed(const store::StoreError& error)
{
    if (!Damaged(error))
        return std::nullopt;
    store_.reset();
    open(true); // the check finds the damage and sets the file aside
    return state();
}

std::optional<report::StoreState> KeptMail::checkNow()
{
    if (!checkDue())
        return std::nullopt;
    checkDue_ = false;
    std::string problem;
    try {
        problem = store_->checkIntegrity();
    } catch (const store::StoreError& e) {
        problem = e.what();
    }
    if (problem.empty())
        return std::nullopt;
    store_.reset();
    open(true);
    return state();
}

} // namespace tarnbox::engine::detail
