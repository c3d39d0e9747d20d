#include "EngineBridge.h"

#include <variant>

namespace tarnbox::ui {

// The engine's listener: everything it hears goes to the bridge on the GUI thread, later, as the
// signal of its kind.
class EngineBridge::Relay final : public engine::Listener
{
public:
    explicit Relay(EngineBridge* bridge) : bridge_(bridge) {}

    void deliver(engine::OperationId id, engine::Report report) override
    {
        namespace r = engine::report;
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
                    post([b, connected = c.session.connected] { emit b->sessionChanged(connected); });
                },
                [&](r::AccountWindowRequested&) { post([b, id] { emit b->accountWindowRequested(id); }); },
                [](auto&) {}, // a report no window takes
            },
            report);
    }

private:
    // Never blocks the worker; dropped if the bridge is gone by then.
    template <typename F> void post(F&& f)
    {
        QMetaObject::invokeMethod(bridge_, std::forward<F>(f), Qt::QueuedConnection);
    }

    EngineBridge* bridge_;
};

EngineBridge::EngineBridge(engine::EngineConfig config, QObject* parent)
    : QObject(parent), relay_(std::make_unique<Relay>(this)),
      engine_(std::make_unique<engine::Engine>(std::move(config), *relay_))
{}

EngineBridge::~EngineBridge()
{
    engine_.reset(); // before the relay it reports to; its last reports are dropped with this object
}

} // namespace tarnbox::ui
