// TfmMain's actions beyond the first four: cards, attachments, every thread action on the selected
// threads, reply all, forward, the Message menu and the keyboard.
#include "tbMain.h"

#include "BodyView.h"
#include "ConversationCards.h"
#include "HtmlEntities.h"
#include "MessageFiles.h"
#include "MessageListModel.h"
#include "ReplyText.h"
#include "ThreadCommands.h"
#include "ThreadListModel.h"
#include "core/Options.h"
#include "core/Paths.h"
#include "core/Settings.h"
#include "ui/common/MessageBox.h"
#include "ui/compose/AddressBook.h"
#include "ui/compose/tbSendMsg.h"

#include <QAction>
#include <QEvent>
#include <QInputDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTreeView>

#include <algorithm>
#include <iterator>

namespace tarnbox::ui {

namespace {

using protocol::ThreadAction;

// Kept in the options section of the settings file. "1" turns the single keys on; any other value,
// or none, leaves them off.
constexpr std::string_view kKeyboardShortcuts = "KeyboardShortcuts";

// One single-letter shortcut and its help text. The key string serves three times: as the shortcut
// itself, in the action's object name ("Key_J") and, in lower case, in the help text. What the key
// does is not here but in the list built in buildActionMenus, matched by position.
struct SingleKey
{
    const char* key;
    const char* what;
};
// The 2004 web interface's keys.
constexpr SingleKey kSingleKeys[] = {
    {"J", "next thread"}, {"K", "previous thread"},
    {"O", "open"},        {"U", "back to the thread list"},
    {"Y", "archive"},     {"E", "archive"},
    {"S", "star"},        {"!", "spam"},
    {"#", "trash"},       {"R", "reply"},
    {"A", "reply all"},   {"F", "forward"},
    {"C", "new mail"},    {"X", "select the thread"},
};

// Enter in the thread list opens the focused thread.
class EnterOpens : public QObject
{
public:
    EnterOpens(QObject* parent, std::function<void()> open) : QObject(parent), open_(std::move(open)) {}

protected:
    // Returning true keeps the key from the list, so the view's own handling of Enter does not run
    // as well. Enter with Ctrl, Shift or Alt, and every other event, passes on untouched.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && key->modifiers() == Qt::NoModifier) {
                open_();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> open_;
};

} // namespace

// Needs the main menu, PopupMenu1, the thread list and its model to exist already. The order
// inside matters too: the helpers are made before signals are connected to them, and the stored
// setting is applied last, when keyboardItem_ and the single-key actions are there to receive it.
void TfmMain::buildActionMenus()
{
    auto status = [this](const QString& text) { setStatus(text); };
    cards_ = new ConversationCards(WebBrowser1, this);
    files_ = new MessageFiles(*bridge_, this, statusBar(), status);
    commands_ = new ThreadCommands(*bridge_, threads_, ListMsg, this, status);
    connect(bridge_, &EngineBridge::messageCards, cards_, &ConversationCards::addCards);
    connect(cards_, &ConversationCards::saveRequested, files_, &MessageFiles::save);
    connect(cards_, &ConversationCards::openRequested, files_, &MessageFiles::open);
    connect(cards_, &ConversationCards::originalRequested, files_,
            [this](const std::string& id) { files_->showOriginal(id); });
    // The card gives only a message id, so the edit names the message and not an address. The
    // address book is shared, so its editFinished signal can also report edits asked for
    // elsewhere; the operation id tells them apart.
    connect(cards_, &ConversationCards::addSenderRequested, this, [this](const std::string& messageId) {
        protocol::ContactEdit edit;
        edit.kind = protocol::ContactEdit::Kind::AddSender;
        edit.messageId = messageId;
        AddressBook& book = AddressBook::of(*bridge_);
        const engine::OperationId op = book.edit(std::move(edit));
        setStatus(QStringLiteral("Adding the sender to your contacts\u2026"));
        // The id to compare with is known only once edit has returned, so the connection is made
        // after it and counts on the answer coming later. The window as parent frees the object if
        // no answer ever comes.
        auto* once = new QObject(this); // the answer of this one edit, then the connection goes
        connect(&book, &AddressBook::editFinished, once, [this, op, once](engine::OperationId id, const auto& outcome) {
            if (id != op)
                return;
            setStatus(QString::fromStdString(outcome.message));
            // The lambda is still running on behalf of this object, so it is deleted from the
            // event loop and not here. Its connection ends with it.
            once->deleteLater();
        });
    });
    // The lines gathered for the body shown before are dropped before the new request starts.
    // bodyOp_ and the cards are given the same operation id, so both follow this request and no
    // longer an earlier one.
    connect(cards_, &ConversationCards::expandRequested, this, [this](const std::string& messageId) {
        bodyLines_.clear();
        bodyOp_ = bridge_->engine().openMessage(currentThreadId_, messageId);
        cards_->expectMessage(bodyOp_);
    });
    connect(commands_, &ThreadCommands::rowRemoved, this, &TfmMain::removeThreadRow);
    connect(bridge_, &EngineBridge::conversationLabels, commands_,
            [this](engine::OperationId, const std::string& threadId, const std::vector<std::string>& labels) {
                commands_->setLabels(threadId, labels);
            });
    // Each answer replaces the whole list, so a label gone from the account goes from the menu
    // too. fillLabelMenu reads the names the next time it opens.
    connect(bridge_, &EngineBridge::labels, this,
            [this](engine::OperationId, const std::vector<protocol::LabelCount>& labels) {
                accountLabels_.clear();
                for (const auto& label : labels)
                    accountLabels_.push_back(label.name);
            });

    // Makes one menu item. The slot may be a member function of the window or a lambda, and an
    // empty key sequence means no shortcut. The action is returned for the caller that must keep
    // it, as with deleteForever_.
    auto add = [this](QMenu* menu, const char* name, const QString& caption, const QKeySequence& key, auto slot) {
        QAction* action = menu->addAction(caption);
        action->setObjectName(QLatin1String(name));
        if (!key.isEmpty())
            action->setShortcut(key);
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    // The returned function holds its own copy of the action, so it can run long after this method
    // has ended.
    auto act = [this](ThreadAction action) { return [this, action] { threadAction(action); }; };

    // The lists' menu keeps its own items first; these follow them.
    PopupMenu1->addSeparator();
    // These items are given no keys, since the Message menu has them for the same commands. Qt
    // treats one key on two enabled actions as ambiguous and triggers neither.
    add(PopupMenu1, "ReplyAll1", QStringLiteral("Reply all"), {}, &TfmMain::ReplyAll);
    add(PopupMenu1, "Archive1", QStringLiteral("Archive"), {}, act(ThreadAction::Archive));
    add(PopupMenu1, "MoveToInbox1", QStringLiteral("Move to Inbox"), {}, act(ThreadAction::MoveToInbox));
    add(PopupMenu1, "Spam1", QStringLiteral("Mark as spam"), {}, act(ThreadAction::Spam));
    add(PopupMenu1, "NotSpam1", QStringLiteral("Not spam"), {}, act(ThreadAction::NotSpam));
    connect(PopupMenu1, &QMenu::aboutToShow, this, &TfmMain::updateActionItems);

    // The same commands in the main menu, with the standard keys.
    QMenu* message = new QMenu(QStringLiteral("Message (&M)"), this);
    message->menuAction()->setObjectName(QStringLiteral("Message1"));
    menuBar()->insertMenu(menuBar()->actions().last(), message); // before Help
    add(message, "MsgReply", QStringLiteral("Reply"), QKeySequence(Qt::CTRL | Qt::Key_R), &TfmMain::Reply);
    add(message, "MsgReplyAll", QStringLiteral("Reply all"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R),
        &TfmMain::ReplyAll);
    add(message, "MsgForward", QStringLiteral("Forward"), QKeySequence(Qt::CTRL | Qt::Key_L), &TfmMain::Forward);
    add(message, "MsgOriginal", QStringLiteral("Show original"), QKeySequence(Qt::CTRL | Qt::Key_U),
        &TfmMain::ShowOriginal);
    message->addSeparator();
    add(message, "MsgArchive", QStringLiteral("Archive"), {}, act(ThreadAction::Archive));
    add(message, "MsgInbox", QStringLiteral("Move to Inbox"), {}, act(ThreadAction::MoveToInbox));
    add(message, "MsgStar", QStringLiteral("Star"), {}, act(ThreadAction::Star));
    add(message, "MsgUnstar", QStringLiteral("Remove star"), {}, act(ThreadAction::Unstar));
    add(message, "MsgRead", QStringLiteral("Mark as read"), {}, act(ThreadAction::MarkRead));
    add(message, "MsgUnread", QStringLiteral("Mark as unread"), {}, act(ThreadAction::MarkUnread));
    add(message, "MsgSpam", QStringLiteral("Mark as spam"), {}, act(ThreadAction::Spam));
    add(message, "MsgNotSpam", QStringLiteral("Not spam"), {}, act(ThreadAction::NotSpam));
    add(message, "MsgTrash", QStringLiteral("Trash"), QKeySequence(Qt::Key_Delete), act(ThreadAction::Trash));
    // Kept in a member because updateActionItems enables or disables it by folder each time the
    // menu opens.
    deleteForever_ = add(message, "MsgDelete", QStringLiteral("Delete forever"), {}, act(ThreadAction::DeleteForever));
    QMenu* labels = message->addMenu(QStringLiteral("Labels"));
    labels->setObjectName(QStringLiteral("MsgLabelMenu"));
    labels->menuAction()->setObjectName(QStringLiteral("MsgLabels"));
    // Filled at each opening, since the labels and the ticks depend on the focused thread at that
    // moment.
    connect(labels, &QMenu::aboutToShow, this, [this, labels] { fillLabelMenu(labels); });
    add(message, "MsgNewLabel", QStringLiteral("New label\u2026"), {}, &TfmMain::newLabel);
    connect(message, &QMenu::aboutToShow, this, &TfmMain::updateActionItems);

    // Setting -> Keyboard Shortcuts (off by default), and Help -> Keyboard Shortcuts.
    QMenu* setting = nullptr;
    // The menu is found by object name, not by caption or position. It must be in the menu bar by
    // now, as its pointer is used straight after the loop.
    for (QAction* top : menuBar()->actions())
        if (top->objectName() == QLatin1String("Setting1"))
            setting = top->menu();
    keyboardItem_ = setting->addAction(QStringLiteral("Keyboard Shortcuts"));
    keyboardItem_->setObjectName(QStringLiteral("KeyboardShortcuts1"));
    keyboardItem_->setCheckable(true);
    // toggled also fires when setSingleKeys ticks the item from code. By then singleKeys_ has the
    // new value, so the handler returns at once: a stored "1" read at start ticks the item without
    // being written back. Only a change by the user goes further.
    connect(keyboardItem_, &QAction::toggled, this, [this](bool on) {
        if (on == singleKeys_)
            return;
        setSingleKeys(on);
        // The keys have already switched when the file is written. If writing fails, the choice
        // holds for this run and the status line shows the error.
        try {
            const auto file = settingsFile_.empty() ? core::SettingsPath() : settingsFile_;
            core::IniFile(file).WriteString(core::OptionsSection, kKeyboardShortcuts, on ? "1" : "0");
        } catch (const std::exception& e) {
            setStatus(QString::fromStdString(e.what()));
        }
    });
    QMenu* help = menuBar()->actions().last()->menu();
    add(help, "ShortcutHelp1", QStringLiteral("Keyboard Shortcuts"), {}, &TfmMain::showShortcutHelp);

    // Matched with kSingleKeys by position: entry 6 there is "S", and entry 6 here is the star. A
    // key added, removed or moved in one list needs the same change in the other, or later keys
    // run the wrong command and the loop below may read past the end.
    const std::vector<std::function<void()>> singles = {
        [this] { moveFocus(1); },
        [this] { moveFocus(-1); },
        [this] {
            // Called directly because the row is already current: making it current again would
            // signal no change and open nothing.
            if (ListMsg->currentIndex().isValid())
                threadFocusChanged(ListMsg->currentIndex());
            WebBrowser1->setFocus();
        },
        [this] { ListMsg->setFocus(); },
        act(ThreadAction::Archive),
        act(ThreadAction::Archive),
        [this] {
            // No menu opens on this path, so the item is brought up to date here, as aboutToShow
            // would do, before it is triggered.
            updateActionItems();
            Star1->trigger();
        },
        act(ThreadAction::Spam),
        act(ThreadAction::Trash),
        [this] { Reply(); },
        [this] { ReplyAll(); },
        [this] { Forward(); },
        [this] {
            if (connected_)
                NewMail();
        },
        [this] {
            // Toggles the current row's selection and leaves the other selected rows and the
            // current row as they are, so several threads can be gathered with J, K and X only
            // where the move keeps them; otherwise with the mouse.
            const QModelIndex current = ListMsg->currentIndex();
            if (current.isValid())
                ListMsg->selectionModel()->select(current, QItemSelectionModel::Toggle | QItemSelectionModel::Rows);
        },
    };
    for (std::size_t i = 0; i < std::size(kSingleKeys); ++i) {
        auto* action = new QAction(this);
        action->setObjectName(QStringLiteral("Key_") + QLatin1String(kSingleKeys[i].key));
        action->setShortcut(QKeySequence(QLatin1String(kSingleKeys[i].key)));
        // Disabled until setSingleKeys turns them on. A disabled action does not take its key, so
        // letters reach the focused widget as usual.
        action->setEnabled(false);
        connect(action, &QAction::triggered, this, singles[i]);
        // The actions are in no menu. Qt needs an action to be on a widget for its shortcut to
        // work, so they are added to the window itself.
        addAction(action);
        singleKeyActions_.push_back(action);
    }
    ListMsg->installEventFilter(new EnterOpens(this, [this] {
        if (ListMsg->currentIndex().isValid())
            threadFocusChanged(ListMsg->currentIndex());
    }));
    // Must follow the loop above, since setSingleKeys enables only the actions already in the
    // list. Settings that cannot be read count as off.
    try {
        setSingleKeys(core::IniFile(core::SettingsPath()).ReadString(core::OptionsSection, kKeyboardShortcuts, "0") ==
                      "1");
    } catch (const std::exception&) {
        setSingleKeys(false);
    }
}

// singleKeys_ is set before the item is ticked. The tick emits toggled, whose handler compares
// with singleKeys_ and would otherwise call back here and write the file.
void TfmMain::setSingleKeys(bool on)
{
    singleKeys_ = on;
    for (QAction* action : singleKeyActions_)
        action->setEnabled(on);
    if (keyboardItem_ && keyboardItem_->isChecked() != on)
        keyboardItem_->setChecked(on);
}

void TfmMain::showShortcutHelp()
{
    QString text =
        QStringLiteral("Always:\nDelete\ttrash the selected threads\nCtrl+R\treply\nCtrl+Shift+R\treply all\n"
                       "Ctrl+L\tforward\nCtrl+U\tshow original\nEnter\topen the focused thread\n"
                       "Ctrl+A\tselect every thread\nCtrl+K or /\tsearch\nCtrl+Enter\tsend (compose window)\n\n"
                       "With Setting \u2192 Keyboard Shortcuts (%1):\n")
            .arg(singleKeys_ ? QStringLiteral("on") : QStringLiteral("off"));
    // Read from the table that makes the actions, so the help follows a changed key by itself.
    // Letters are shown in lower case, as they are typed without Shift.
    for (const SingleKey& key : kSingleKeys)
        text +=
            QString::fromLatin1(key.key).toLower() + QLatin1Char('\t') + QLatin1String(key.what) + QLatin1Char('\n');
    MessageBox::information(this, text);
}

// The row is held within the list: with 50 rows, a step down from row 49 gives 50, cut back to 49.
// With no current row, a step either way goes to row 0. The row reached becomes the only one
// selected.
void TfmMain::moveFocus(int delta)
{
    const int rows = threads_->rowCount();
    if (rows == 0)
        return;
    const QModelIndex current = ListMsg->currentIndex();
    const int row = current.isValid() ? std::clamp(current.row() + delta, 0, rows - 1) : 0;
    ListMsg->selectionModel()->setCurrentIndex(threads_->index(row, 0),
                                               QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// Run before either menu shows and before the S key acts. With no focused thread, or no row for it
// in the list, the star item reads "Star".
void TfmMain::updateActionItems()
{
    const protocol::ThreadRow* row = focusedThread_ ? threads_->rowAt(threads_->rowOf(*focusedThread_)) : nullptr;
    Star1->setText(row != nullptr && row->Starred ? QStringLiteral("Remove star") : QStringLiteral("Star"));
    const std::string& folder = commands_->folder();
    // Anywhere else the command refuses: the items say so before they are chosen.
    for (QAction* item : {Delforever1, deleteForever_})
        item->setEnabled(folder == "trash" || folder == "spam");
}

void TfmMain::fillLabelMenu(QMenu* menu)
{
    // The account's labels, then any made here since or found on the thread; ticked: the focused
    // thread's (unticked while its conversation has not told them).
    const std::vector<std::string>* own = focusedThread_ ? commands_->labelsOf(*focusedThread_) : nullptr;
    // Each name is listed once, in the order first met. With Work from the account, Home made
    // here, and Work and Trip on the thread, the menu shows Work, Home, Trip.
    std::vector<std::string> names = accountLabels_;
    const std::vector<std::string>* more[] = {&knownLabels_, own};
    for (const std::vector<std::string>* extra : more)
        if (extra != nullptr)
            for (const std::string& label : *extra)
                if (std::find(names.begin(), names.end(), label) == names.end())
                    names.push_back(label);
    menu->clear();
    for (const std::string& label : names) {
        QAction* item = menu->addAction(QString::fromStdString(label));
        // Captured now because Qt flips the tick before it emits triggered, so asking the item
        // then would give the new state. A label that was ticked is removed, one that was not is
        // added.
        const bool has = own != nullptr && std::find(own->begin(), own->end(), label) != own->end();
        item->setCheckable(true);
        item->setChecked(has);
        connect(item, &QAction::triggered, this,
                [this, label, has] { threadAction(has ? ThreadAction::RemoveLabel : ThreadAction::AddLabel, label); });
    }
    if (!names.empty())
        menu->addSeparator();
    QAction* made = menu->addAction(QStringLiteral("New label\u2026"));
    made->setObjectName(QStringLiteral("NewLabel1"));
    connect(made, &QAction::triggered, this, &TfmMain::newLabel);
}

void TfmMain::newLabel()
{
    bool ok = false;
    const QString name = QInputDialog::getText(this, QStringLiteral("New label"), QStringLiteral("Label name:"),
                                               QLineEdit::Normal, {}, &ok);
    if (!ok)
        return;
    const std::string label = name.trimmed().toStdString();
    // The command runs first, so a name already known is still put on the threads. The name is
    // remembered only if the command accepted it, and then fillLabelMenu offers it before the
    // account's own list has it.
    if (commands_->run(ThreadAction::AddLabel, label) &&
        std::find(knownLabels_.begin(), knownLabels_.end(), label) == knownLabels_.end())
        knownLabels_.push_back(label);
}

// The message that a reply, forward or "show original" is about, or null. Null covers the time
// when the focused thread is not the one whose conversation is loaded, so a reply cannot go to the
// thread shown before. The message chosen in the conversation list comes first; without one, or
// without a card for it, the last card is taken. The pointer leads into the cards' own list, so
// use it before they change.
const protocol::MessageCard* TfmMain::answeredCard() const
{
    const auto& cards = cards_->cards();
    if (cards.empty() || !focusedThread_ || currentThreadId_ != *focusedThread_)
        return nullptr;
    const QModelIndex current = ListConv->currentIndex();
    if (current.isValid())
        if (const protocol::MessageRow* row = messages_->rowAt(current.row()))
            if (const protocol::MessageCard* card = cards_->card(row->MessageId))
                return card;
    return &cards.back();
}

void TfmMain::ShowOriginal()
{
    if (const protocol::MessageCard* card = answeredCard())
        files_->showOriginal(card->messageId);
}

TfmSendMsg* TfmMain::ReplyAll()
{
    const protocol::MessageCard* card = answeredCard();
    return card != nullptr ? composeFrom(*card, true, false) : nullptr;
}

TfmSendMsg* TfmMain::Forward()
{
    const protocol::MessageCard* card = answeredCard();
    return card != nullptr ? composeFrom(*card, false, true) : nullptr;
}

// A forward leaves the recipients empty for the user to fill in. A plain reply goes to the
// reply-to address, or to the sender when there is none, with no copies.
TfmSendMsg* TfmMain::composeFrom(const protocol::MessageCard& card, bool all, bool forward)
{
    ReplyTarget target;
    target.threadId = currentThreadId_;
    target.messageId = card.messageId;
    target.subject = QString::fromStdString(card.subject);
    target.forward = forward;
    if (forward) {
        target.quote = ForwardedText(card);
    } else {
        QStringList me;
        for (const auto& c : cards_->cards())
            if (c.fromName == "me")
                me << QString::fromStdString(c.fromAddress);
        try {
            const std::string user = core::IniFile(settingsFile_.empty() ? core::SettingsPath() : settingsFile_)
                                         .ReadString("Login", "Username", "");
            const std::string host = bridge_->engine().service().mailHost;
            const QString name = QString::fromStdString(user);
            me << (name.contains(QLatin1Char('@'))
                       ? name
                       : name + QLatin1Char('@') + QString::fromStdString(host.substr(0, host.find(':'))));
        } catch (const std::exception&) {
        }
        const Recipients recipients = all ? ReplyAllRecipients(card, me) : Recipients{};
        target.to =
            all ? recipients.to : QString::fromStdString(card.replyTo.empty() ? card.fromAddress : card.replyTo);
        target.cc = recipients.cc;
        target.quote = QuotedReply(card);
    }
    auto* window = new TfmSendMsg(*bridge_, this);
    window->PrepareReply(target);
    if (forward)
        window->CarryAttachments(card.messageId, card.attachments);
    window->show();
    return window;
}

// The row is looked up again by thread id, since its place in the list may have changed while the
// conversation loaded.
void TfmMain::conversationLoaded(const protocol::ThreadRow& row)
{
    // The service marked it read when it showed it.
    if (row.Unread)
        threads_->setUnread(threads_->rowOf(row.ThreadId), false);
}

} // namespace tarnbox::ui
