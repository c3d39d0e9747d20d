// TfmMain's commands and what it does with the engine's reports.
#include "tbMain.h"

#include "BodyView.h"
#include "HtmlEntities.h"
#include "MessageListModel.h"
#include "ThreadListModel.h"
#include "core/Paths.h"
#include "ui/account/GlobalHotKey.h"
#include "ui/common/MessageBox.h"
#include "ui/compose/tbSendMsg.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>

namespace tarnbox::ui {

namespace {

constexpr int kTagRole = Qt::UserRole + 1;

} // namespace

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
    if (blankBody)
        WebBrowser1->clearBody();
    bridge_->engine().disconnect();
    connected_ = false;
    setConnectedLook(false);
}

void TfmMain::RefreshInbox()
{
    OpenSearch("inbox");
}

void TfmMain::ClearConversation()
{
    messages_->clear();
    convOp_ = 0;
    bodyLines_.clear();
    bodyOp_ = 0;
}

void TfmMain::ToggleTimer()
{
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
    window->show();
    return window;
}

TfmSendMsg* TfmMain::Reply()
{
    if (!focusedThread_)
        return nullptr;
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
        const protocol::MessageRow* message =
            messages_->rowAt(current.isValid() ? current.row() : messages_->rowCount() - 1);
        if (message != nullptr)
            target.messageId = message->MessageId;
    }
    auto* window = new TfmSendMsg(*bridge_, this);
    window->PrepareReply(target);
    window->show();
    return window;
}

TfmAccount* TfmMain::Account()
{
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
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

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
    if (isVisible() && !isMinimized() && isActiveWindow())
        minimizeToTray();
    else
        restoreFromTray();
}

void TfmMain::setAccountSettings(std::filesystem::path settingsFile, PasswordStoreFactory stores)
{
    settingsFile_ = std::move(settingsFile);
    passwordStores_ = std::move(stores);
}

void TfmMain::threadFocusChanged(const QModelIndex& current)
{
    const protocol::ThreadRow* row = threads_->rowAt(current.row());
    // The same thread, moved by a refresh: its open conversation stays.
    if (row != nullptr && focusedThread_ == row->ThreadId && currentThreadId_ == row->ThreadId && convOp_ != 0)
        return;
    ClearConversation();
    if (row == nullptr)
        return;
    focusedThread_ = row->ThreadId;
    currentThreadId_ = row->ThreadId;
    convOp_ = bridge_->engine().openConversation(row->ThreadId);
    bodyOp_ = convOp_;
}

void TfmMain::messageFocusChanged(const QModelIndex& current)
{
    bodyLines_.clear();
    bodyOp_ = 0;
    if (!current.isValid())
        return;
    const protocol::MessageRow* row = messages_->rowAt(current.row());
    if (row == nullptr)
        return;
    bodyOp_ = bridge_->engine().openMessage(currentThreadId_, row->MessageId);
}

void TfmMain::runFolderCommand(QTreeWidgetItem* node)
{
    if (node == nullptr)
        return;
    if (const auto folder = FolderOfTag(node->data(0, kTagRole).toInt()))
        OpenSearch(*folder);
    else
        clearForNode();
}

void TfmMain::clearForNode()
{
    // A node with nothing to list: the previous folder's threads do not stay under its highlight.
    showNoThreads();
    WebBrowser1->clearBody();
}

void TfmMain::folderSelectionSettled()
{
    QTreeWidgetItem* node = Explorer->currentItem();
    if (connected_) {
        runFolderCommand(node);
        return;
    }
    if (node != nullptr && !FolderOfTag(node->data(0, kTagRole).toInt()))
        clearForNode();
    // Sign in first; the node's command runs once that has connected.
    settledFolderTag_ = node ? std::optional<int>(node->data(0, kTagRole).toInt()) : std::nullopt;
    folderSignInOp_ = bridge_->engine().signIn();
}

void TfmMain::threadAction(ThreadChange change)
{
    if (!focusedThread_)
        return;
    static constexpr protocol::ThreadAction kActions[] = {
        protocol::ThreadAction::Trash, protocol::ThreadAction::MarkRead, protocol::ThreadAction::MarkUnread,
        protocol::ThreadAction::Star};
    const auto id = bridge_->engine().threadAction(kActions[static_cast<int>(change)], *focusedThread_);
    // The command keeps its own row: the one focused now, in the list as it is now.
    pendingActions_[id] = PendingAction{change, *focusedThread_, listGeneration_};
}

void TfmMain::onMessageRows(engine::OperationId id, std::vector<protocol::MessageRow>& rows)
{
    if (id == convOp_)
        messages_->appendRows(std::move(rows));
}

void TfmMain::onBodyLines(engine::OperationId id, const std::vector<std::string>& lines)
{
    if (id == bodyOp_)
        bodyLines_.insert(bodyLines_.end(), lines.begin(), lines.end());
}

void TfmMain::onStatusText(engine::OperationId, const QString& text)
{
    setStatus(text);
}

void TfmMain::onOperationFinished(engine::OperationId id, engine::OperationKind kind, const engine::Outcome& outcome)
{
    using Kind = engine::Outcome::Kind;
    if (outcome.kind == Kind::SignedOut) {
        connected_ = false;
        setConnectedLook(false);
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
        if (id == folderSignInOp_ && outcome.ok() && settledFolderTag_) {
            if (const auto folder = FolderOfTag(*settledFolderTag_))
                OpenSearch(*folder);
        }
        break;
    case engine::OperationKind::List:
        listFinished(id, outcome);
        break;
    case engine::OperationKind::OpenConversation:
    case engine::OperationKind::OpenMessage:
        if (id == bodyOp_) {
            if (outcome.ok())
                WebBrowser1->showBody(bodyLines_);
            else if (outcome.kind != Kind::Cancelled && outcome.kind != Kind::SignedOut)
                setStatus(FailureText(outcome)); // the body keeps what it showed
        }
        break;
    case engine::OperationKind::ThreadAction: {
        const auto it = pendingActions_.find(id);
        if (it == pendingActions_.end())
            break;
        const PendingAction action = it->second;
        pendingActions_.erase(it);
        ListMsg->setFocus();
        if (!outcome.ok()) {
            if (outcome.kind != Kind::SignedOut)
                setStatus(FailureText(outcome));
            break;
        }
        const int row = threads_->rowOf(action.threadId);
        if (action.generation != listGeneration_ || row < 0)
            break; // the row went away while the request ran
        switch (action.change) {
        case ThreadChange::Trash:
            removeThreadRow(row);
            break;
        case ThreadChange::Read:
            threads_->setUnread(row, false);
            break;
        case ThreadChange::Unread:
            threads_->setUnread(row, true);
            break;
        case ThreadChange::Star:
            threads_->setStarred(row, true);
            break;
        }
        break;
    }
    case engine::OperationKind::Send:
    case engine::OperationKind::Disconnect:
        break;
    case engine::OperationKind::InvitePage:
    case engine::OperationKind::InvitePoll:
    case engine::OperationKind::HistoryPage:
        break; // the windows that asked take these
    }
}

} // namespace tarnbox::ui
