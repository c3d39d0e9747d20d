#include "Engine.h"

#include "Worker.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <initializer_list>
#include <mutex>
#include <thread>

namespace tarnbox::engine {

namespace {

struct Operation
{
    OperationId id;
    OperationKind kind;
    std::function<Outcome(detail::Run&)> body;
    std::stop_source stop; // requested: superseded, disconnected or shut down
    bool finding = false;  // a label or search listing
};

bool IsOneOf(OperationKind kind, std::initializer_list<OperationKind> kinds)
{
    for (OperationKind k : kinds)
        if (k == kind)
            return true;
    return false;
}

// Every call of the listener, whichever lane makes it, one at a time.
class SerialListener final : public Listener
{
public:
    explicit SerialListener(Listener& inner) : inner_(inner) {}
    void operationStarted(OperationId id, OperationKind kind) override { call(&Listener::operationStarted, id, kind); }
    void operationFinished(OperationId id, OperationKind kind, const Outcome& outcome) override
    {
        call(&Listener::operationFinished, id, kind, outcome);
    }
    void threadRows(OperationId id, std::vector<protocol::ThreadRow> rows) override
    {
        call(&Listener::threadRows, id, std::move(rows));
    }
    void messageRows(OperationId id, std::vector<protocol::MessageRow> rows) override
    {
        call(&Listener::messageRows, id, std::move(rows));
    }
    void messageCards(OperationId id, std::vector<protocol::MessageCard> cards) override
    {
        call(&Listener::messageCards, id, std::move(cards));
    }
    void conversationLabels(OperationId id, const std::string& threadId,
                            const std::vector<std::string>& labels) override
    {
        call(&Listener::conversationLabels, id, threadId, labels);
    }
    void listPage(OperationId id, const protocol::ListSummary& page) override { call(&Listener::listPage, id, page); }
    void unreadCounts(OperationId id, const protocol::UnreadCounts& counts) override
    {
        call(&Listener::unreadCounts, id, counts);
    }
    void labels(OperationId id, const std::vector<protocol::LabelCount>& labels) override
    {
        call(&Listener::labels, id, labels);
    }
    void quota(OperationId id, const protocol::Quota& quota) override { call(&Listener::quota, id, quota); }
    void bodyLines(OperationId id, std::vector<std::string> lines) override
    {
        call(&Listener::bodyLines, id, std::move(lines));
    }
    void pageText(OperationId id, const std::string& text) override { call(&Listener::pageText, id, text); }
    void contacts(OperationId id, const std::vector<protocol::Contact>& contacts) override
    {
        call(&Listener::contacts, id, contacts);
    }
    void statusText(OperationId id, const std::string& text) override { call(&Listener::statusText, id, text); }
    void progress(OperationId id, std::int64_t total, std::int64_t now) override
    {
        call(&Listener::progress, id, total, now);
    }
    void sessionChanged(const SessionView& view) override { call(&Listener::sessionChanged, view); }
    void accountWindowRequested(OperationId id) override { call(&Listener::accountWindowRequested, id); }

private:
    template <typename... Params, typename... Args> void call(void (Listener::*method)(Params...), Args&&... args)
    {
        std::lock_guard lock(mutex_);
        (inner_.*method)(std::forward<Args>(args)...);
    }
    Listener& inner_;
    std::mutex mutex_;
};

// One worker and the queue it takes its operations from, in order.
struct Lane
{
    std::deque<std::shared_ptr<Operation>> pending;
    std::shared_ptr<Operation> current;
    std::condition_variable_any wake;
    std::jthread worker; // started once the engine's state exists, joined first
};

enum class LaneName { Session, Invite, Site };

// The outside sites never wait behind the session, nor the session behind them: a site that hangs
// holds up only its own requests.
LaneName LaneOf(OperationKind kind)
{
    switch (kind) {
    case OperationKind::InvitePage:
    case OperationKind::InvitePoll:
        return LaneName::Invite;
    case OperationKind::HistoryPage:
        return LaneName::Site;
    default:
        return LaneName::Session;
    }
}

} // namespace

struct Engine::State
{
    State(EngineConfig c, Listener& l)
        : config(std::move(c)), listener(l), session(config.service, config.transport, config.codePage),
          sites(config.service, config.transport, config.codePage)
    {}

    const EngineConfig config;
    SerialListener listener;
    detail::Session session; // the session lane's alone
    // The outside sites' requests: the service addresses, the user agent and the transport, nothing
    // of the session. Its progress display is never bound, so its lanes only read it.
    core::TDM sites;

    mutable std::mutex mutex; // guards everything below
    std::array<Lane, 3> lanes;
    OperationId lastId = 0;
    SessionView published;

    Lane& lane(LaneName name) { return lanes[static_cast<std::size_t>(name)]; }

    void start()
    {
        for (Lane& l : lanes)
            l.worker = std::jthread([this, &l](std::stop_token stop) { run(l, std::move(stop)); });
    }

    OperationId enqueue(OperationKind kind, std::function<Outcome(detail::Run&)> body, bool finding = false)
    {
        std::lock_guard lock(mutex);
        auto op = std::make_shared<Operation>(Operation{++lastId, kind, std::move(body), {}, finding});
        if (finding)
            supersedeFinding();
        switch (kind) {
        case OperationKind::OpenConversation:
        case OperationKind::Disconnect:
            supersede({OperationKind::OpenConversation, OperationKind::OpenMessage});
            break;
        case OperationKind::OpenMessage:
            supersede({OperationKind::OpenMessage});
            break;
        default:
            break;
        }
        Lane& l = lane(LaneOf(kind));
        l.pending.push_back(op);
        l.wake.notify_one();
        return op->id;
    }

    // Counts an action or a read changed are read again, once after the last of a run of them: the
    // answers hold none.
    void refreshStaleCounts(detail::Run& run)
    {
        if (session.countsStale && session.dm.Connected && !countsComing())
            detail::RefreshListFacts(run, session);
    }

    // Whether an operation waiting on the session lane brings fresh counts: a listing, or a thread
    // action that reads them after itself.
    bool countsComing()
    {
        std::lock_guard lock(mutex);
        const Lane& l = lane(LaneName::Session);
        return std::any_of(l.pending.begin(), l.pending.end(), [](const auto& op) {
            return !op->stop.stop_requested() &&
                   (op->kind == OperationKind::List || op->kind == OperationKind::ThreadAction);
        });
    }

    // Pending ones are dropped when the worker reaches them; the one in flight stops at its next
    // check. Called with the mutex held.
    void supersede(std::initializer_list<OperationKind> kinds)
    {
        Lane& l = lane(LaneName::Session);
        for (const auto& op : l.pending)
            if (IsOneOf(op->kind, kinds))
                op->stop.request_stop();
        if (l.current && IsOneOf(l.current->kind, kinds))
            l.current->stop.request_stop();
    }

    // A newer label or search listing: the older ones' rows would only be dropped. Mutex held.
    void supersedeFinding()
    {
        Lane& l = lane(LaneName::Session);
        for (const auto& op : l.pending)
            if (op->finding)
                op->stop.request_stop();
        if (l.current && l.current->finding)
            l.current->stop.request_stop();
    }

    void cancelSiteRequest(OperationId id)
    {
        std::lock_guard lock(mutex);
        for (LaneName name : {LaneName::Invite, LaneName::Site}) {
            Lane& l = lane(name);
            for (const auto& op : l.pending)
                if (op->id == id)
                    op->stop.request_stop();
            if (l.current && l.current->id == id)
                l.current->stop.request_stop();
        }
    }

    void run(Lane& l, std::stop_token shutdown)
    {
        for (;;) {
            std::shared_ptr<Operation> op;
            {
                std::unique_lock lock(mutex);
                if (!l.wake.wait(lock, shutdown, [&l] { return !l.pending.empty(); }))
                    return; // shut down with nothing left to report
                op = std::move(l.pending.front());
                l.pending.pop_front();
                l.current = op;
            }
            execute(*op);
            std::lock_guard lock(mutex);
            l.current.reset();
        }
    }

    void execute(Operation& op)
    {
        static const Outcome kCancelled{Outcome::Kind::Cancelled, Outcome::Reason::None, 0, {}, {}};
        if (op.stop.stop_requested()) {
            listener.operationFinished(op.id, op.kind, kCancelled);
            return;
        }
        listener.operationStarted(op.id, op.kind);
        detail::Run run(listener, op.id, op.stop.get_token(), config.batchRows);
        Outcome outcome;
        try {
            outcome = op.body(run);
        } catch (const core::TransferCancelled&) {
            outcome = kCancelled;
        } catch (const std::exception& e) {
            // Every expected failure is an outcome already; this is the net under them.
            outcome = Outcome{Outcome::Kind::Failed, Outcome::Reason::Unreadable, 0, e.what(), {}};
        }
        if (run.cancelled())
            outcome = kCancelled;
        if (LaneOf(op.kind) == LaneName::Session)
            publish();
        listener.operationFinished(op.id, op.kind, outcome);
    }

    // Called on the session lane only.
    void publish()
    {
        const SessionView view{session.dm.Connected};
        {
            std::lock_guard lock(mutex);
            if (view == published)
                return;
            published = view;
        }
        listener.sessionChanged(view);
    }

    void shutdown()
    {
        {
            std::lock_guard lock(mutex);
            for (Lane& l : lanes) {
                for (const auto& op : l.pending)
                    op->stop.request_stop();
                // A load or a site's request in flight stops; a thread action or a send is let finish.
                if (l.current && !IsOneOf(l.current->kind, {OperationKind::ThreadAction, OperationKind::Send}))
                    l.current->stop.request_stop();
            }
        }
        for (Lane& l : lanes) {
            l.worker.request_stop();
            l.wake.notify_all();
        }
        for (Lane& l : lanes)
            if (l.worker.joinable())
                l.worker.join();
    }
};

Engine::Engine(EngineConfig config, Listener& listener) : state_(std::make_unique<State>(std::move(config), listener))
{
    state_->start();
}

Engine::~Engine()
{
    state_->shutdown();
}

OperationId Engine::signIn()
{
    return state_->enqueue(OperationKind::SignIn, [state = state_.get()](detail::Run& run) {
        return detail::RunSignIn(run, state->session, state->config.credentials);
    });
}

OperationId Engine::list(protocol::ListTarget target, std::int64_t start)
{
    const bool finding = target.kind != protocol::ListTarget::Kind::Folder;
    return state_->enqueue(
        OperationKind::List,
        [state = state_.get(), target = std::move(target), start](detail::Run& run) {
            return detail::RunList(run, state->session, target, start);
        },
        finding);
}

OperationId Engine::list(std::string folder, std::int64_t start)
{
    return list(protocol::ListTarget{protocol::ListTarget::Kind::Folder, std::move(folder)}, start);
}

OperationId Engine::listLabel(std::string label, std::int64_t start)
{
    return list(protocol::ListTarget{protocol::ListTarget::Kind::Label, std::move(label)}, start);
}

OperationId Engine::search(std::string query, std::int64_t start)
{
    return list(protocol::ListTarget{protocol::ListTarget::Kind::Search, std::move(query)}, start);
}

OperationId Engine::openConversation(std::string threadId)
{
    return state_->enqueue(OperationKind::OpenConversation,
                           [state = state_.get(), threadId = std::move(threadId)](detail::Run& run) {
                               Outcome outcome = detail::RunConversation(run, state->session, threadId);
                               state->refreshStaleCounts(run);
                               return outcome;
                           });
}

OperationId Engine::openMessage(std::string threadId, std::string messageId)
{
    return state_->enqueue(OperationKind::OpenMessage, [state = state_.get(), threadId = std::move(threadId),
                                                        messageId = std::move(messageId)](detail::Run& run) {
        return detail::RunMessage(run, state->session, threadId, messageId);
    });
}

OperationId Engine::threadAction(protocol::ThreadAction action, std::string threadId, std::string label)
{
    return state_->enqueue(OperationKind::ThreadAction, [state = state_.get(), action, threadId = std::move(threadId),
                                                         label = std::move(label)](detail::Run& run) {
        Outcome outcome = detail::RunThreadAction(run, state->session, action, threadId, label);
        state->session.countsStale = state->session.countsStale || outcome.ok();
        state->refreshStaleCounts(run);
        return outcome;
    });
}

OperationId Engine::saveAttachment(std::string messageId, std::string attachmentId, std::filesystem::path target)
{
    return state_->enqueue(OperationKind::Download,
                           [state = state_.get(), messageId = std::move(messageId),
                            attachmentId = std::move(attachmentId), target = std::move(target)](detail::Run& run) {
                               return detail::RunDownload(run, state->session, messageId, attachmentId, target);
                           });
}

OperationId Engine::fetchOriginal(std::string messageId)
{
    return state_->enqueue(OperationKind::Original,
                           [state = state_.get(), messageId = std::move(messageId)](detail::Run& run) {
                               return detail::RunOriginal(run, state->session, messageId);
                           });
}

OperationId Engine::listContacts()
{
    return state_->enqueue(OperationKind::Contacts, [state = state_.get()](detail::Run& run) {
        return detail::RunContacts(run, state->session);
    });
}

OperationId Engine::editContact(protocol::ContactEdit edit)
{
    return state_->enqueue(OperationKind::ContactEdit,
                           [state = state_.get(), edit = std::move(edit)](detail::Run& run) {
                               return detail::RunContactEdit(run, state->session, edit);
                           });
}

void Engine::cancel(OperationId id)
{
    std::lock_guard lock(state_->mutex);
    for (const Lane& l : state_->lanes) {
        for (const auto& op : l.pending)
            if (op->id == id)
                op->stop.request_stop();
        const auto& current = l.current;
        if (current && current->id == id && !IsOneOf(current->kind, {OperationKind::ThreadAction, OperationKind::Send}))
            current->stop.request_stop();
    }
}

OperationId Engine::send(protocol::MailMessage message)
{
    return state_->enqueue(OperationKind::Send, [state = state_.get(), message = std::move(message)](detail::Run& run) {
        return detail::RunSend(run, state->session, message);
    });
}

OperationId Engine::disconnect()
{
    return state_->enqueue(OperationKind::Disconnect, [state = state_.get()](detail::Run& run) {
        return detail::RunDisconnect(run, state->session);
    });
}

OperationId Engine::fetchInvitePage()
{
    return state_->enqueue(OperationKind::InvitePage, [state = state_.get()](detail::Run& run) {
        return detail::RunInvitePage(run, state->sites);
    });
}

OperationId Engine::pollInvite(std::string cookie, std::string address)
{
    return state_->enqueue(OperationKind::InvitePoll,
                           [state = state_.get(), cookie = std::move(cookie), address = std::move(address)](
                               detail::Run& run) { return detail::RunInvitePoll(run, state->sites, cookie, address); });
}

OperationId Engine::fetchHistoryPage()
{
    return state_->enqueue(OperationKind::HistoryPage, [state = state_.get()](detail::Run& run) {
        return detail::RunHistoryPage(run, state->sites);
    });
}

void Engine::cancelSiteRequest(OperationId id)
{
    state_->cancelSiteRequest(id);
}

void Engine::bindProgress(std::shared_ptr<core::ProgressBar> bar, std::shared_ptr<core::ProgressLabel> label)
{
    state_->session.dm.BindProgress(std::move(bar), std::move(label)); // the binding has a lock of its own
}

void Engine::unbindProgress()
{
    state_->session.dm.UnbindProgress();
}

SessionView Engine::session() const
{
    std::lock_guard lock(state_->mutex);
    return state_->published;
}

const core::ServiceConfig& Engine::service() const
{
    return state_->session.dm.config(); // fixed at construction
}

} // namespace tarnbox::engine
