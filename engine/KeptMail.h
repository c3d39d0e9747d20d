#pragma once
// The mail kept on this computer as the engine holds it: one store::Store, opened, switched, read
// and written by the store lane's worker only. Internal to the engine.

#include "Listener.h"
#include "store/Store.h"

#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tarnbox::engine::detail {

// A stored listing's page: the service's own page size.
constexpr std::int64_t kPageRows = 50;

class KeptMail
{
public:
    // folder empty: nothing is ever opened (keeping mail is off). account: opened at first use;
    // an empty user: none until use() names one.
    KeptMail(std::filesystem::path folder, store::Account account);

    bool enabled() const { return !folder_.empty(); }

    // The store of this account: the one open, or opened now in place of another's. The state to
    // report when the store changed (opened, switched, set aside, or could not be opened).
    std::optional<report::StoreState> use(const store::Account& account);
    // The store, opened for the account last named when it is not open yet; none without one.
    store::Store* get();
    report::StoreState state();
    // Closed for good (the engine's end).
    void close()
    {
        ahead_.reset();
        store_.reset();
        tried_ = true;
        account_ = {};
    }
    // "Remove the mail kept on this computer": closed, its files removed, a new empty one opened.
    // Throws store::StoreError when a file cannot go (the store is opened again as it was).
    report::StoreState remove();

    // A store call that failed: a store found damaged is closed and opened again (which sets it
    // aside). The state to report when that happened.
    std::optional<report::StoreState> failed(const store::StoreError& error);

    // Runs f(store) when there is a store; a StoreError ends only this call. A state to report
    // when the call found the store damaged.
    template <typename F> std::optional<report::StoreState> write(F&& f)
    {
        get();
        ahead_.reset();
        std::optional<report::StoreState> checked = checkNow(); // never a write into a file not checked
        store::Store* s = store_.get();
        if (s == nullptr)
            return checked;
        try {
            f(*s);
        } catch (const store::StoreError& e) {
            if (auto state = failed(e))
                return state;
        } catch (const std::exception&) {
            // Whatever else went wrong ends this write only: the operation stays the service's.
        }
        return checked;
    }

    // The first page of a folder or label read ahead (at start, while the window is being built),
    // so that the window's first stored listing of it needs no read. Any write or change of store
    // drops it; it is taken once.
    void readAhead(const protocol::ListTarget& target);
    struct Page
    {
        store::StoredRows rows;
        store::AccountFacts facts;
    };
    std::optional<Page> takeReadAhead(const protocol::ListTarget& target, std::int64_t start);

    // Opened without its integrity check (it reads the whole file, and the kept inbox shows at
    // start): the check runs before the first write. A read that meets damage sets the file aside
    // through failed().
    bool checkDue() const { return checkDue_ && store_ != nullptr; }
    // Runs the check when due; a store that fails it is set aside and a new one opened. The state
    // to report when that happened.
    std::optional<report::StoreState> checkNow();

private:
    void open(bool check = false);

    const std::filesystem::path folder_;
    store::Account account_;
    std::unique_ptr<store::Store> store_;
    bool tried_ = false; // opening was tried for account_
    std::optional<std::pair<protocol::ListTarget, Page>> ahead_;
    bool checkDue_ = false; // the open store's integrity check has not run yet
    std::string setAside_;  // the last set-aside sentence, said once
    std::string error_;     // why there is no store
};

} // namespace tarnbox::engine::detail
