#pragma once

#include "ActionTable.h"
#include "ComposeWindows.h"
#include "EngineBridge.h"
#include "ReaderController.h"
#include "SessionController.h"
#include "SideWindows.h"
#include "ThreadListController.h"
#include "TrayPresenter.h"
#include "WindowSettings.h"

#include <QMainWindow>

#include <optional>
#include <string>
#include <vector>

class QLabel;
class QMenu;
class QPushButton;
class QTreeView;
class QTreeWidget;

namespace tarnbox::ui {

class BodyView;
class ConversationCards;
class StatusLine;
class StatusOffer;
class FolderTree;
class LabelLine;
class LabelsDialog;
class MessageFiles;
class NewMailWatch;
class SearchField;
class TfmAccount;
class TfmAutoUpdate;
class TfmSendMsg;
class ThreadCommands;

// The main window: folder tree, thread list, conversation list and body view, menus and tray. It
// builds the widgets and wires them to the panes that own their logic (the session, the folder
// tree, the thread list, the reader, the tray); everything they ask of the services goes through
// the engine, and the window only shows what comes back.
class TfmMain : public QMainWindow
{
    Q_OBJECT
public:
    inline static const QString ProgramVersion = QStringLiteral("0.5");
    inline static const QString VersionBanner = QStringLiteral("Brisklet 0.5 Build 22, Released: 11.25.2004 ");

    // settings: where the window and its account windows read and write (by default setting.ini in
    // the program's folder).
    explicit TfmMain(engine::EngineConfig config, WindowSettings settings = WindowSettings(),
                     QWidget* parent = nullptr);
    ~TfmMain() override;

    // The commands, as the menus, the tree and the keys run them.
    void Connect();
    void GetNewMessage() { threadList_->getNewMessage(); }
    void Disconnect(bool blankBody)
    {
        threadList_->showNothing(blankBody);
        session_->endSession();
    }
    void RefreshInbox() { threadList_->open(protocol::FolderTarget(protocol::Folder::Inbox)); }
    // Lists a folder ("inbox", "trash", ...) from its first page.
    void OpenSearch(const std::string& folder) { threadList_->open({protocol::ListTarget::Kind::Folder, folder}); }
    void ToggleTimer();
    // File -> Exit and the tray's Exit: ends the program, whatever state the window is in.
    void ExitProgram();
    // Opens each unsent message kept from an earlier run in a compose window of its own.
    std::vector<TfmSendMsg*> OpenUnsentMessages() { return compose_->openUnsent(); }
    // Each opens a new compose window, owned by this one, and returns it; Reply only for a focused
    // thread (else none).
    TfmSendMsg* NewMail() { return compose_->newMail(); }
    TfmSendMsg* Reply() { return compose_->reply(); }
    // Reply to everyone of the message (To: its sender, CC: the other recipients but me) and Forward,
    // both of the message focused in the conversation list, else the newest.
    TfmSendMsg* ReplyAll() { return compose_->replyAll(); }
    TfmSendMsg* Forward() { return compose_->forward(); }
    // The source of that message in a window of its own.
    void ShowOriginal() { reader_->showOriginal(threadList_->focusedThread()); }
    // The tray's Minimize / Restore.
    void ToggleShown() { tray_->toggleShown(); }
    // Opens the focused thread and goes on to its body (the single key O).
    void OpenFocused();
    // The single-key shortcuts (Setting -> Keyboard Shortcuts, kept in setting.ini).
    bool singleKeys() const { return actions_->singleKeys(); }
    void setSingleKeys(bool on) { actions_->setSingleKeys(on); }
    // Opens a new account window (Setting -> Account, or a sign-in without credentials).
    TfmAccount* Account() { return sideWindows_->account(); }
    // Registers the stored hotkey text at start; false when it names no key or cannot be had (the
    // status bar then says so).
    bool RegisterHotKey(const std::string& text) { return tray_->registerHotKey(text); }
    // What the global hotkey does: shows and raises the window, or hides it when it is in front.
    void HotKeyPressed() { tray_->hotKeyPressed(); }
    // Each opens a new window of its own.
    void GetNewAccount() { sideWindows_->invite(); }
    void About() { sideWindows_->about(ProgramVersion); }
    void CheckforUpdate() { sideWindows_->checkForUpdate(VersionBanner); }
    // Message -> Labels… and the folder tree's label nodes: rename or delete the account's labels.
    LabelsDialog* EditLabels(const std::string& chosen = {});
    LabelsDialog* EditPointedLabel() { return EditLabels(pointedLabel_); }
    // The start-up update check's window while the check runs, and after it if it was shown.
    TfmAutoUpdate* startupCheck() const { return sideWindows_->startupCheck(); }

    // Applies the [Options] section (at start also what the last run saw of the inbox, and
    // connecting when asked to); saveNewMailState() keeps what this run saw.
    void applyOptions(bool atStart);
    void saveNewMailState() { tray_->saveSeen(settings_); }
    NewMailWatch& newMail() { return tray_->newMail(); }
    // --minimized: hidden in the tray when there is one, else minimised.
    void StartMinimized() { tray_->startMinimized(); }
    // The first showing puts the window where it was when the program last ended.
    void setVisible(bool visible) override;

    bool connected() const { return session_->connected(); }
    // File -> Work Offline: no request leaves the program and every view is served by the mail
    // kept on this computer; the tray and the status bar say so.
    void setWorkOffline(bool offline);
    bool workingOffline() const { return workOffline_; }
    // Views may be asked of the service: connected, not working offline, and the checks reach it.
    bool serviceAnswers() const;
    // The thread row last focused in the thread list, by id; none after it went away.
    const std::optional<std::string>& focusedThread() const { return threadList_->focusedThread(); }
    const std::string& currentThreadId() const { return reader_->currentThreadId(); }
    const std::vector<std::string>& bodyLines() const { return reader_->bodyLines(); }
    EngineBridge& bridge() { return *bridge_; }
    SessionController& session() { return *session_; }
    ThreadListController& threadList() { return *threadList_; }
    ReaderController& reader() { return *reader_; }
    ConversationCards& cards() { return reader_->cards(); }
    ThreadCommands& commands() { return threadList_->commands(); }
    MessageFiles& files() { return reader_->files(); }

signals:
    // Each inbox listing of the refresh timer, whatever the view shows.
    void inboxListed(const std::vector<protocol::ThreadRow>& rows);

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void wireLabels();
    void buildWidgets();
    void buildPanes();
    void wirePanes();
    void setStatus(const QString& text);
    void wireStore();
    void storedListed(const protocol::ListTarget& target, std::int64_t asOf);
    void checksChanged();
    bool userSeesInbox() const;

    const WindowSettings settings_;
    const bool keepMail_; // read once: the store is opened (or not) for this whole run
    EngineBridge* bridge_;
    bool workOffline_ = false;
    bool checksFail_ = false; // the background checks found no service three times
    std::string storeUser_;   // whose mail the store shows
    bool layoutRestored_ = false;

    // Widgets (names as their object names).
    QPushButton* Button1 = nullptr;
    QTreeWidget* Explorer = nullptr;
    QTreeView* ListMsg = nullptr;
    QTreeView* ListConv = nullptr;
    BodyView* WebBrowser1 = nullptr;
    SearchField* searchField_ = nullptr;
    StatusLine* status_ = nullptr;   // the text, its offered link, the page and quota lines
    LabelLine* labelLine_ = nullptr; // the open conversation's labels
    std::string pointedLabel_;       // the label node whose menu is open ("" for the Label node itself)
    QMenu* PopupMenu1 = nullptr;     // the lists'
    QMenu* PopupMenu2 = nullptr;     // the tray's and the folder tree's

    // The panes.
    SessionController* session_ = nullptr;
    FolderTree* folders_ = nullptr;
    ThreadListController* threadList_ = nullptr;
    ReaderController* reader_ = nullptr;
    ActionTable* actions_ = nullptr;
    TrayPresenter* tray_ = nullptr;
    ComposeWindows* compose_ = nullptr;
    SideWindows* sideWindows_ = nullptr;
    StatusOffer* offers_ = nullptr;
};

} // namespace tarnbox::ui
