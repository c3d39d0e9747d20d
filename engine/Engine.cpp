#include "Engine.h"

#include "Worker.h"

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

} // namespace

struct Engine::State
{
    State(EngineConfig c, Listener& l)
        : config(std::move(c)), listener(l), session(config.service, config.transport, config.codePage)
    {}

    const EngineConfig config;
    Listener& listener;
    detail::Session session; // the worker's alone

    mutable std::mutex mutex; // guards everything below
    std::condition_variable_any wake;
    std::deque<std::shared_ptr<Operation>> pending;
    std::shared_ptr<Operation> current;
    OperationId lastId = 0;
    SessionView published;

    std::jthread worker; // last: it starts once everything above exists, and is joined first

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
        pending.push_back(op);
        wake.notify_one();
        return op->id;
    }

    // Pending ones are dropped when the worker reaches them; the one in flight stops at its next
    // check. Called with the mutex held.
    void supersede(std::initializer_list<OperationKind> kinds)
    {
        for (const auto& op : pending)
            if (IsOneOf(op->kind, kinds))
                op->stop.request_stop();
        if (current && IsOneOf(current->kind, kinds))
            current->stop.request_stop();
    }

    // A newer label or search listing: the older ones' rows would only be dropped. Mutex held.
    void supersedeFinding()
    {
        for (const auto& op : pending)
            if (op->finding)
                op->stop.request_stop();
        if (current && current->finding)
            current->stop.request_stop();
    }

    void run(std::stop_token shutdown)
    {
        for (;;) {
            std::shared_ptr<Operation> op;
            {
                std::unique_lock lock(mutex);
                if (!wake.wait(lock, shutdown, [this] { return !pending.empty(); }))
                    return; // shut down with nothing left to report
                op = std::move(pending.front());
                pending.pop_front();
                current = op;
            }
            execute(*op);
            std::lock_guard lock(mutex);
            current.reset();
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
        publish();
        listener.operationFinished(op.id, op.kind, outcome);
    }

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
            for (const auto& op : pending)
                op->stop.request_stop();
            // A load in flight stops; a thread action or a send is let finish.
            if (current && !IsOneOf(current->kind, {OperationKind::ThreadAction, OperationKind::Send}))
                current->stop.request_stop();
        }
        worker.request_stop();
        wake.notify_all();
        if (worker.joinable())
            worker.join();
    }
};

Engine::Engine(EngineConfig config, Listener& listener) : state_(std::make_unique<State>(std::move(config), listener))
{
    state_->worker = std::jthread([state = state_.get()](std::stop_token stop) { state->run(std::move(stop)); });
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
                               return detail::RunConversation(run, state->session, threadId);
                           });
}

OperationId Engine::openMessage(std::string threadId, std::string messageId)
{
    return state_->enqueue(OperationKind::OpenMessage, [state = state_.get(), threadId = std::move(threadId),
                                                        messageId = std::move(messageId)](detail::Run& run) {
        return detail::RunMessage(run, state->session, threadId, messageId);
    });
}

OperationId Engine::threadAction(protocol::ThreadAction action, std::string threadId)
{
    return state_->enqueue(OperationKind::ThreadAction,
                           [state = state_.get(), action, threadId = std::move(threadId)](detail::Run& run) {
                               return detail::RunThreadAction(run, state->session, action, threadId);
                           });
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
        return detail::RunInvitePage(run, state->session);
    });
}

OperationId Engine::pollInvite(std::string cookie, std::string address)
{
    return state_->enqueue(OperationKind::InvitePoll, [state = state_.get(), cookie = std::move(cookie),
                                                       address = std::move(address)](detail::Run& run) {
        return detail::RunInvitePoll(run, state->session, cookie, address);
    });
}

OperationId Engine::fetchHistoryPage()
{
    return state_->enqueue(OperationKind::HistoryPage, [state = state_.get()](detail::Run& run) {
        return detail::RunHistoryPage(run, state->session);
    });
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
