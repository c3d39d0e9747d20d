// TfmMain's commands and what it does with the engine's reports.
#include "tbMain.h"

#include "BodyView.h"
#include "ConversationCards.h"
#include "HtmlEntities.h"
#include "ListPaging.h"
#include "MessageListModel.h"
#include "ReplyText.h"
#include "ThreadCommands.h"
#include "ThreadListModel.h"
#include "core/Options.h"
#include "core/Paths.h"
#include "core/Settings.h"
#include "ui/account/GlobalHotKey.h"
#include "ui/common/MessageBox.h"
#include "ui/common/Windows.h"
#include "ui/compose/ComposeSettings.h"
#include "ui/compose/tbSendMsg.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>

namespace tarnbox::ui {

// Puts a sentence in front of the engine's message to say where the failure lies. Only Failed
// looks at outcome.reason; Refused has one wording, and the other kinds return the bare message.
// refreshFinished passes this text to the new-mail watch as well, so a change in wording shows
// there too.
QString TfmMain::FailureText(const engine::Outcome& outcome)
{
    const QString message = QString::fromStdString(outcome.message);
    switch (outcome.kind) {
    case engine::Outcome::Kind::Failed:
        if (outcome.reason == engine::Outcome::Reason::Unreachable)
            return QStringLiteral("Could not reach the mail service: ") + message;
        return QStringLiteral("The mail service's answer could not be used: ") + message;
    case engine::Outcome::Kind::Refused:
        return QStringLiteral("The mail service refused: ") + message;
    default:
        return message;
    }
}

void TfmMain::Connect()
{
    // The id is kept because onOperationFinished lists the Inbox only when the sign-in that ended
    // is this one. A sign-in begun from folderSelectionSettled has its own id and opens the chosen
    // node instead.
    connectOp_ = bridge_->engine().signIn();
}

void TfmMain::GetNewMessage()
{
    if (connected_)
        RefreshInbox();
    else
        setStatus(QStringLiteral("Please Login First"));
}

void TfmMain::Disconnect(bool blankBody)
{
    showNoThreads();
    cards_->clear();
    if (blankBody)
        WebBrowser1->clearBody();
    bridge_->engine().disconnect();
    connected_ = false;
    setConnectedLook(false);
}

void TfmMain::RefreshInbox()
{
    // The tree shows the Inbox highlighted, so the keys move on from where the list is.
    const protocol::ListTarget inbox{protocol::ListTarget::Kind::Folder, "inbox"};
    if (QTreeWidgetItem* node = nodeOf(inbox)) {
        if (node->parent() != nullptr)
            node->parent()->setExpanded(true);
        // Selecting the node with signals on could start its command as well, and OpenList below
        // would then ask for the same listing a second time.
        selectNodeQuietly(node);
    }
    OpenList(inbox);
}

void TfmMain::ClearConversation()
{
    messages_->clear();
    // With both ids at zero, rows and body lines still arriving for the conversation just left
    // match nothing in onMessageRows and onBodyLines and are dropped.
    convOp_ = 0;
    bodyLines_.clear();
    bodyOp_ = 0;
    // The test lets this run while cards_ is still unset.
    if (cards_ != nullptr)
        cards_->clear();
}

void TfmMain::ToggleTimer()
{
    // The caption is chosen from the value before the flip: if the timer was wanted, the button
    // now offers "Start timer", and the lines below turn the timer off. Moving the flip above this
    // line would invert the caption.
    Button1->setText(timerWanted_ ? QStringLiteral("Start timer") : QStringLiteral("Stop timer"));
    timerWanted_ = !timerWanted_;
    if (timerWanted_)
        Timer1->start();
    else
        Timer1->stop();
}

TfmSendMsg* TfmMain::NewMail()
{
    auto* window = new TfmSendMsg(*bridge_, this);
    ShowCentred(window);
    return window;
}

TfmSendMsg* TfmMain::Reply()
{
    if (!focusedThread_)
        return nullptr;
    // The thread is looked up by its id, not by a remembered row, because a refresh can move it.
    // If it has left the list there is nothing to answer and no window opens.
    const protocol::ThreadRow* thread = threads_->rowAt(threads_->rowOf(*focusedThread_));
    if (thread == nullptr)
        return nullptr;
    ReplyTarget target;
    target.to = DecodeEntities(QString::fromStdString(thread->ReplyTo));
    target.subject = DecodeEntities(QString::fromStdString(thread->Subject));
    target.threadId = thread->ThreadId;
    // The message answered: the one focused in the conversation list, else the newest loaded.
    if (currentThreadId_ == thread->ThreadId && messages_->rowCount() > 0) {
        const QModelIndex current = ListConv->currentIndex();
        // Without a current row the last one is taken: with five messages loaded that is row 4.
        const protocol::MessageRow* message =
            messages_->rowAt(current.isValid() ? current.row() : messages_->rowCount() - 1);
        if (message != nullptr)
            target.messageId = message->MessageId;
        // The quote depends on a card for that message. Without one the reply still carries its
        // thread and message ids, only no quoted text.
        if (const protocol::MessageCard* card = cards_->card(target.messageId))
            target.quote = QuotedReply(*card);
    }
    auto* window = new TfmSendMsg(*bridge_, this);
    window->PrepareReply(target);
    ShowCentred(window);
    return window;
}

TfmAccount* TfmMain::Account()
{
    // A path given through setAccountSettings wins. Only an empty one asks core::SettingsPath,
    // whose failure is shown to the user and ends the command with a null result.
    std::filesystem::path file = settingsFile_;
    if (file.empty()) {
        try {
            file = core::SettingsPath();
        } catch (const core::SettingsError& e) {
            MessageBox::warning(this, QString::fromStdString(e.what()));
            return nullptr;
        }
    }
    // One new window per command; it lives, hidden when closed, as long as this window.
    auto* window = new TfmAccount(std::move(file), passwordStores_, this);
    connect(window, &TfmAccount::hotKeyPressed, this, &TfmMain::HotKeyPressed);
    connect(window, &TfmAccount::saved, this, [this] { applyOptions(false); }); // new-mail checks at once
    ShowCentred(window);
    window->raise();
    window->activateWindow();
    return window;
}

// False has two causes: text that is no hot key, which leaves the status line alone, and a key
// that could not be added, which is reported there.
bool TfmMain::RegisterHotKey(const std::string& text)
{
    const auto hotKey = core::ParseHotKey(text);
    if (!hotKey)
        return false;
    if (hotKey_->Add(*hotKey))
        return true;
    setStatus(QString::fromStdString(core::FormatHotKey(*hotKey)) +
              QStringLiteral(" couldn't be assigned to a hotkey."));
    return false;
}

void TfmMain::HotKeyPressed()
{
    // Only a window that is visible, not minimized and active goes to the tray. One that is merely
    // behind others is brought forward by the same key.
    if (isVisible() && !isMinimized() && isActiveWindow())
        minimizeToTray();
    else
        restoreFromTray();
}

void TfmMain::setAccountSettings(std::filesystem::path settingsFile, PasswordStoreFactory stores)
{
    settingsFile_ = std::move(settingsFile);
    compose::UseSettingsFile(settingsFile_); // the compose windows' signature and choices
    passwordStores_ = std::move(stores);
    try {
        // Single-key commands need the stored value to be exactly "1". A missing entry counts as
        // "0", and a file that cannot be read turns them off through the catch below.
        setSingleKeys(core::IniFile(settingsFile_).ReadString(core::OptionsSection, "KeyboardShortcuts", "0") == "1");
    } catch (const std::exception&) {
        setSingleKeys(false);
    }
}

void TfmMain::threadFocusChanged(const QModelIndex& current)
{
    // The early return below also needs convOp_ to be non-zero: after ClearConversation has
    // dropped the conversation, focusing the same thread again must load it anew.
    const protocol::ThreadRow* row = threads_->rowAt(current.row());
    // The same thread, moved by a refresh: its open conversation stays.
    if (row != nullptr && focusedThread_ == row->ThreadId && currentThreadId_ == row->ThreadId && convOp_ != 0)
        return;
    // This has to come before the ids are set below, since it resets convOp_ and bodyOp_ to zero.
    ClearConversation();
    if (row == nullptr)
        return;
    focusedThread_ = row->ThreadId;
    currentThreadId_ = row->ThreadId;
    convOp_ = bridge_->engine().openConversation(row->ThreadId);
    // Until a message is focused, the body lines wanted are those of the conversation's own page,
    // so both ids are the same.
    bodyOp_ = convOp_;
    cards_->expect(convOp_);
}

void TfmMain::messageFocusChanged(const QModelIndex& current)
{
    // Emptied before the new request, so that lines of the message left do not end up in front of
    // those of the next one.
    bodyLines_.clear();
    bodyOp_ = 0;
    if (!current.isValid())
        return;
    const protocol::MessageRow* row = messages_->rowAt(current.row());
    if (row == nullptr)
        return;
    // Only bodyOp_ moves on. convOp_ stays, so the rest of the conversation's rows still reach the
    // list while this message loads.
    bodyOp_ = bridge_->engine().openMessage(currentThreadId_, row->MessageId);
    cards_->expectMessage(bodyOp_);
    cards_->showCard(row->MessageId);
}

void TfmMain::runFolderCommand(QTreeWidgetItem* node)
{
    if (node == nullptr)
        return;
    if (const auto target = targetOfNode(node))
        OpenList(*target);
    else
        clearForNode();
}

void TfmMain::clearForNode()
{
    // A node with nothing to list: the previous folder's threads do not stay under its highlight.
    showNoThreads();
    WebBrowser1->clearBody();
}

// When not connected, the node's target is stored and a sign-in started; onOperationFinished opens
// the target if that sign-in succeeds. A node without a target stores an empty one, so its sign-in
// connects and lists nothing.
void TfmMain::folderSelectionSettled()
{
    QTreeWidgetItem* node = Explorer->currentItem();
    if (connected_) {
        runFolderCommand(node);
        return;
    }
    if (node != nullptr && !targetOfNode(node))
        clearForNode();
    // Sign in first; the node's command runs once that has connected.
    settledTarget_ = targetOfNode(node);
    folderSignInOp_ = bridge_->engine().signIn();
}

void TfmMain::threadAction(protocol::ThreadAction action, const std::string& label)
{
    commands_->run(action, label);
}

void TfmMain::onMessageRows(engine::OperationId id, std::vector<protocol::MessageRow>& rows)
{
    // The rows are moved out of the caller's vector when the id matches, so whoever handles the
    // same report afterwards must not count on them.
    if (id == convOp_)
        messages_->appendRows(std::move(rows));
}

void TfmMain::onBodyLines(engine::OperationId id, const std::vector<std::string>& lines)
{
    if (id == bodyOp_)
        bodyLines_.insert(bodyLines_.end(), lines.begin(), lines.end());
}

void TfmMain::onStatusText(engine::OperationId id, const QString& text)
{
    // Id 0 must pass even when quietConversation_ is 0 too; without the first test such texts
    // would be swallowed.
    if (id != 0 && id == quietConversation_)
        return;
    setStatus(text);
}

void TfmMain::onOperationFinished(engine::OperationId id, engine::OperationKind kind, const engine::Outcome& outcome)
{
    using Kind = engine::Outcome::Kind;
    // Handled ahead of the switch because an operation of whatever kind can report the end of the
    // session. The switch still runs afterwards for the operation's own clean-up.
    if (outcome.kind == Kind::SignedOut) {
        connected_ = false;
        setConnectedLook(false);
        // The held-back texts were that page's progress, never the session's end.
        if (id == quietConversation_)
            setStatus(QString::fromStdString(outcome.message));
    }
    switch (kind) {
    case engine::OperationKind::SignIn:
        if (outcome.ok()) {
            connected_ = true;
            setConnectedLook(true);
        } else if (outcome.kind != Kind::Cancelled) {
            setStatus(QString::fromStdString(outcome.message));
        }
        if (id == connectOp_ && outcome.ok())
            RefreshInbox();
        if (id == folderSignInOp_ && outcome.ok() && settledTarget_)
            OpenList(*settledTarget_);
        break;
    case engine::OperationKind::List:
        listFinished(id, outcome);
        break;
    case engine::OperationKind::OpenConversation:
    case engine::OperationKind::OpenMessage:
        // After a message has been focused, bodyOp_ is no longer the conversation's id, so a late
        // failure of the conversation leaves the message's body and the status line alone.
        if (id == bodyOp_) {
            if (outcome.ok() && cards_->cards().empty())
                WebBrowser1->showBody(bodyLines_); // a page without cards: its body lines as they are
            else if (!outcome.ok() && outcome.kind != Kind::Cancelled) {
                // A message of the same conversation keeps what the body showed; another thread's
                // text would stand for the row chosen.
                if (kind == engine::OperationKind::OpenConversation)
                    WebBrowser1->clearBody();
                // For SignedOut no failure text is set here, so it does not replace the message
                // about the session's end.
                if (outcome.kind != Kind::SignedOut)
                    setStatus(FailureText(outcome));
            }
        }
        // Tested apart from bodyOp_, as focusing a message while the conversation loads changes
        // only that id. The row is looked up afresh and may have left the list by now.
        if (id == convOp_ && outcome.ok() && kind == engine::OperationKind::OpenConversation)
            if (const protocol::ThreadRow* row = threads_->rowAt(threads_->rowOf(currentThreadId_)))
                conversationLoaded(*row);
        break;
    case engine::OperationKind::ThreadAction:
        break; // the thread commands take these
    case engine::OperationKind::Send:
    case engine::OperationKind::Disconnect:
        break;
    case engine::OperationKind::InvitePage:
    case engine::OperationKind::InvitePoll:
    case engine::OperationKind::HistoryPage:
    case engine::OperationKind::Download:
    case engine::OperationKind::Original:
    case engine::OperationKind::Contacts:
    case engine::OperationKind::ContactEdit:
        break; // the windows that asked take these
    }
}

} // namespace tarnbox::ui
