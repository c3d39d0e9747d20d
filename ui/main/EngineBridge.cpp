/*
 * Carries requests from the windows to the engine and brings the engine's reports back to whoever
 * asked. A request gets an id from the engine, and adopt() ties a handle to that id in
 * operations_. A report takes the way back through the relay, which queues it to the GUI thread as
 * a signal of the bridge; the constructor's connections then use route() to pass it to the handle
 * with that id. The map holds plain pointers that the callers own, and it has no lock, so it may
 * be used on the GUI thread only.
 */
#include "EngineBridge.h"

#include "ui/common/QueuedCall.h"

#include <variant>

namespace tarnbox::ui {

// The engine's listener: everything it hears goes to the bridge on the GUI thread, later, as the
// signal of its kind.
class EngineBridge::Relay final : public engine::Listener
{
public:
    // The relay does not own the bridge; the bridge owns the relay and stops the engine before
    // either goes away.
    explicit Relay(EngineBridge* bridge) : bridge_(bridge) {}

    void deliver(engine::OperationId id, engine::Report report) override
    {
        namespace r = engine::report;
        // The queued lambdas run after this call has returned, when the report and the stack frame
        // are gone. They therefore capture the bridge pointer and the id by value and move the
        // contents out of the report; only the outer handlers, which run at once, may capture by
        // reference.
        EngineBridge* b = bridge_;
        std::visit(
            engine::Handlers{
                [&](r::Started& s) { post([b, id, kind = s.kind] { emit b->operationStarted(id, kind); }); },
                [&](r::Finished& f) {
                    post([b, id, kind = f.kind, outcome = std::move(f.outcome)] {
                        emit b->operationFinished(id, kind, outcome);
                    });
                },
                [&](r::ThreadRows& t) {
                    // The lambda is mutable so that the rows go out by non-const reference and a
                    // receiver can move them instead of copying. Receivers called after that one
                    // find them emptied.
                    post([b, id, rows = std::move(t.rows)]() mutable { emit b->threadRows(id, rows); });
                },
                [&](r::MessageRows& m) {
                    post([b, id, rows = std::move(m.rows)]() mutable { emit b->messageRows(id, rows); });
                },
                [&](r::MessageCards& c) {
                    post([b, id, cards = std::move(c.cards)]() mutable { emit b->messageCards(id, cards); });
                },
                [&](r::ConversationLabels& c) {
                    post([b, id, threadId = std::move(c.threadId), labels = std::move(c.labels)] {
                        emit b->conversationLabels(id, threadId, labels);
                    });
                },
                [&](r::BodyLines& l) { post([b, id, lines = std::move(l.lines)] { emit b->bodyLines(id, lines); }); },
                [&](r::ListPage& p) {
                    post([b, id, summary = std::move(p.summary)] { emit b->listPage(id, summary); });
                },
                [&](r::UnreadCounts& c) { post([b, id, counts = c.counts] { emit b->unreadCounts(id, counts); }); },
                [&](r::Labels& l) { post([b, id, labels = std::move(l.labels)] { emit b->labels(id, labels); }); },
                [&](r::Quota& q) { post([b, id, quota = std::move(q.quota)] { emit b->quota(id, quota); }); },
                [&](r::StatusText& t) {
                    post([b, id, text = QString::fromStdString(t.text)] { emit b->statusText(id, text); });
                },
                [&](r::PageText& p) {
                    post([b, id, text = QString::fromStdString(p.text)] { emit b->pageText(id, text); });
                },
                [&](r::Progress& p) { post([b, id, p] { emit b->progress(id, p.total, p.now); }); },
                [&](r::SessionChanged& c) {
                    // The id is left out here, since a session belongs to the account as a whole
                    // and not to one operation.
                    post([b, connected = c.session.connected] { emit b->sessionChanged(connected); });
                },
                [&](r::AccountWindowRequested&) { post([b, id] { emit b->accountWindowRequested(id); }); },
                [&](r::Contacts& c) {
                    post([b, id, contacts = std::move(c.contacts)] { emit b->contacts(id, contacts); });
                },
                [&](r::Stored& st) { post([b, id, asOf = st.asOf] { emit b->stored(id, asOf); }); },
                [&](r::StoredSearch& st) {
                    post([b, id, held = st.held, total = st.total] { emit b->storedSearch(id, held, total); });
                },
                [&](r::StoreState& st) { post([b, state = std::move(st)] { emit b->storeState(state); }); },
                [&](r::Keeping& k) { post([b, k] { emit b->keeping(k.done, k.of, k.stopped); }); },
                [&](r::Waiting& w) { post([b, w = std::move(w)] { emit b->waiting(w); }); },
                [&](r::Outbox& o) { post([b, id, m = std::move(o.messages)] { emit b->outboxListed(id, m); }); },
                [](auto&) {}, // a report no window takes
            },
            report);
    }

private:
    // Never blocks the worker; dropped if the bridge is gone by then.
    template <typename F> void post(F&& f) { QueueCall(bridge_, std::forward<F>(f)); }

    EngineBridge* bridge_;
};

// The engine takes a reference to the relay, so the relay has to exist first. The bridge connects
// to its own signals here, before any window can, and Qt calls receivers in the order they were
// connected: a handle hears a report before outside listeners of the bridge do.
EngineBridge::EngineBridge(engine::EngineConfig config, QObject* parent)
    : QObject(parent), relay_(std::make_unique<Relay>(this)),
      engine_(std::make_unique<engine::Engine>(std::move(config), *relay_))
{
    using Id = engine::OperationId;
    connect(this, &EngineBridge::operationStarted, this,
            [this](Id id, engine::OperationKind) { route(id, [](Operation& op) { emit op.started(); }); });
    connect(this, &EngineBridge::operationFinished, this,
            [this](Id id, engine::OperationKind kind, const engine::Outcome& outcome) {
                route(id, [this, &outcome](Operation& op) {
                    // Let go of first: the owner may delete the handle as it hears the end.
                    op.ended_ = true;
                    // The id is read and the entry erased while the handle surely still exists.
                    // Nothing may touch op after the emit below, and a late report with this id
                    // finds no handle.
                    operations_.erase(op.id());
                    emit op.finished(outcome);
                });
                // After the owner's own words, so that the tray and the status bar end on this.
                if (const auto reached = ServiceAnswered(kind, outcome))
                    emit serviceReached(kind, *reached, QString::fromStdString(outcome.message));
            });
    // The rows pass by reference through route() to the handle's signal within this same call, so
    // they are neither copied nor kept.
    connect(this, &EngineBridge::threadRows, this, [this](Id id, std::vector<protocol::ThreadRow>& rows) {
        route(id, [&rows](Operation& op) { emit op.threadRows(rows); });
    });
    connect(this, &EngineBridge::messageRows, this, [this](Id id, std::vector<protocol::MessageRow>& rows) {
        route(id, [&rows](Operation& op) { emit op.messageRows(rows); });
    });
    connect(this, &EngineBridge::messageCards, this, [this](Id id, std::vector<protocol::MessageCard>& cards) {
        route(id, [&cards](Operation& op) { emit op.messageCards(cards); });
    });
    connect(this, &EngineBridge::conversationLabels, this,
            [this](Id id, const std::string& thread, const std::vector<std::string>& labels) {
                route(id, [&](Operation& op) { emit op.conversationLabels(thread, labels); });
            });
    connect(this, &EngineBridge::bodyLines, this, [this](Id id, const std::vector<std::string>& lines) {
        route(id, [&lines](Operation& op) { emit op.bodyLines(lines); });
    });
    connect(this, &EngineBridge::listPage, this, [this](Id id, const protocol::ListSummary& summary) {
        route(id, [&summary](Operation& op) { emit op.listPage(summary); });
    });
    connect(this, &EngineBridge::pageText, this,
            [this](Id id, const QString& text) { route(id, [&text](Operation& op) { emit op.pageText(text); }); });
    connect(this, &EngineBridge::outboxListed, this, [this](Id id, const std::vector<store::OutboxMessage>& messages) {
        route(id, [&messages](Operation& op) { emit op.outboxListed(messages); });
    });
    connect(this, &EngineBridge::contacts, this, [this](Id id, const std::vector<protocol::Contact>& contacts) {
        route(id, [&contacts](Operation& op) { emit op.contacts(contacts); });
    });
    connect(this, &EngineBridge::progress, this, [this](Id id, qint64 total, qint64 now) {
        route(id, [total, now](Operation& op) { emit op.progress(total, now); });
    });
    // The flag is read before the emit, as the owner may delete the handle in answer to it. With
    // no handle left quiet stays false, so the text still reaches the status bar's signal.
    connect(this, &EngineBridge::statusText, this, [this](Id id, const QString& text) {
        bool quiet = false;
        route(id, [&](Operation& op) {
            quiet = op.quiet();
            emit op.statusText(text);
        });
        if (!quiet)
            emit statusShown(text);
    });
    connect(this, &EngineBridge::stored, this,
            [this](Id id, std::int64_t asOf) { route(id, [asOf](Operation& op) { emit op.stored(asOf); }); });
    connect(this, &EngineBridge::storedSearch, this,
            [this](Id id, std::int64_t held, std::optional<std::int64_t> total) {
                route(id, [held, total](Operation& op) { emit op.storedSearch(held, total); });
            });
    // About the account, whoever asked.
    connect(this, &EngineBridge::unreadCounts, this,
            [this](Id, const protocol::UnreadCounts& counts) { emit accountCounts(counts); });
    connect(this, &EngineBridge::labels, this,
            [this](Id, const std::vector<protocol::LabelCount>& labels) { emit accountLabels(labels); });
    connect(this, &EngineBridge::quota, this, [this](Id, const protocol::Quota& quota) { emit accountQuota(quota); });
}

EngineBridge::~EngineBridge()
{
    engine_.reset(); // before the relay it reports to; its last reports are dropped with this object
    // Handles belong to their callers and can outlive the bridge. Clearing their pointer keeps
    // them from reaching back into a destroyed object.
    for (auto& [id, op] : operations_)
        op->bridge_ = nullptr;
}

// A report whose handle is gone is dropped without a word, which is the normal case after an owner
// has let go early. The iterator is not used after deliver(), because the handler for a finished
// operation erases this very entry.
template <typename Deliver> void EngineBridge::route(engine::OperationId id, Deliver&& deliver)
{
    const auto it = operations_.find(id); // never 0, the id of no operation
    if (it != operations_.end())
        deliver(*it->second);
}

OperationPtr EngineBridge::adopt(engine::OperationId id, engine::OperationKind kind)
{
    // Registered before the worker's first report of it can be handled: those come queued.
    OperationPtr op(new Operation(this, id, kind));
    // The map gets a plain pointer while the caller gets the owning one, so dropping the returned
    // handle ends its life even though the work may still be running.
    operations_[id] = op.get();
    return op;
}

// The pointer is compared as well as the id, so a handle can only remove its own entry and not one
// that another handle has since put under the same id. After the operation has finished the entry
// is already gone and this does nothing.
void EngineBridge::forget(Operation* operation)
{
    const auto it = operations_.find(operation->id());
    if (it != operations_.end() && it->second == operation)
        operations_.erase(it);
}

// The engine stops site requests through a call of their own, and the handle's kind decides which
// call is used. A new request of that sort needs its kind added to these cases, or it would go to
// the ordinary cancel. The handle stays registered, so it can still hear how the operation ended.
void EngineBridge::cancel(const Operation& operation)
{
    using Kind = engine::OperationKind;
    switch (operation.kind()) {
    case Kind::InvitePage:
    case Kind::InvitePoll:
    case Kind::HistoryPage:
        engine_->cancelSiteRequest(operation.id());
        break;
    default:
        engine_->cancel(operation.id());
        break;
    }
}

// The request methods below share this shape: the engine starts the work and gives the id, then
// adopt() makes the handle. Both steps belong in one turn of the GUI thread, because a queued
// report handled between them would find no handle.
OperationPtr EngineBridge::signIn()
{
    return adopt(engine_->signIn(), engine::OperationKind::SignIn);
}

OperationPtr EngineBridge::list(protocol::ListTarget target, std::int64_t start)
{
    return adopt(engine_->list(std::move(target), start), engine::OperationKind::List);
}

OperationPtr EngineBridge::openConversation(std::string threadId)
{
    return adopt(engine_->openConversation(std::move(threadId)), engine::OperationKind::OpenConversation);
}

OperationPtr EngineBridge::openMessage(std::string threadId, std::string messageId)
{
    return adopt(engine_->openMessage(std::move(threadId), std::move(messageId)), engine::OperationKind::OpenMessage);
}

OperationPtr EngineBridge::threadAction(protocol::ThreadAction action, std::string threadId, std::string label)
{
    return adopt(engine_->threadAction(action, std::move(threadId), std::move(label)),
                 engine::OperationKind::ThreadAction);
}

// Label changes share the kind ThreadAction with threadAction(), so code that looks at the kind
// alone cannot tell the two apart.
OperationPtr EngineBridge::labelChange(protocol::LabelChange change, std::string name, std::string newName)
{
    return adopt(engine_->labelChange(change, std::move(name), std::move(newName)),
                 engine::OperationKind::ThreadAction);
}

OperationPtr EngineBridge::saveAttachment(std::string messageId, std::string attachmentId, std::filesystem::path target)
{
    return adopt(engine_->saveAttachment(std::move(messageId), std::move(attachmentId), std::move(target)),
                 engine::OperationKind::Download);
}

OperationPtr EngineBridge::fetchOriginal(std::string messageId)
{
    return adopt(engine_->fetchOriginal(std::move(messageId)), engine::OperationKind::Original);
}

OperationPtr EngineBridge::send(protocol::MailMessage message)
{
    return adopt(engine_->send(std::move(message)), engine::OperationKind::Send);
}

OperationPtr EngineBridge::disconnect()
{
    return adopt(engine_->disconnect(), engine::OperationKind::Disconnect);
}

// The kind given here has to be InvitePage, because cancel() goes by it to choose the engine's
// call for site requests. The same holds for the kinds of pollInvite() and fetchHistoryPage().
OperationPtr EngineBridge::fetchInvitePage()
{
    return adopt(engine_->fetchInvitePage(), engine::OperationKind::InvitePage);
}

OperationPtr EngineBridge::pollInvite(std::string cookie, std::string address)
{
    return adopt(engine_->pollInvite(std::move(cookie), std::move(address)), engine::OperationKind::InvitePoll);
}

OperationPtr EngineBridge::fetchHistoryPage()
{
    return adopt(engine_->fetchHistoryPage(), engine::OperationKind::HistoryPage);
}

// The list itself arrives through the handle's contacts signal, and finished then tells how the
// request ended.
OperationPtr EngineBridge::listContacts()
{
    return adopt(engine_->listContacts(), engine::OperationKind::Contacts);
}

OperationPtr EngineBridge::editContact(protocol::ContactEdit edit)
{
    return adopt(engine_->editContact(std::move(edit)), engine::OperationKind::ContactEdit);
}

// StoredList is kept apart from List, so a listener on the bridge can tell a stored listing from
// one asked of list() by its kind.
OperationPtr EngineBridge::storedList(protocol::ListTarget target, std::int64_t start)
{
    return adopt(engine_->storedList(std::move(target), start), engine::OperationKind::StoredList);
}

OperationPtr EngineBridge::storedConversation(std::string threadId)
{
    return adopt(engine_->storedConversation(std::move(threadId)), engine::OperationKind::StoredConversation);
}

OperationPtr EngineBridge::storeInfo()
{
    return adopt(engine_->storeInfo(), engine::OperationKind::StoreInfo);
}

// Removing the store, listing the outbox and removing from it all run under StoreInfo, like
// storeInfo() itself. A listener that needs to know which of them ended has to go by the handle
// and not by the kind.
OperationPtr EngineBridge::removeStore()
{
    return adopt(engine_->removeStore(), engine::OperationKind::StoreInfo);
}

// The messages come back through the handle's outboxListed signal, so the caller connects to the
// handle before it returns to the event loop.
OperationPtr EngineBridge::outbox()
{
    return adopt(engine_->outbox(), engine::OperationKind::StoreInfo);
}

OperationPtr EngineBridge::removeFromOutbox(std::int64_t seq)
{
    return adopt(engine_->removeFromOutbox(seq), engine::OperationKind::StoreInfo);
}

// This uses the same kind as send(), so whatever watches the bridge for Send operations sees
// messages from the outbox as well as new ones.
OperationPtr EngineBridge::sendFromOutbox(store::OutboxMessage message)
{
    return adopt(engine_->sendFromOutbox(std::move(message)), engine::OperationKind::Send);
}

OperationPtr EngineBridge::flush()
{
    return adopt(engine_->flush(), engine::OperationKind::Flush);
}

} // namespace tarnbox::ui
