/*
 * Loads the chosen thread into the message list and the body, from the local store or from the
 * mail service. open() starts one conversation operation, and watch() leads its rows to the model,
 * its cards to the card view and its plain body lines to bodyLines_. Choosing a row or expanding a
 * card starts a second operation for that message alone. A third, started by update(), fetches the
 * thread again quietly and adds what is new. clear() drops all three handles, so late answers for
 * an earlier thread never reach the view.
 */
#include "ReaderController.h"

#include "BodyView.h"
#include "ConversationCards.h"
#include "EngineBridge.h"
#include "MessageFiles.h"
#include "MessageListModel.h"
#include "ui/compose/AddressBook.h"

#include <QStatusBar>
#include <QTreeView>

#include <iterator>
#include <set>

namespace tarnbox::ui {

ReaderController::ReaderController(EngineBridge& bridge, QTreeView* messages, BodyView* body, QStatusBar* statusBar,
                                   QWidget* window, StatusFn status)
    : QObject(window), bridge_(bridge), view_(messages), body_(body), model_(new MessageListModel(this)),
      cards_(new ConversationCards(body, this)), files_(new MessageFiles(bridge, window, statusBar, status))
{
    // setModel() gives the view a new selection model, so the connection below has to be made
    // after it.
    view_->setModel(model_);
    connect(view_->selectionModel(), &QItemSelectionModel::currentChanged, this, &ReaderController::focusChanged);
    connect(cards_, &ConversationCards::saveRequested, files_, &MessageFiles::save);
    connect(cards_, &ConversationCards::openRequested, files_, &MessageFiles::open);
    connect(cards_, &ConversationCards::originalRequested, files_,
            [this](const std::string& id) { files_->showOriginal(id); });
    connect(cards_, &ConversationCards::expandRequested, this, &ReaderController::loadMessage);
    // A link under the pointer shows where it goes over the status text, as a browser's does.
    connect(body_, &BodyView::linkHovered, statusBar, [statusBar](const QString& text) {
        if (text.isEmpty())
            statusBar->clearMessage();
        else
            statusBar->showMessage(text);
    });
    connect(body_, &BodyView::linkNotOpened, this, &ReaderController::failed);
    connect(cards_, &ConversationCards::addSenderRequested, this, [this](const std::string& messageId) {
        protocol::ContactEdit edit;
        edit.kind = protocol::ContactEdit::Kind::AddSender;
        edit.messageId = messageId;
        AddressBook& book = AddressBook::of(bridge_);
        // Takes the id of this edit, because editFinished reports the other edits of the shared
        // address book too. The connection is made after the edit has begun, so it relies on the
        // answer coming after edit() has returned.
        const engine::OperationId op = book.edit(std::move(edit));
        // The object is the connection's context: deleting it ends the connection, and as a child
        // of the controller it goes with it if no answer comes.
        auto* once = new QObject(this); // the answer of this one edit, then the connection goes
        connect(&book, &AddressBook::editFinished, once, [this, op, once](engine::OperationId id, const auto& outcome) {
            if (id != op)
                return;
            emit failed(QString::fromStdString(outcome.message)); // the status bar says how it went
            once->deleteLater();
        });
    });
    // status was copied for MessageFiles in the initialiser list and is moved away here, so this
    // must stay its last use.
    connect(this, &ReaderController::failed, this, std::move(status));
}

void ReaderController::open(const protocol::ThreadRow& thread, bool quiet)
{
    // The same thread, moved by a refresh: its open conversation stays.
    if (conversation_ && thread.ThreadId == currentThreadId_)
        return;
    // clear() leaves currentThreadId_ as it was but empties conversation_, so after a clear() the
    // test above lets the same thread be opened again.
    clear(false);
    currentThreadId_ = thread.ThreadId;
    // Without a function from useStore() the store is passed over and threads come straight from
    // the service.
    if (serviceAnswers_)
        openStored(thread.ThreadId, quiet);
    else
        openFromService(thread.ThreadId, quiet);
}

void ReaderController::useStore(std::function<bool()> serviceAnswers)
{
    serviceAnswers_ = std::move(serviceAnswers);
}

void ReaderController::openStored(const std::string& threadId, bool quiet)
{
    // The cards come as a fetched page's do, so they show with the same code and the same rules.
    fromStore_ = true;
    notKept_ = false;
    // The stored load itself is not made quiet; the wish is kept for openFromService(), should the
    // store not have the thread.
    quiet_ = quiet;
    conversation_ = bridge_.storedConversation(threadId);
    conversationGivesBody_ = true;
    loading_ = true;
    watch(conversation_.get());
    connect(conversation_.get(), &Operation::finished, this, &ReaderController::storedFinished);
}

// A success shows the stored thread and then asks the service for what is new. A failure opens the
// thread from the service if that may be asked, and otherwise says in the body and the status bar
// what is wrong.
void ReaderController::storedFinished(const engine::Outcome& outcome)
{
    using Kind = engine::Outcome::Kind;
    // Must come before update() below, which does nothing while loading_ is set.
    loading_ = false;
    if (outcome.kind == Kind::Cancelled)
        return;
    if (!outcome.ok()) {
        const bool notStored = outcome.reason == engine::Outcome::Reason::NotStored;
        // Not kept here (or the store failed): the service, when it may be asked.
        if (askService()) {
            const std::string threadId = currentThreadId_;
            // Copied before clear(), which lets go of the operation that brought this outcome.
            std::string notKept = notStored ? outcome.message : std::string();
            clear(false);
            currentThreadId_ = threadId;
            openFromService(threadId, quiet_);
            // Set after clear(), which would empty it. conversationFinished() shows it if the
            // service turns out to be unreachable.
            notKeptText_ = std::move(notKept);
            return;
        }
        // Tells updateShown() that there is nothing on show to add to, so it must open the thread
        // in full.
        notKept_ = true;
        if (notStored)
            showNotKept(outcome.message);
        else
            body_->clearBody();
        emit failed(notStored ? QString::fromStdString(outcome.message) : FailureText(outcome));
        return;
    }
    if (cards_->cards().empty())
        body_->showBody(bodyLines_);
    if (askService())
        update(currentThreadId_);
}

// Brings a thread that was opened from the store up to date once the service may be asked. A
// thread opened from the service is left alone, as is one still loading. fromStore_ stays set
// after an update, so a later call asks again.
void ReaderController::updateShown()
{
    if (currentThreadId_.empty() || !fromStore_ || loading_ || !askService())
        return;
    if (notKept_) {
        const std::string threadId = currentThreadId_;
        clear(false);
        currentThreadId_ = threadId;
        openFromService(threadId, true);
        return;
    }
    update(currentThreadId_);
}

void ReaderController::showNotKept(const std::string& text)
{
    // The body takes markup, so the text is escaped to show its characters as they are.
    body_->showBody({"<p>" + QString::fromStdString(text).toHtmlEscaped().toStdString() + "</p>"});
}

void ReaderController::openFromService(const std::string& threadId, bool quiet)
{
    fromStore_ = false;
    notKept_ = false;
    conversation_ = bridge_.openConversation(threadId);
    // Set before control returns to the event loop, so the page's progress texts are held back
    // from the start.
    conversation_->setQuiet(quiet);
    conversationGivesBody_ = true;
    loading_ = true;
    watch(conversation_.get());
    connect(conversation_.get(), &Operation::finished, this, &ReaderController::conversationFinished);
}

void ReaderController::watch(Operation* op)
{
    // The rows are moved out of the batch, so no other receiver may count on them after this one.
    connect(op, &Operation::messageRows, model_,
            [this](std::vector<protocol::MessageRow>& rows) { model_->appendRows(std::move(rows)); });
    connect(op, &Operation::bodyLines, this, [this](const std::vector<std::string>& lines) {
        // Once a message has been chosen, lines still coming from the conversation are dropped, or
        // they would mix with that message's own.
        if (conversationGivesBody_)
            bodyLines_.insert(bodyLines_.end(), lines.begin(), lines.end());
    });
    // Its senders and recipients are offered in the compose windows' completion too.
    connect(op, &Operation::messageCards, this,
            [this](std::vector<protocol::MessageCard>& cards) { AddressBook::of(bridge_).noteSeen(cards); });
    // Slots run in the order they were connected, and a receiver may take the batch. The address
    // book therefore looks at the cards before they go to the card view.
    connect(op, &Operation::messageCards, cards_, &ConversationCards::addCards);
    connect(op, &Operation::conversationLabels, this, &ReaderController::labelsRead);
}

void ReaderController::focusChanged(const QModelIndex& current)
{
    bodyLines_.clear();
    conversationGivesBody_ = false;
    // Letting go of the handle cancels a load still on its way for the message chosen before.
    message_.reset();
    if (!current.isValid())
        return;
    const protocol::MessageRow* row = model_->rowAt(current.row());
    if (row == nullptr)
        return;
    const std::string messageId = row->MessageId; // the row may go as the load starts
    if (askService())
        loadMessage(messageId); // from the store, its card holds what is kept of it
    // The card is shown without waiting for the load, and it is all there is when the service may
    // not be asked.
    cards_->showCard(messageId);
}

void ReaderController::openMessage(const std::string& messageId)
{
    // Making the row current fires focusChanged(), which does the loading. An id that is not in
    // the list changes nothing, and neither does the row that is already current.
    for (int row = 0; row < model_->rowCount(); ++row)
        if (model_->rowAt(row)->MessageId == messageId)
            view_->setCurrentIndex(model_->index(row, 0));
}

void ReaderController::loadMessage(const std::string& messageId)
{
    // Asked here as well as in focusChanged(), because a card's expandRequested comes straight to
    // this method.
    if (!askService())
        return;
    bodyLines_.clear();
    conversationGivesBody_ = false;
    // A load already on its way is replaced and so cancelled: the last message asked for wins.
    message_ = bridge_.openMessage(currentThreadId_, messageId);
    // The lines are gathered here and shown by messageFinished(), and then only if the thread has
    // no cards.
    connect(message_.get(), &Operation::bodyLines, this, [this](const std::vector<std::string>& lines) {
        bodyLines_.insert(bodyLines_.end(), lines.begin(), lines.end());
    });
    connect(message_.get(), &Operation::messageCards, cards_, &ConversationCards::fillBodies);
    connect(message_.get(), &Operation::conversationLabels, this, &ReaderController::labelsRead);
    connect(message_.get(), &Operation::finished, this, &ReaderController::messageFinished);
}

void ReaderController::clear(bool blankBody)
{
    model_->clear();
    fromStore_ = false;
    notKept_ = false;
    notKeptText_.clear();
    // Deleting the handles cancels what is still loading and ends their connections, so no rows or
    // cards arrive after the lists were emptied.
    conversation_.reset();
    message_.reset();
    update_.reset();
    loading_ = false;
    conversationGivesBody_ = false;
    bodyLines_.clear();
    cards_->clear();
    if (blankBody)
        body_->clearBody();
}

void ReaderController::showCollectedBody()
{
    body_->showBody(bodyLines_);
}

void ReaderController::conversationFinished(const engine::Outcome& outcome)
{
    using Kind = engine::Outcome::Kind;
    loading_ = false;
    // The held-back texts were that page's progress, never the session's end.
    if (outcome.kind == Kind::SignedOut && conversation_->quiet())
        emit failed(QString::fromStdString(outcome.message));
    // False once a message has been chosen: the body is then that message's, and this page's end
    // neither changes it nor reports a failure of its own.
    if (conversationGivesBody_) {
        if (outcome.ok() && cards_->cards().empty()) {
            body_->showBody(bodyLines_); // a page without cards: its body lines as they are
        } else if (!outcome.ok() && outcome.kind != Kind::Cancelled) {
            body_->clearBody(); // another thread's text would stand for the row chosen
            if (outcome.kind != Kind::SignedOut)
                emit failed(FailureText(outcome));
            // The service did not answer for a thread the store does not hold: the body says so,
            // as the status bar speaks of the service.
            if (outcome.reason == engine::Outcome::Reason::Unreachable && !notKeptText_.empty())
                showNotKept(notKeptText_);
        }
    }
    // Reported for a page that arrived whole, even if a message was chosen in the meantime.
    if (outcome.ok())
        emit markedRead(currentThreadId_);
}

void ReaderController::messageFinished(const engine::Outcome& outcome)
{
    // message_ is null from here on, so update() is no longer held back by this load.
    const OperationPtr ended = std::move(message_);
    // A message of the same conversation keeps what the body showed.
    if (outcome.ok() && cards_->cards().empty())
        body_->showBody(bodyLines_);
    else if (Tells(outcome))
        emit failed(FailureText(outcome));
}

void ReaderController::showOriginal(const std::optional<std::string>& threadId) const
{
    if (const protocol::MessageCard* card = threadId ? answeredCard(*threadId) : nullptr)
        files_->showOriginal(card->messageId);
}

// Gives the message a reply belongs to: the current row's, or the last one when no row is current,
// so row 2 of three. Empty if the thread is not the open one or has no rows.
std::string ReaderController::answeredMessage(const std::string& threadId) const
{
    if (currentThreadId_ != threadId || model_->rowCount() == 0)
        return {};
    const QModelIndex current = view_->currentIndex();
    const protocol::MessageRow* message = model_->rowAt(current.isValid() ? current.row() : model_->rowCount() - 1);
    return message != nullptr ? message->MessageId : std::string();
}

// Chooses as answeredMessage() does, but among the cards: a current row without a card falls back
// to the last card. The pointer leads into the cards on show, so use it before they change.
const protocol::MessageCard* ReaderController::answeredCard(const std::string& threadId) const
{
    const auto& cards = cards_->cards();
    if (cards.empty() || currentThreadId_ != threadId)
        return nullptr;
    const QModelIndex current = view_->currentIndex();
    if (current.isValid())
        if (const protocol::MessageRow* row = model_->rowAt(current.row()))
            if (const protocol::MessageCard* card = cards_->card(row->MessageId))
                return card;
    return &cards.back();
}

} // namespace tarnbox::ui

namespace tarnbox::ui {

// Fetches the open thread again and gathers the answer apart from what is shown, so a load that
// fails halfway leaves the view untouched.
void ReaderController::update(const std::string& threadId)
{
    // A load on its way brings the thread as it is now; a new one would cut it off.
    if (!conversation_ || threadId != currentThreadId_ || loading_ || message_)
        return;
    // An update still running is replaced below, and what it had gathered must not be mixed with
    // the new answer.
    updateRows_.clear();
    updateCards_.clear();
    update_ = bridge_.openConversation(threadId);
    update_->setQuiet(true); // its page's progress would hide the check's own texts
    Operation* op = update_.get();
    connect(op, &Operation::messageRows, this, [this](std::vector<protocol::MessageRow>& rows) {
        updateRows_.insert(updateRows_.end(), std::make_move_iterator(rows.begin()),
                           std::make_move_iterator(rows.end()));
    });
    connect(op, &Operation::messageCards, this, [this](std::vector<protocol::MessageCard>& cards) {
        updateCards_.insert(updateCards_.end(), std::make_move_iterator(cards.begin()),
                            std::make_move_iterator(cards.end()));
    });
    connect(op, &Operation::conversationLabels, this, &ReaderController::labelsRead);
    connect(op, &Operation::finished, this, &ReaderController::updateFinished);
}

void ReaderController::updateFinished(const engine::Outcome& outcome)
{
    const OperationPtr ended = std::move(update_);
    // Emptied before the outcome is looked at, so a failed update leaves nothing behind for the
    // next.
    std::vector<protocol::MessageRow> rows = std::exchange(updateRows_, {});
    std::vector<protocol::MessageCard> cards = std::exchange(updateCards_, {});
    if (!outcome.ok())
        return; // what is shown stays; the next check tries again
    // What is shown is matched by message id: with a and b in the list and a, b and c in the
    // answer, c alone is appended. Rows already shown are neither changed nor removed.
    std::set<std::string> known;
    for (int r = 0; r < model_->rowCount(); ++r)
        known.insert(model_->rowAt(r)->MessageId);
    std::erase_if(rows, [&](const protocol::MessageRow& row) { return known.count(row.MessageId) != 0; });
    // Checked against the cards and not the rows, so a message listed without a card can still
    // gain one.
    std::erase_if(cards, [this](const protocol::MessageCard& card) { return cards_->card(card.messageId) != nullptr; });
    model_->appendRows(std::move(rows));
    if (!cards.empty())
        cards_->addCards(cards);
    emit markedRead(currentThreadId_);
}

} // namespace tarnbox::ui
