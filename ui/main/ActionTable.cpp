/*
 * Builds the main window's menus and single-key shortcuts from one static table, kItems, and keeps
 * what may be chosen in step with the program's state. The constructor walks the table once, makes
 * a QAction for each row, wires it to the row's function and records it by name. From then on
 * refresh() gathers a State from the session and the thread list and lets Enabled() turn each
 * row's condition into an enabled flag. It runs when the connection changes, when the single keys
 * are switched, and just before the message menu or the lists' menu opens. Those sources must
 * already be usable when the table is constructed, because the constructor ends by refreshing.
 */
#include "ActionTable.h"

#include "SessionController.h"
#include "ThreadCommands.h"
#include "ThreadListController.h"
#include "WindowSettings.h"
#include "tbMain.h"
#include "ui/common/Icons.h"
#include "ui/common/MessageBox.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QMenu>
#include <QMenuBar>

namespace tarnbox::ui {

namespace {

using protocol::ThreadAction;

// Where a row's action goes. Every value but Keys has a menu in the constructor's map; Keys rows
// hang on the window itself and show in no menu.
enum class Place { File, Setting, Message, Help, Lists, Tray, LabelNode, Keys };
// Composing: connected, or with mail kept here (a send then waits in the Outbox).
enum class When { Always, Never, Connected, Disconnected, Composing, TrashOrSpam, SingleKeys, UndoOffered };
// A LabelMenu row opens a submenu that is filled from outside through labelMenuAboutToShow. A
// Toggle row is checkable, and its work hangs on the toggled signal, not on run.
enum class Kind { Command, Separator, LabelMenu, Toggle };

// One row of the table. The rows are filled by position, so a new field belongs at the end with a
// default, or every row has to change.
struct Item
{
    Place place;
    // Object name of the action and its key in actions_. It must be unique, since a second row of
    // the same name would replace the first there and refresh() would no longer reach the first.
    // Only separators leave it empty.
    const char* name;
    const char* caption; // a key's: what it does, for the help text
    const char* key;     // portable text ("Ctrl+C")
    std::optional<MenuImage> image;
    When when;
    // A plain function pointer, so the lambdas in the table cannot capture and get all they need
    // from the window. Null where the row is never enabled, is a separator, opens a submenu, or is
    // connected by name in the constructor.
    void (*run)(TfmMain&);
    Kind kind = Kind::Command;
};

// Makes a separate function for each ThreadAction, so that a row can name it directly as its run
// pointer.
template <ThreadAction A> void Act(TfmMain& w)
{
    w.threadList().act(A);
}

// The focused row alone decides the direction: a starred one gives Unstar, an unstarred one or no
// focused row gives Star. refresh() words the item Star1 by the same test, so the two have to
// change together.
void ToggleStar(TfmMain& w)
{
    const protocol::ThreadRow* row = w.threadList().focusedRow();
    w.threadList().act(row != nullptr && row->Starred ? ThreadAction::Unstar : ThreadAction::Star);
}

// Short names that keep a table row on one or two lines; None fills the picture slot of a row
// without one.
constexpr auto None = std::nullopt;
using MI = MenuImage;
using W = When;
using P = Place;

// In the order each menu shows them.
const Item kItems[] = {
    {P::File, "Connect1", "Connect", "Ctrl+C", MI::Connect, W::Disconnected, [](TfmMain& w) { w.Connect(); }},
    {P::File, "Disconnect1", "Disconnect", "Ctrl+D", MI::Disconnect, W::Connected,
     [](TfmMain& w) { w.Disconnect(true); }},
    {P::File, "GetNewMessage1", "Get New Message", "Ctrl+G", MI::GetNewMessage, W::Connected,
     [](TfmMain& w) { w.GetNewMessage(); }},
    {P::File, "WorkOffline1", "Work Offline", nullptr, None, W::Always, nullptr, Kind::Toggle},
    {P::File, "N1", nullptr, nullptr, None, W::Always, nullptr, Kind::Separator},
    {P::File, "GetNewAccount1", "Get New Account", nullptr, None, W::Always, [](TfmMain& w) { w.GetNewAccount(); }},
    {P::File, "NewMail1", "New Mail ", "Ctrl+N", MI::NewMail, W::Composing, [](TfmMain& w) { w.NewMail(); }},
    {P::File, "UnsentMessages1", "Unsent Messages", nullptr, None, W::Always,
     [](TfmMain& w) { w.OpenUnsentMessages(); }},
    {P::File, "Exit1", "Exit (&X)", nullptr, MI::Exit, W::Always, [](TfmMain& w) { w.ExitProgram(); }},

    {P::Setting, "Account1", "Account", nullptr, None, W::Always, [](TfmMain& w) { w.Account(); }},
    {P::Setting, "Misc1", "&Options...", nullptr, None, W::Never, nullptr},
    {P::Setting, "KeyboardShortcuts1", "Keyboard Shortcuts", nullptr, None, W::Always, nullptr, Kind::Toggle},

    {P::Message, "MsgUndo", "Undo", "Ctrl+Z", None, W::UndoOffered, [](TfmMain& w) { w.threadList().undo(); }},
    {P::Message, "", nullptr, nullptr, None, W::Always, nullptr, Kind::Separator},
    {P::Message, "MsgReply", "Reply", "Ctrl+R", None, W::Always, [](TfmMain& w) { w.Reply(); }},
    {P::Message, "MsgReplyAll", "Reply all", "Ctrl+Shift+R", None, W::Always, [](TfmMain& w) { w.ReplyAll(); }},
    {P::Message, "MsgForward", "Forward", "Ctrl+L", None, W::Always, [](TfmMain& w) { w.Forward(); }},
    {P::Message, "MsgOriginal", "Show original", "Ctrl+U", None, W::Always, [](TfmMain& w) { w.ShowOriginal(); }},
    {P::Message, "", nullptr, nullptr, None, W::Always, nullptr, Kind::Separator},
    {P::Message, "MsgArchive", "Archive", nullptr, None, W::Always, Act<ThreadAction::Archive>},
    {P::Message, "MsgInbox", "Move to Inbox", nullptr, None, W::Always, Act<ThreadAction::MoveToInbox>},
    {P::Message, "MsgStar", "Star", nullptr, None, W::Always, Act<ThreadAction::Star>},
    {P::Message, "MsgUnstar", "Remove star", nullptr, None, W::Always, Act<ThreadAction::Unstar>},
    {P::Message, "MsgRead", "Mark as Read", nullptr, None, W::Always, Act<ThreadAction::MarkRead>},
    {P::Message, "MsgUnread", "Mark as Unread", nullptr, None, W::Always, Act<ThreadAction::MarkUnread>},
    {P::Message, "MsgSpam", "Mark as spam", nullptr, None, W::Always, Act<ThreadAction::Spam>},
    {P::Message, "MsgNotSpam", "Not spam", nullptr, None, W::Always, Act<ThreadAction::NotSpam>},
    {P::Message, "MsgTrash", "Trash", "Del", None, W::Always, Act<ThreadAction::Trash>},
    {P::Message, "MsgDelete", "Del Forever", nullptr, None, W::TrashOrSpam, Act<ThreadAction::DeleteForever>},
    {P::Message, "MsgLabels", "Labels", nullptr, None, W::Always, nullptr, Kind::LabelMenu},
    {P::Message, "MsgNewLabel", "New label\u2026", nullptr, None, W::Always,
     [](TfmMain& w) { w.threadList().newLabel(); }},
    {P::Message, "MsgEditLabels", "Labels\u2026", nullptr, None, W::Connected, [](TfmMain& w) { w.EditLabels(); }},

    {P::Help, "About1", "About (&A)", nullptr, MI::About, W::Always, [](TfmMain& w) { w.About(); }},
    {P::Help, "CheckforUpdate1", "Check for Update (&C)", nullptr, None, W::Always,
     [](TfmMain& w) { w.CheckforUpdate(); }},
    {P::Help, "ShortcutHelp1", "Keyboard Shortcuts", nullptr, None, W::Always, nullptr},

    {P::Lists, "Reply1", "Reply", nullptr, None, W::Always, [](TfmMain& w) { w.Reply(); }},
    {P::Lists, "Forward1", "Forward", nullptr, None, W::Always, [](TfmMain& w) { w.Forward(); }},
    {P::Lists, "Star1", "Star", nullptr, None, W::Always, ToggleStar}, // or "Remove star", as the row
    {P::Lists, "Label1", "Label", nullptr, None, W::Always, nullptr, Kind::LabelMenu},
    {P::Lists, "N3", nullptr, nullptr, None, W::Always, nullptr, Kind::Separator},
    {P::Lists, "MoreDetail1", "More Detail", nullptr, None, W::Always, [](TfmMain& w) { w.ShowOriginal(); }},
    {P::Lists, "N2", "Mark as Read", nullptr, None, W::Always, Act<ThreadAction::MarkRead>},
    {P::Lists, "MarkasUnread1", "Mark as Unread", nullptr, None, W::Always, Act<ThreadAction::MarkUnread>},
    {P::Lists, "trash1", "Trash", nullptr, None, W::Always, Act<ThreadAction::Trash>},
    {P::Lists, "Delforever1", "Del Forever", nullptr, None, W::TrashOrSpam, Act<ThreadAction::DeleteForever>},
    {P::Lists, "", nullptr, nullptr, None, W::Always, nullptr, Kind::Separator},
    {P::Lists, "ReplyAll1", "Reply all", nullptr, None, W::Always, [](TfmMain& w) { w.ReplyAll(); }},
    {P::Lists, "Archive1", "Archive", nullptr, None, W::Always, Act<ThreadAction::Archive>},
    {P::Lists, "MoveToInbox1", "Move to Inbox", nullptr, None, W::Always, Act<ThreadAction::MoveToInbox>},
    {P::Lists, "Spam1", "Mark as spam", nullptr, None, W::Always, Act<ThreadAction::Spam>},
    {P::Lists, "NotSpam1", "Not spam", nullptr, None, W::Always, Act<ThreadAction::NotSpam>},

    {P::Tray, "C1", "Connect", nullptr, MI::Connect, W::Disconnected, [](TfmMain& w) { w.Connect(); }},
    {P::Tray, "Disconnect2", "Disconnect", nullptr, MI::Disconnect, W::Connected,
     [](TfmMain& w) { w.Disconnect(false); }},
    {P::Tray, "Newmail2", "New mail", nullptr, MI::NewMail, W::Composing, [](TfmMain& w) { w.NewMail(); }},
    {P::Tray, "Startsharing1", "Start sharing", nullptr, None, W::Never, nullptr},
    {P::Tray, "ShowRestore1", "&Minimize", nullptr, None, W::Always, [](TfmMain& w) { w.ToggleShown(); }},
    {P::Tray, "Exit2", "Exit", nullptr, MI::Exit, W::Always, [](TfmMain& w) { w.ExitProgram(); }},

    {P::LabelNode, "TreeLabels1", "Labels\u2026", nullptr, None, W::Connected,
     [](TfmMain& w) { w.EditPointedLabel(); }},

    // The 2004 web interface's keys (Setting -> Keyboard Shortcuts, off by default).
    {P::Keys, "Key_J", "next thread", "J", None, W::SingleKeys, [](TfmMain& w) { w.threadList().moveFocus(1); }},
    {P::Keys, "Key_K", "previous thread", "K", None, W::SingleKeys, [](TfmMain& w) { w.threadList().moveFocus(-1); }},
    {P::Keys, "Key_O", "open", "O", None, W::SingleKeys, [](TfmMain& w) { w.OpenFocused(); }},
    {P::Keys, "Key_U", "back to the thread list", "U", None, W::SingleKeys,
     [](TfmMain& w) { w.threadList().focusList(); }},
    {P::Keys, "Key_Y", "archive", "Y", None, W::SingleKeys, Act<ThreadAction::Archive>},
    {P::Keys, "Key_E", "archive", "E", None, W::SingleKeys, Act<ThreadAction::Archive>},
    {P::Keys, "Key_S", "star", "S", None, W::SingleKeys, ToggleStar},
    {P::Keys, "Key_!", "spam", "!", None, W::SingleKeys, Act<ThreadAction::Spam>},
    {P::Keys, "Key_#", "trash", "#", None, W::SingleKeys, Act<ThreadAction::Trash>},
    {P::Keys, "Key_R", "reply", "R", None, W::SingleKeys, [](TfmMain& w) { w.Reply(); }},
    {P::Keys, "Key_A", "reply all", "A", None, W::SingleKeys, [](TfmMain& w) { w.ReplyAll(); }},
    {P::Keys, "Key_F", "forward", "F", None, W::SingleKeys, [](TfmMain& w) { w.Forward(); }},
    {P::Keys, "Key_C", "new mail", "C", None, W::SingleKeys,
     [](TfmMain& w) {
         if (w.connected())
             w.NewMail();
     }},
    {P::Keys, "Key_X", "select the thread", "X", None, W::SingleKeys,
     [](TfmMain& w) { w.threadList().toggleSelected(); }},
};

// Turns a row's condition into its enabled flag, from the state passed in alone. For example,
// Composing with connected false and keepsMail true gives true, while Connected gives false for
// the same state.
bool Enabled(When when, const ActionTable::State& state, bool singleKeys)
{
    switch (when) {
    case When::Always:
        return true;
    case When::Never:
        return false;
    case When::Connected:
        return state.connected;
    case When::Disconnected:
        return !state.connected;
    case When::Composing:
        return state.connected || state.keepsMail;
    case When::TrashOrSpam:
        // The folder is empty while a label or a search is shown, so the optional is handed on as
        // it is and not dereferenced here.
        return ThreadCommands::DeletesForever(state.folder);
    case When::SingleKeys:
        return singleKeys;
    case When::UndoOffered:
        return state.undoOffered;
    }
    // Reached only by a value outside the enum. The switch has no default, so compilers can warn
    // when a new condition is left out above.
    return false;
}

} // namespace

// The window is both the QObject parent and the source of all state. The settings are held by
// reference in a handler below, so they must live as long as this table. The bar and both menus
// are used at once and may not be null.
ActionTable::ActionTable(TfmMain& window, const WindowSettings& settings, QMenuBar* bar, QMenu* lists, QMenu* tray)
    : QObject(&window), window_(window), keepsMail_(settings.keepMail())
{
    auto top = [bar](const char* name, const QString& caption) {
        QMenu* menu = bar->addMenu(caption);
        menu->menuAction()->setObjectName(QLatin1String(name));
        return menu;
    };
    file_ = top("File1", QStringLiteral("File (&F)"));
    QMenu* setting = top("Setting1", QStringLiteral("Setting (&S)"));
    QMenu* message = top("Message1", QStringLiteral("Message (&M)"));
    QMenu* help = top("Help1", QStringLiteral("Help (&H)"));
    labelNode_ = new QMenu(&window);
    labelNode_->setObjectName(QStringLiteral("LabelNodeMenu"));
    // Keys is left out on purpose, and at() would throw for it, so the loop below has to deal with
    // Keys rows before it looks up a menu.
    const std::map<Place, QMenu*> menus = {
        {Place::File, file_},  {Place::Setting, setting}, {Place::Message, message},     {Place::Help, help},
        {Place::Lists, lists}, {Place::Tray, tray},       {Place::LabelNode, labelNode_}};
    // The order of the branches matters: separators have a null caption and must be caught before
    // the branches that read one. Inside the loop the local action hides the method of the same
    // name.
    for (const Item& item : kItems) {
        QAction* action = nullptr;
        if (item.place == Place::Keys) {
            action = new QAction(&window);
            // An action outside every menu gets its shortcut only once it is added to a widget;
            // the window serves for that.
            window.addAction(action);
        } else if (item.kind == Kind::Separator) {
            action = menus.at(item.place)->addSeparator();
        } else if (item.kind == Kind::LabelMenu && item.place == Place::Message) {
            // The Labels submenu: every label, the focused thread's ticked.
            QMenu* labels = menus.at(item.place)->addMenu(QString::fromUtf8(item.caption));
            labels->setObjectName(QStringLiteral("MsgLabelMenu"));
            // A submenu is represented in its parent by its menuAction, so the name and the
            // enabled flag set later apply to the entry that opens it.
            action = labels->menuAction();
            connect(labels, &QMenu::aboutToShow, this, [this, labels] { emit labelMenuAboutToShow(labels); });
        } else {
            action = menus.at(item.place)->addAction(QString::fromUtf8(item.caption));
        }
        action->setObjectName(QLatin1String(item.name));
        if (item.key != nullptr)
            action->setShortcut(QKeySequence(QLatin1String(item.key)));
        if (item.image)
            action->setIcon(MenuIcon(*item.image));
        if (item.kind == Kind::Toggle)
            action->setCheckable(true);
        // The lists' label item was made as an ordinary action by the last branch above and gets
        // its submenu here. Both label menus raise the same signal and pass themselves along, so
        // one receiver can fill either.
        if (item.kind == Kind::LabelMenu && item.place == Place::Lists) {
            auto* labels = new QMenu(&window);
            labels->setObjectName(QStringLiteral("LabelMenu"));
            action->setMenu(labels);
            connect(labels, &QMenu::aboutToShow, this, [this, labels] { emit labelMenuAboutToShow(labels); });
        }
        // The pointer is copied into the lambda, and the window as context object ends the
        // connection when it is destroyed.
        if (item.run != nullptr)
            connect(action, &QAction::triggered, &window, [&window, run = item.run] { run(window); });
        // Separators without a name stay out of the map, as they would all share the empty key.
        // refresh() skips the same rows, so its at() finds every name it asks for.
        if (item.name[0] != '\0')
            actions_[item.name] = action;
    }
    // Ctrl+F opens the File menu.
    auto* openFile = new QAction(&window);
    // Made outside the table, since it opens a menu and runs nothing on the window. It has no
    // name, so refresh() never disables it.
    openFile->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
    connect(openFile, &QAction::triggered, this, [bar, this] { bar->setActiveAction(file_->menuAction()); });
    window.addAction(openFile);
    // Only these two menus have items that depend on the folder, the focused row or Undo. The
    // others depend on the connection or on nothing that changes, and the next connection covers
    // them.
    for (QMenu* menu : {lists, message})
        connect(menu, &QMenu::aboutToShow, this, &ActionTable::refresh);
    connect(&window.session(), &SessionController::connectedChanged, this, &ActionTable::refresh);
    // The row has no run, because that would receive only the window while the help needs this
    // table.
    connect(action("ShortcutHelp1"), &QAction::triggered, this, &ActionTable::showHelp);
    // Tells a click from a change made by setSingleKeys(). On a click singleKeys_ still has the
    // old value, so the new one is applied and stored. When setSingleKeys(true) ticks the item,
    // singleKeys_ is already true and nothing is written back.
    connect(action("KeyboardShortcuts1"), &QAction::toggled, this, [this, &settings](bool on) {
        if (on == singleKeys_)
            return;
        setSingleKeys(on);
        try {
            settings.setKeyboardShortcuts(on);
        } catch (const std::exception& e) {
            // A failed save is reported and the new state stays in force for this run. The
            // exception is caught here because it must not pass through Qt's signal delivery.
            emit failed(QString::fromStdString(e.what()));
        }
    });
    // Gives all items their first state through refresh(), so it has to come after the loop that
    // fills actions_.
    setSingleKeys(settings.keyboardShortcuts());
    // Without mail kept here there is nothing to work with offline: the menu stays as it was.
    QAction* offline = action("WorkOffline1");
    offline->setVisible(keepsMail_);
    // Acts only when the tick differs from what the window reports, so bringing the tick in line
    // with the window does not call setWorkOffline() again.
    connect(offline, &QAction::toggled, this, [this](bool on) {
        if (on != window_.workingOffline())
            window_.setWorkOffline(on);
    });
}

// The member is set first: refresh() reads it, and the toggled handler compares with it to see
// that this change is not a click. Storing the choice is left to that handler.
void ActionTable::setSingleKeys(bool on)
{
    singleKeys_ = on;
    refresh();
    if (QAction* item = action("KeyboardShortcuts1"); item->isChecked() != on)
        item->setChecked(on);
}

// Qt emits this signal only while the view's context menu policy is Qt::CustomContextMenu. A
// scroll area gives the position in its viewport's coordinates, so mapping from the view itself
// would shift the menu by frame and headers.
void ActionTable::PopUpOver(QAbstractScrollArea* view, QMenu* menu)
{
    connect(view, &QWidget::customContextMenuRequested, menu,
            [view, menu](const QPoint& at) { menu->popup(view->viewport()->mapToGlobal(at)); });
}

// Throws std::out_of_range for a name that is not in the table, so a misspelt name shows at once
// and no null pointer is returned.
QAction* ActionTable::action(const std::string& name) const
{
    return actions_.at(name);
}

// Works out every item anew from one State, so the order of the rows does not matter and calling
// it again is harmless. Disabling an action also silences its shortcut, which is how the single
// keys are switched off.
void ActionTable::refresh()
{
    const protocol::ThreadRow* row = window_.threadList().focusedRow();
    const ThreadCommands& commands = window_.threadList().commands();
    // Filled by position, in the order State declares its fields. Without a focused row, starred
    // is false.
    const State state{window_.session().connected(), commands.folder(), row != nullptr && row->Starred,
                      commands.canUndo(), keepsMail_};
    for (const Item& item : kItems)
        if (item.name[0] != '\0' && item.kind != Kind::Separator)
            actions_.at(item.name)->setEnabled(Enabled(item.when, state, singleKeys_));
    action("Star1")->setText(state.starred ? QStringLiteral("Remove star") : QStringLiteral("Star"));
}

// Uses the same canUndo() that refresh() puts into undoOffered, so both agree on the item. A
// change to the rule for Undo has to be made in both.
void ActionTable::refreshUndo()
{
    action("MsgUndo")->setEnabled(window_.threadList().commands().canUndo());
}

void ActionTable::showHelp()
{
    // This part is written by hand, so a changed shortcut in kItems has to be changed here as
    // well. Only the single keys below are taken from the table.
    QString text = QStringLiteral("Always:\nDelete\ttrash the selected threads (in Trash and Spam: delete "
                                  "forever)\nCtrl+R\treply\nCtrl+Shift+R\treply all\n"
                                  "Ctrl+L\tforward\nCtrl+U\tshow original\nEnter\topen the focused thread\n"
                                  "Ctrl+A\tselect the threads loaded\nCtrl+Z\tundo the last action (for ten "
                                  "seconds)\nCtrl+K or /\tsearch\nCtrl+Enter\tsend (compose window)\n\n"
                                  "With Setting \u2192 Keyboard Shortcuts (%1):\n")
                       .arg(singleKeys_ ? QStringLiteral("on") : QStringLiteral("off"));
    // Appended after arg() has run, so nothing in a caption can be taken for a placeholder. The
    // row for J becomes "j", a tab and "next thread".
    for (const Item& item : kItems)
        if (item.place == Place::Keys)
            text += QString::fromLatin1(item.key).toLower() + QLatin1Char('\t') + QString::fromUtf8(item.caption) +
                    QLatin1Char('\n');
    MessageBox::information(&window_, text);
}

} // namespace tarnbox::ui
