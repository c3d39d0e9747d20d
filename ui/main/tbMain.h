#pragma once

#include "EngineBridge.h"
#include "ui/account/tbAccount.h"

#include <QMainWindow>
#include <QPointer>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QSystemTrayIcon;
class QTimer;
class QTreeView;
class QTreeWidget;
class QTreeWidgetItem;

namespace tarnbox::ui {

class BodyView;
class ConversationCards;
class ElidedLabel;
class FolderFacts;
class FramePacer;
class GlobalHotKey;
class ListPaging;
class MessageFiles;
class SearchField;
class ThreadCommands;
class MessageListModel;
class NewMailWatch;
class TfmSendMsg;
class TfmAutoUpdate;
class ThreadListModel;

// The main window: folder tree, thread list, conversation list and body view, menus, tray and
// refresh timer. Everything it asks of the services goes through the engine; it only queues work
// and shows what comes back.
class TfmMain : public QMainWindow
{
    Q_OBJECT
public:
    inline static const QString ProgramVersion = QStringLiteral("0.5");
    inline static const QString VersionBanner = QStringLiteral("Brisklet 0.5 Build 22, Released: 11.25.2004 ");

    // Folder tags: bits 0xF00000 equal to 0x200000 name a mail folder, the low four bits which one.
    static constexpr int kFolderTagMask = 0xF00000;
    static constexpr int kFolderTag = 0x200000;
    // The folder a tag names ("inbox", "starred", ...), or none.
    static std::optional<std::string> FolderOfTag(int tag);

    explicit TfmMain(engine::EngineConfig config, QWidget* parent = nullptr);
    ~TfmMain() override;

    // The commands, as the menus, the tree and the timer run them.
    void Connect();
    void GetNewMessage();
    void Disconnect(bool blankBody);
    void RefreshInbox();
    void OpenSearch(const std::string& folder);
    // Lists a folder, a label or a search's results from their first page.
    void OpenList(const protocol::ListTarget& target);
    // Lists what the query finds under the "Search results" node.
    void RunSearch(const QString& query);
    // Back to the folder that was on screen before the search.
    void EndSearch();
    void ToggleTimer();
    // File -> Exit and the tray's Exit: ends the program, whatever state the window is in.
    void ExitProgram();
    // Opens each unsent message kept from an earlier run in a compose window of its own.
    std::vector<TfmSendMsg*> OpenUnsentMessages();
    // Each opens a new compose window, owned by this one, and returns it; Reply only for a focused
    // thread (else none).
    TfmSendMsg* NewMail();
    TfmSendMsg* Reply();
    // Reply to everyone of the message (To: its sender, CC: the other recipients but me) and Forward,
    // both of the message focused in the conversation list, else the newest.
    TfmSendMsg* ReplyAll();
    TfmSendMsg* Forward();
    // The source of that message in a window of its own.
    void ShowOriginal();
    // The single-key shortcuts (Setting -> Keyboard Shortcuts, kept in setting.ini).
    bool singleKeys() const { return singleKeys_; }
    void setSingleKeys(bool on);
    void ClearConversation();
    // Opens a new account window (Setting -> Account, or a sign-in without credentials).
    TfmAccount* Account();
    // Registers the stored hotkey text at start; false when it names no key or cannot be had (the
    // status bar then says so).
    bool RegisterHotKey(const std::string& text);
    // What the global hotkey does: shows and raises the window, or hides it when it is in front.
    void HotKeyPressed();

    // Where account windows read and write; by default setting.ini in the program's folder.
    void setAccountSettings(std::filesystem::path settingsFile, PasswordStoreFactory stores);
    // Each opens a new window of its own.
    void GetNewAccount();
    void About();
    void CheckforUpdate();
    // The start-up update check's window while the check runs, and after it if it was shown.
    TfmAutoUpdate* startupCheck() const;

    // New mail (MainNewMail.cpp): applies the [Options] section (at start also what the last run
    // saw of the inbox, and connecting when asked to); saveNewMailState() keeps what this run saw.
    void applyOptions(bool atStart);
    void saveNewMailState();
    NewMailWatch& newMail();
    // --minimized: hidden in the tray when there is one, else minimised.
    void StartMinimized();
    // The first showing puts the window where it was when the program last ended.
    void setVisible(bool visible) override;

    bool connected() const { return connected_; }
    // The thread row last focused in the thread list, by id; none after it went away.
    const std::optional<std::string>& focusedThread() const { return focusedThread_; }
    const std::string& currentThreadId() const { return currentThreadId_; }
    const std::vector<std::string>& bodyLines() const { return bodyLines_; }
    EngineBridge& bridge() { return *bridge_; }
    ConversationCards& cards() { return *cards_; }
    ThreadCommands& commands() { return *commands_; }
    MessageFiles& files() { return *files_; }

signals:
    // Each inbox listing of the refresh timer, whatever the view shows.
    void inboxListed(const std::vector<protocol::ThreadRow>& rows);

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildWidgets();
    void buildMenus();
    void buildFolderTree();
    void buildTray();
    void setConnectedLook(bool connected);
    // The thread list under the search field, and the status bar's page and quota lines.
    QWidget* buildThreadPane();
    void buildListingFacts();
    // Widens the folder pane (never narrows it) until every caption shown fits, up to a third of
    // the window: counts grow with the mailbox.
    void fitFolderPane();
    // The target of a folder, label or search node; none for other nodes.
    std::optional<protocol::ListTarget> targetOfNode(const QTreeWidgetItem* node) const;
    QTreeWidgetItem* searchNode();
    // The tree's node that lists target; none when no node does.
    QTreeWidgetItem* nodeOf(const protocol::ListTarget& target) const;
    void selectNodeQuietly(QTreeWidgetItem* node);
    void setStatus(const QString& text);
    void minimizeToTray();
    void restoreFromTray();

    static QString FailureText(const engine::Outcome& outcome);

    // The thread list (ThreadListing.cpp).
    void loadThreadList(const protocol::ListTarget& target);
    void showNoThreads();
    void replaceThreadRows();
    void listFinished(engine::OperationId id, const engine::Outcome& outcome);
    void refreshInPlace(std::vector<protocol::ThreadRow> fresh);
    void removeThreadRow(int row);
    void clearForNode();
    void threadFocusChanged(const QModelIndex& current);
    void messageFocusChanged(const QModelIndex& current);
    void runFolderCommand(QTreeWidgetItem* node);
    void folderSelectionSettled();
    // On every selected thread (the focused one when none is selected).
    void threadAction(protocol::ThreadAction action, const std::string& label = {});
    void timerTick();
    void startUpdateCheck();
    // The actions beyond the first four: the lists' menu, the Message menu and the keyboard.
    void buildActionMenus();
    void updateActionItems();
    void newLabel();
    // The Labels submenu (the lists' menu and the Message menu): every label, the focused thread's ticked.
    void fillLabelMenu(QMenu* menu);
    void showShortcutHelp();
    void moveFocus(int delta);
    const protocol::MessageCard* answeredCard() const;
    TfmSendMsg* composeFrom(const protocol::MessageCard& card, bool all, bool forward);
    void conversationLoaded(const protocol::ThreadRow& row);
    void offerUnsentMessages();
    // The kept drafts no compose window has open.
    std::vector<std::filesystem::path> unsentNotOpen() const;
    // File -> "Unsent Messages (N)", shown while N is above 0; N.
    std::size_t showUnsentItem();
    // The window's size, place, splitters and columns in the [Window] section (WindowLayout.cpp).
    std::filesystem::path settingsPath() const;
    void restoreLayout();
    void saveLayout();

    // New mail (MainNewMail.cpp).
    void buildNewMail();
    void checkInbox();
    // The refresh timer's listing, also a background check's (ThreadListing.cpp); its end.
    void listInboxInBackground();
    void refreshFinished(const engine::Outcome& outcome);
    void inboxShown();
    void inboxSeen(const std::vector<protocol::ThreadRow>& rows);
    bool inboxOnScreen() const;
    bool userSeesInbox() const;
    void windowLookChanged();
    void openNewThread(const QString& threadId);
    void showTrayState();

    void onOperationFinished(engine::OperationId id, engine::OperationKind kind, const engine::Outcome& outcome);
    void onThreadRows(engine::OperationId id, std::vector<protocol::ThreadRow>& rows);
    void onMessageRows(engine::OperationId id, std::vector<protocol::MessageRow>& rows);
    void onBodyLines(engine::OperationId id, const std::vector<std::string>& lines);
    void onStatusText(engine::OperationId id, const QString& text);

    EngineBridge* bridge_;
    std::filesystem::path settingsFile_;
    PasswordStoreFactory passwordStores_;
    GlobalHotKey* hotKey_ = nullptr; // the stored hotkey, registered at start

    // Widgets (names as their object names).
    QPushButton* Button1 = nullptr;
    QTreeWidget* Explorer = nullptr;
    QTreeView* ListMsg = nullptr;
    QTreeView* ListConv = nullptr;
    BodyView* WebBrowser1 = nullptr;
    ElidedLabel* statusLabel_ = nullptr;
    QLabel* pageLine_ = nullptr;  // "1–50 of 237"
    QLabel* quotaLine_ = nullptr; // "12 MB (1%) of 1000 MB"
    SearchField* searchField_ = nullptr;
    FolderFacts* facts_ = nullptr;
    ListPaging* paging_ = nullptr;
    FramePacer* listPacer_ = nullptr; // rows leaving one by one repaint the list once a frame
    // The conversation opened because an action took the focused row out: no progress texts (they
    // would hide the action's summary); its failure or the session's end is still told.
    engine::OperationId quietConversation_ = 0;
    ThreadListModel* threads_ = nullptr;
    MessageListModel* messages_ = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QMenu* PopupMenu2 = nullptr;
    QSystemTrayIcon* CoolTrayIcon1 = nullptr;
    QTimer* Timer1 = nullptr;
    QTimer* explorerSettle_ = nullptr;

    // Menu items whose state follows the connection.
    QAction* Connect1 = nullptr;
    QAction* Disconnect1 = nullptr;
    QAction* GetNewMessage1 = nullptr;
    QAction* NewMail1 = nullptr;
    QAction* C1 = nullptr;
    QAction* Disconnect2 = nullptr;
    QAction* Newmail2 = nullptr;
    QAction* ShowRestore1 = nullptr;
    QAction* Star1 = nullptr;
    QAction* Delforever1 = nullptr;
    QAction* deleteForever_ = nullptr; // the main menu's "Delete forever"
    QMenu* labelMenu_ = nullptr;
    QAction* keyboardItem_ = nullptr;
    std::vector<QAction*> singleKeyActions_;
    bool singleKeys_ = false;
    std::vector<std::string> knownLabels_;   // labels made here, for the Labels menu
    std::vector<std::string> accountLabels_; // the account's labels, as the last listing gave them
    ConversationCards* cards_ = nullptr;
    MessageFiles* files_ = nullptr;
    ThreadCommands* commands_ = nullptr;
    QAction* UnsentMessages1 = nullptr; // shown while drafts of an earlier run wait
    bool layoutRestored_ = false;

    // What the window shows, and which operation each part waits for.
    bool connected_ = false;
    bool timerWanted_ = false;
    std::optional<std::string> focusedThread_;
    std::string currentThreadId_;
    std::vector<std::string> bodyLines_;
    std::uint64_t listGeneration_ = 0;       // raised each time the thread list is emptied
    engine::OperationId listOp_ = 0;         // the listing whose rows the thread list shows
    std::string listFolder_;                 // what listOp_ lists
    std::optional<std::string> shownFolder_; // what the rows on screen are
    bool awaitingRows_ = false;              // listOp_ has not delivered yet: the rows on screen are the old ones
    engine::OperationId refreshOp_ = 0;      // the refresh timer's or a background check's inbox listing
    std::vector<protocol::ThreadRow> refreshRows_;
    engine::OperationId convOp_ = 0; // the conversation whose rows the conversation list shows
    engine::OperationId bodyOp_ = 0; // the load whose body lines BodyLines collects
    // Commands waiting for an operation's end: Connect's inbox, a folder node selected while
    // disconnected, a thread action's row change.
    engine::OperationId connectOp_ = 0;
    engine::OperationId folderSignInOp_ = 0;
    std::optional<protocol::ListTarget> settledTarget_;
    // What was on screen when a search began: where Esc goes back to.
    std::optional<protocol::ListTarget> beforeSearch_;
    // New mail, and the thread a notification asked to open once the inbox is listed.
    NewMailWatch* newMail_ = nullptr;
    std::optional<std::string> pendingOpen_;
    QPointer<TfmAutoUpdate> startupCheck_;
};

} // namespace tarnbox::ui
