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
        store::Store* s = get();
        if (s == nullptr)
            return std::nullopt;
        try {
            f(*s);
        } catch (const store::StoreError& e) {
            return failed(e);
        } catch (const std::exception&) {
            // Whatever else went wrong ends this write only: the operation stays the service's.
        }
        return std::nullopt;
    }

private:
    void open();

    const std::filesystem::path folder_;
    store::Account account_;
    std::unique_ptr<store::Store> store_;
    bool tried_ = false;   // opening was tried for account_
    std::string setAside_; // the last set-aside sentence, said once
    std::string error_;    // why there is no store
};

} // namespace tarnbox::engine::detail
