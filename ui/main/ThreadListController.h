#pragma once

#include "Operation.h"
#include "protocol/Folder.h"
#include "protocol/ThreadActions.h"

#include <QObject>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QMenu;
class QModelIndex;
class QTimer;
class QTreeView;
class QWidget;

namespace tarnbox::ui {

class EngineBridge;
class FramePacer;
class ListPaging;
class SearchField;
class SessionController;
class StatusOffer;
class ThreadCommands;
class ThreadListModel;

// The thread list: what it lists (a folder, a label, a search), its pages, the thread commands on
// its rows, the refresh timer's listings of the inbox applied in place, and which thread is
// focused. A listing the user asks for replaces the rows once it delivers; a failure leaves the
// rows on screen.
class ThreadListController : public QObject
{
    Q_OBJECT
public:
    using StatusFn = std::function<void(const QString&)>;

    // The view is the window's; the model, paging and commands are made here and set on it.
    ThreadListController(EngineBridge& bridge, SessionController& session, QTreeView* view, SearchField* search,
                         QLabel* pageLine, QWidget* window, StatusFn status);

    ThreadListModel* model() const { return model_; }
    ThreadCommands& commands() { return *commands_; }

    // Lists a folder, a label or a search's results from their first page.
    void open(const protocol::ListTarget& target);
    // Nothing listed: the rows go, and the conversation with them (the body too when asked).
    void showNothing(bool blankBody);
    // A folder tree node run (none: a node with nothing to list, whose list is emptied), and one
    // settled on, which while disconnected signs in first.
    void run(const std::optional<protocol::ListTarget>& target);
    void choose(const std::optional<protocol::ListTarget>& target);
    // Lists what the query finds under the "Search results" node; back to what was on screen before.
    void runSearch(const QString& query);
    void endSearch();
    // What is on screen listed anew from its first page (signed in only).
    void listAgain();
    // Get New Message: the inbox on screen refreshed in place, as at a check; else listed (signed in only).
    void getNewMessage();
    // The refresh timer's listing of the inbox, also a background check's: in place, when on screen.
    void refreshInBackground();
    // The refresh timer (Start / Stop timer): on while wanted, off while its listing runs.
    bool toggleTimer();
    // Lists the inbox and opens this thread once it is listed (a notification chosen).
    void openInInbox(const std::string& threadId);

    // Mail kept on this computer: every listing shows what the store holds first, then, while
    // serviceAnswers() says the service may be asked (connected, not offline), its answer in place.
    // workingOffline(): Work Offline is on (no sign-in, no check leaves).
    void useStore(std::function<bool()> serviceAnswers, std::function<bool()> workingOffline);
    bool keepsMail() const { return static_cast<bool>(serviceAnswers_); }
    // At start: the stored inbox, or nothing (as without a store) when none is kept.
    void openStored();
    // A sign-in ended well: the stored view on screen is brought up to date in place, else the inbox listed.
    void signedIn();
    // The service may be asked again (signed in, back online): the stored view on screen is
    // brought up to date in place; true when there was one.
    bool updateShown();
    // The rows on screen came from the store and the service's answer has not replaced them yet.
    bool showsStored() const { return storedOnScreen_; }

    // The thread row last focused, by id; none after it went away.
    const std::optional<std::string>& focusedThread() const { return focused_; }
    const protocol::ThreadRow* focusedRow() const;
    std::optional<protocol::Folder> shownFolder() const;
    bool inboxOnScreen() const { return shownFolder() == protocol::Folder::Inbox; }

    // The keys: the next or previous row (the rows marked stay marked), the focused thread opened,
    // its row marked or unmarked.
    void moveFocus(int delta);
    void openFocused();
    void toggleSelected();
    void focusList();
    // Where Undo and "Select all N" are offered (the status bar's link).
    void setOffers(StatusOffer* offers);
    // Ctrl+A: the rows loaded selected, and every thread of the list offered.
    void selectLoaded();
    // Every thread of the folder or search: its pages loaded, then all selected.
    void selectEvery();
    // Ctrl+Z: the last action taken back, while it is offered.
    bool undo();
    // On every selected thread (the focused one when none is selected).
    bool act(protocol::ThreadAction action, const std::string& label = {});
    // The Labels submenu: the account's labels, then any the chosen threads carry; ticked when all of
    // them carry it, partly ticked when some do. Choosing one removes it from all when all carry it,
    // else applies it to all.
    void fillLabelMenu(QMenu* menu, std::vector<std::string> labels);
    void newLabel();
    // A label of the account was renamed (to empty: deleted): the rows and known labels follow.
    void labelChanged(const std::string& from, const std::string& to);
    // The service marked the thread read as it showed it.
    void markRead(const std::string& threadId);

signals:
    // A thread was focused; quiet: opened because an action took the focused row out.
    void threadChosen(const protocol::ThreadRow& row, bool quiet);
    // The conversation shown belongs to no row now.
    void conversationCleared(bool blankBody);
    // A refresh found the focused thread changed on the service: its conversation has news.
    void focusedThreadChanged(const std::string& threadId);
    // The listing asked for has ended well (the body shows what it has).
    void listed();
    // What the folder tree highlights (none: no node), and what it lists now.
    void opened(const std::optional<protocol::ListTarget>& target);
    void emptied();
    // The inbox as listed: on screen (shown) or in the background (every listing of the timer).
    void inboxShown(const ThreadListModel& rows);
    void inboxListed(const std::vector<protocol::ThreadRow>& rows);
    void refreshEnded(const engine::Outcome& outcome);
    void labelMade(const std::string& label);
    // A view shown from the store: as of when the service last listed it (0: never, nothing held),
    // and for a search what the store could search.
    void storedListed(const protocol::ListTarget& target, std::int64_t asOf);
    void storedSearched(std::int64_t held, std::optional<std::int64_t> total);
    // The service's answer for a view shown from the store is on its way (true), or has been
    // applied or failed (false).
    void updating(bool on);

private:
    void load(const protocol::ListTarget& target);
    void loadStored(const protocol::ListTarget& target);
    void loadFromService(const protocol::ListTarget& target);
    void storedFinished(const engine::Outcome& outcome);
    void startUpdate(const protocol::ListTarget& target);
    void updateFinished(const engine::Outcome& outcome);
    bool askService() const { return serviceAnswers_ && serviceAnswers_(); }
    void replaceRows();
    void listFinished(const engine::Outcome& outcome);
    void refreshFinished(const engine::Outcome& outcome);
    void refreshInPlace(std::vector<protocol::ThreadRow> fresh);
    void pageFailed(const engine::Outcome& outcome);
    void removeRow(int row);
    void returnRow(int row, const protocol::ThreadRow& thread);
    void focusChanged(const QModelIndex& current);
    void showInbox();
    void select(int row);

    EngineBridge& bridge_;
    SessionController& session_;
    QTreeView* view_;
    QWidget* window_;
    StatusFn status_;
    ThreadListModel* model_;
    ListPaging* paging_;
    ThreadCommands* commands_;
    FramePacer* pacer_; // rows leaving one by one repaint the list once a frame
    QTimer* timer_;
    bool timerWanted_ = false;

    OperationPtr listing_; // the listing whose rows the list shows
    std::optional<protocol::ListTarget> listTarget_;
    std::optional<protocol::ListTarget> shown_; // what the rows on screen are
    bool awaitingRows_ = false;                 // listing_ has not delivered yet: the rows on screen are the old ones
    OperationPtr refresh_;
    std::vector<protocol::ThreadRow> refreshRows_;
    std::optional<std::string> focused_;
    bool quietNext_ = false;
    // What was on screen when a search began: where Esc goes back to.
    std::optional<protocol::ListTarget> beforeSearch_;
    std::optional<std::string> pendingOpen_;
    // The selection is one the user built (x, Shift, Ctrl): j and k move without replacing it.
    bool marked_ = false;
    StatusOffer* offers_ = nullptr;

    std::function<bool()> serviceAnswers_; // set: mail is kept on this computer
    std::function<bool()> offline_;
    std::int64_t storedAsOf_ = 0; // of the stored listing on its way
    bool atStart_ = false;        // the stored inbox at start: nothing kept shows nothing
    bool storedOnScreen_ = false;
    bool storeOnly_ = false; // the stored answer in flight stands in for a service that could not be reached
    OperationPtr update_;    // the service's answer for the stored view on screen
    std::optional<protocol::ListTarget> updateTarget_;
    std::vector<protocol::ThreadRow> updateRows_;
};

} // namespace tarnbox::ui
