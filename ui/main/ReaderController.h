#pragma once

#include "Operation.h"

#include <QObject>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QModelIndex;
class QStatusBar;
class QTreeView;
class QWidget;

namespace tarnbox::ui {

class BodyView;
class ConversationCards;
class EngineBridge;
class MessageFiles;
class MessageListModel;

// The reader: the open conversation's message list, its cards in the body view, the bodies and
// attachments. The message list and the body are the window's widgets; the model, the cards and
// the loads are this one's.
class ReaderController : public QObject
{
    Q_OBJECT
public:
    using StatusFn = std::function<void(const QString&)>;

    ReaderController(EngineBridge& bridge, QTreeView* messages, BodyView* body, QStatusBar* statusBar, QWidget* window,
                     StatusFn status);

    MessageListModel* model() const { return model_; }
    ConversationCards& cards() const { return *cards_; }
    MessageFiles& files() const { return *files_; }
    BodyView* body() const { return body_; }

    // Opens the thread's conversation, unless it is open already; quiet: its progress texts stay
    // off the status bar (its failure or the session's end is still told).
    void open(const protocol::ThreadRow& thread, bool quiet = false);
    // The open thread changed on the service (a refresh found a new message in it): its conversation
    // is read again and only the messages not shown yet are added, below, the reading place kept.
    void update(const std::string& threadId);
    // Mail kept on this computer: a conversation opens from the store, then, while serviceAnswers()
    // says the service may be asked, the service's answer adds what is new in place.
    void useStore(std::function<bool()> serviceAnswers);
    // The service may be asked again: the conversation shown from the store is brought up to date
    // (or, when it was not kept, opened from the service).
    void updateShown();
    // One message of the open conversation: its body, and its card scrolled to.
    void openMessage(const std::string& messageId);
    // No conversation: the message list and the cards empty (the body too when asked).
    void clear(bool blankBody);
    // What the body's load delivered so far, as it is (a listing that ended shows it).
    void showCollectedBody();

    const std::string& currentThreadId() const { return currentThreadId_; }
    const std::vector<std::string>& bodyLines() const { return bodyLines_; }
    // The message an answer is about, in the conversation of this thread: the one focused in the
    // message list, else the newest; its id and its card (none while not loaded).
    std::string answeredMessage(const std::string& threadId) const;
    const protocol::MessageCard* answeredCard(const std::string& threadId) const;
    // That message's source, in a window of its own.
    void showOriginal(const std::optional<std::string>& threadId) const;

signals:
    void markedRead(const std::string& threadId);
    void labelsRead(const std::string& threadId, const std::vector<std::string>& labels);
    void failed(const QString& text);

private:
    void loadMessage(const std::string& messageId);
    void focusChanged(const QModelIndex& current);
    void openFromService(const std::string& threadId, bool quiet);
    void openStored(const std::string& threadId, bool quiet);
    void storedFinished(const engine::Outcome& outcome);
    void showNotKept(const std::string& text);
    void watch(Operation* op);
    bool askService() const { return !serviceAnswers_ || serviceAnswers_(); }
    void conversationFinished(const engine::Outcome& outcome);
    void messageFinished(const engine::Outcome& outcome);
    void updateFinished(const engine::Outcome& outcome);

    EngineBridge& bridge_;
    QTreeView* view_;
    BodyView* body_;
    MessageListModel* model_;
    ConversationCards* cards_;
    MessageFiles* files_;
    std::string currentThreadId_;
    OperationPtr conversation_;
    OperationPtr message_;
    bool loading_ = false; // the conversation is on its way
    OperationPtr update_;
    std::vector<protocol::MessageRow> updateRows_;
    std::vector<protocol::MessageCard> updateCards_;
    bool conversationGivesBody_ = false; // no message asked for since: its lines are the body's
    std::vector<std::string> bodyLines_;
    std::function<bool()> serviceAnswers_; // set: mail is kept on this computer
    bool fromStore_ = false;               // the conversation shown came from the store
    bool notKept_ = false;                 // the store did not hold it and the service was not asked
    std::string notKeptText_;              // the store did not hold it; the service is asked
    bool quiet_ = false;
};

} // namespace tarnbox::ui
