#include "EngineBridge.h"

#include <mutex>

namespace tarnbox::ui {

// The engine's listener: everything it hears goes to the bridge on the GUI thread, later.
class EngineBridge::Relay final : public engine::Listener
{
public:
    explicit Relay(EngineBridge* bridge) : bridge_(bridge) {}

    void operationStarted(engine::OperationId id, engine::OperationKind kind) override
    {
        post([b = bridge_, id, kind] { emit b->operationStarted(id, kind); });
    }
    void operationFinished(engine::OperationId id, engine::OperationKind kind, const engine::Outcome& outcome) override
    {
        post([b = bridge_, id, kind, outcome] { emit b->operationFinished(id, kind, outcome); });
    }
    void threadRows(engine::OperationId id, std::vector<protocol::ThreadRow> rows) override
    {
        post([b = bridge_, id, rows = std::move(rows)]() mutable { emit b->threadRows(id, rows); });
    }
    void messageRows(engine::OperationId id, std::vector<protocol::MessageRow> rows) override
    {
        post([b = bridge_, id, rows = std::move(rows)]() mutable { emit b->messageRows(id, rows); });
    }
    void messageCards(engine::OperationId id, std::vector<protocol::MessageCard> cards) override
    {
        post([b = bridge_, id, cards = std::move(cards)]() mutable { emit b->messageCards(id, cards); });
    }
    void conversationLabels(engine::OperationId id, const std::string& threadId,
                            const std::vector<std::string>& labels) override
    {
        post([b = bridge_, id, threadId, labels] { emit b->conversationLabels(id, threadId, labels); });
    }
    void bodyLines(engine::OperationId id, std::vector<std::string> lines) override
    {
        post([b = bridge_, id, lines = std::move(lines)] { emit b->bodyLines(id, lines); });
    }
    void listPage(engine::OperationId id, const protocol::ListSummary& summary) override
    {
        post([b = bridge_, id, summary] { emit b->listPage(id, summary); });
    }
    void unreadCounts(engine::OperationId id, const protocol::UnreadCounts& counts) override
    {
        post([b = bridge_, id, counts] { emit b->unreadCounts(id, counts); });
    }
    void labels(engine::OperationId id, const std::vector<protocol::LabelCount>& labels) override
    {
        post([b = bridge_, id, labels] { emit b->labels(id, labels); });
    }
    void quota(engine::OperationId id, const protocol::Quota& quota) override
    {
        post([b = bridge_, id, quota] { emit b->quota(id, quota); });
    }
    void statusText(engine::OperationId id, const std::string& text) override
    {
        post([b = bridge_, id, text = QString::fromStdString(text)] { emit b->statusText(id, text); });
    }
    void pageText(engine::OperationId id, const std::string& text) override
    {
        post([b = bridge_, id, text = QString::fromStdString(text)] { emit b->pageText(id, text); });
    }
    void progress(engine::OperationId id, std::int64_t total, std::int64_t now) override
    {
        post([b = bridge_, id, total, now] { emit b->progress(id, total, now); });
    }
    void sessionChanged(const engine::SessionView& view) override
    {
        post([b = bridge_, connected = view.connected] { emit b->sessionChanged(connected); });
    }
    void accountWindowRequested(engine::OperationId id) override
    {
        post([b = bridge_, id] { emit b->accountWindowRequested(id); });
    }

private:
    // Never blocks the worker; dropped if the bridge is gone by then.
    template <typename F> void post(F&& f)
    {
#if defined(__SANITIZE_THREAD__)
        // Qt hands a queued call to the GUI thread under its own mutex, which waits on a futex inside
        // Qt's libraries, where ThreadSanitizer sees nothing (Qt is not built with it). In that build
        // the same handover also goes through a mutex it sees: locked while the call is queued, and
        // taken once more by the call before it runs.
        std::lock_guard queued(Handover());
        QMetaObject::invokeMethod(
            bridge_,
            [f = std::forward<F>(f)]() mutable {
                {
                    std::lock_guard arrived(Handover()); // before anything of the call is read
                }
                f();
            },
            Qt::QueuedConnection);
#else
        QMetaObject::invokeMethod(bridge_, std::forward<F>(f), Qt::QueuedConnection);
#endif
    }

#if defined(__SANITIZE_THREAD__)
    static std::mutex& Handover()
    {
        static std::mutex handover;
        return handover;
    }
#endif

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
