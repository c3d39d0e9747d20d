#pragma once

#include "engine/Outcome.h"
#include "protocol/tbComponent.h"

#include <QObject>

#include <QString>

#include <functional>
#include <string>
#include <vector>

class QAction;
class QEvent;
class QMainWindow;
class QMenu;
class QSystemTrayIcon;

namespace tarnbox::ui {

class FolderTree;
class GlobalHotKey;
class NewMailWatch;
class SessionController;
class ThreadListModel;
class WindowSettings;

// "Working offline.": the tray's hint and the status bar's line while Work Offline is on.
QString WorkingOfflineText();

// The tray icon (CoolTrayIcon1): its picture and hint follow the session, the inbox's unread count
// and new mail; its menu is the window's PopupMenu2. The window goes to the tray and comes back
// from it (double-click, Minimize / Restore, the global hotkey). Holds the new-mail watch that the
// inbox listings feed.
class TrayPresenter : public QObject
{
    Q_OBJECT
public:
    using StatusFn = std::function<void(const QString&)>;

    // showRestore: the menu's Minimize / Restore item, whose caption follows the window.
    TrayPresenter(const SessionController& session, const FolderTree& folders, QMenu* menu, QAction* showRestore,
                  QMainWindow* window, StatusFn status);

    // Back from the tray, or into it (minimised; hidden while there is a tray).
    void toggleShown();
    void restore();
    // The global hotkey: shows and raises the window, or hides it when it is in front.
    void hotKeyPressed();
    // Registers the stored hotkey text; false when it names no key or cannot be had (the status
    // bar then says so).
    bool registerHotKey(const std::string& text);
    // --minimized: hidden in the tray when there is one, else minimised.
    void startMinimized();
    // The window's state or activation changed; userSeesInbox: it shows the inbox in front now.
    void windowChanged(const QEvent* event, bool userSeesInbox);

    NewMailWatch& newMail() { return *watch_; }
    // Each listing of the inbox, and whether the user sees it in the active window right now.
    void inboxListed(const std::vector<protocol::ThreadRow>& rows, bool userSeesInbox);
    // The same for the inbox on screen, read where the list keeps its rows: a copy of 100,000 rows
    // held the window for tens of milliseconds.
    void inboxShown(const ThreadListModel& rows, bool userSeesInbox);
    // A background check's listing ended.
    void checkEnded(const engine::Outcome& outcome);
    // The [Options] of new mail (at start also what the last run saw of the inbox); true when the
    // program connects at start.
    bool applyOptions(const WindowSettings& settings, bool atStart);
    // Keeps what this run saw of the inbox for the next.
    void saveSeen(const WindowSettings& settings);

    // Whether the mail service answered the last operation that asked it: not reachable shows at
    // once, and the next answer ends it.
    void serviceReached(bool reached);
    // Work Offline: no request leaves the program, and the tray says so.
    void setWorkingOffline(bool offline);

private:
    void showState();

    const SessionController& session_;
    const FolderTree& folders_;
    QAction* showRestore_;
    QMainWindow* window_;
    StatusFn status_;
    QSystemTrayIcon* icon_;
    NewMailWatch* watch_;
    GlobalHotKey* hotKey_;
    bool unreachable_ = false;
    bool workingOffline_ = false;
};

} // namespace tarnbox::ui
