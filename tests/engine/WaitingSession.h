#pragma once
// A signed-in session on a real tarnbox-service with a real store beside it, and the replay's
// hooks wired to both on one thread: what the engine does on its lanes, without the engine, so a
// child process can run it and be killed at any step.
#include "core/tbDM.h"
#include "engine/Waiting.h"
#include "protocol/Listing.h"
#include "protocol/SignIn.h"
#include "protocol/Sinks.h"
#include "store/Store.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarnbox::testing {

class WaitingSession
{
public:
    WaitingSession(core::ServiceConfig config, const std::filesystem::path& storeFolder, const std::string& user,
                   const std::string& password)
        : dm_(std::make_unique<core::TDM>(config,
                                          std::make_shared<core::CurlTransport>(core::TlsSettings{config.caBundle}))),
          storeFolder_(storeFolder)
    {
        protocol::SignInHooks hooks;
        hooks.readCredentials = [&] { return protocol::SignInCredentials{user, password, 8}; };
        const protocol::SignInOutcome out = protocol::SignIn(*dm_, hooks);
        if (out.kind != protocol::SignInOutcome::Kind::Connected)
            throw std::runtime_error("sign-in failed: " + out.status);
        cookieBuffer_ = out.cookieBuffer.value_or("");
        store::Opened opened = store::OpenStore(storeFolder, {user, config.mailHost});
        if (!opened.store)
            throw std::runtime_error("no store: " + opened.error);
        store_ = std::move(opened.store);
    }

    store::Store& store() { return *store_; }
    core::TDM& dm() { return *dm_; }

    std::vector<protocol::ThreadRow> list(const protocol::ListTarget& target)
    {
        protocol::CollectingSinks sinks;
        protocol::LoadThreadList(*dm_, protocol::ListAddress(dm_->MailBaseURL, target, 0), cookieBuffer_,
                                 sinks.loadSinks());
        return sinks.threads;
    }

    // Lists the folder into the store too, as the engine does with every listing.
    std::vector<protocol::ThreadRow> listAndKeep(const std::string& folder)
    {
        store::ListedPage page;
        page.target = {protocol::ListTarget::Kind::Folder, folder};
        page.rows = list(page.target);
        store_->writePage(page);
        return page.rows;
    }

    engine::ReplayHooks hooks()
    {
        engine::ReplayHooks h;
        h.onStore = [this](const std::function<void(store::Store&)>& f) { f(*store_); };
        h.postAction = [this](const store::QueuedAction& a) {
            ++posts;
            return protocol::PostThreadAction(*dm_, a.action, a.threadId, {}, a.label);
        };
        h.send = [this](const protocol::MailMessage& m) {
            ++sends;
            return protocol::SendMail(*dm_, m);
        };
        h.ask = [this](const std::string& id) {
            ++asks;
            return protocol::AskSent(*dm_, id);
        };
        h.say = [this](const std::string& line) { said.push_back(line); };
        h.attachmentFolder = storeFolder_ / "sending";
        return h;
    }

    int posts = 0, sends = 0, asks = 0;
    std::vector<std::string> said;

private:
    std::unique_ptr<core::TDM> dm_;
    std::filesystem::path storeFolder_;
    std::string cookieBuffer_;
    std::unique_ptr<store::Store> store_;
};

} // namespace tarnbox::testing
