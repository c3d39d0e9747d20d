#pragma once

#include "Operation.h"
#include "protocol/Listing.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

class QLabel;
class QTreeView;

namespace tarnbox::ui {

class EngineBridge;
class SessionController;
class ThreadListModel;

// Pages of the thread list beyond the first: the next page is asked for when the list is scrolled
// to within a screen of its end or End / Ctrl+End is pressed (End goes on to the last thread of the
// list), and its rows are appended without the threads already shown. Shows "1–50 of 237" (what is
// loaded of the total) in its label, "1–50 of about 70,400" for an estimated total. With an exact
// total the pages end there; with an estimate or none, at a short or empty page.
class ListPaging : public QObject
{
    Q_OBJECT
public:
    ListPaging(EngineBridge& bridge, const SessionController& session, QTreeView* view, ThreadListModel* model,
               QLabel* line, QObject* parent = nullptr);

    // A fresh listing of target asked for: its rows replace the list's.
    void begin(protocol::ListTarget target);
    // No listing: nothing more to page.
    void reset();
    // Later pages come from the mail kept on this computer (not connected, or working offline), or
    // from the service again.
    void setStored(bool stored) { stored_ = stored; }

    const std::optional<protocol::ListTarget>& target() const { return target_; }
    // The first page's rows, without the threads already shown.
    std::vector<protocol::ThreadRow> take(std::vector<protocol::ThreadRow>& rows);
    // How long held pages wait at most (150 ms); tests lengthen it.
    void setHoldMs(int ms) { addTimer_.setInterval(ms); }
    // What the first page says beside its rows, and its end.
    void firstPage(const protocol::ListSummary& summary);
    void firstFinished(bool ok);
    // What a background listing of the inbox says: its total stands for the inbox while that is listed.
    void refreshFacts(const protocol::ListSummary& summary);
    // The service's answer for the list shown from the store: its total stands from now on.
    void updateFacts(const protocol::ListTarget& target, const protocol::ListSummary& summary);

    // The list now holds a fresh first page (a refresh in place): later pages are asked for again.
    // With the ids a refresh only added (none removed), the threads held are not read again.
    void rowsReplaced(const std::vector<std::string>* onlyAdded = nullptr);
    // An action took this thread out of the list: the total drops, and the next page starts one
    // earlier, since every later thread moved up on the service.
    void rowLeft(const std::string& threadId);
    // Undo put the thread's row back: the total and the next page's start as before it left.
    void rowBack(const std::string& threadId);
    // The threads the list holds on the service, when told.
    std::optional<std::int64_t> total() const { return total_; }
    bool estimated() const { return estimate_; } // the total is "about"
    // Whether pages beyond those loaded may follow.
    bool morePages() const;
    // Follows the pages to the last thread, then runs done (at once when every page is in); a
    // failed page or a new listing drops it.
    void loadAll(std::function<void()> done);
    // Asks for the next page if there is one and none is on its way.
    void fetchMore();

    // The page line: "1–50 of 2,651" (what is loaded of the total), "1–50 of about 70,400" when the
    // service estimated the total, "0" for an empty list; empty with no listing.
    static QString LineText(bool listing, int rows, std::optional<std::int64_t> total, bool estimate = false);

signals:
    // A later page failed (it is not asked for again until the list is scrolled).
    void pageFailed(const engine::Outcome& outcome);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // A later page's rows into the list. While End follows the pages they are held and added a few
    // times a second: the view lays out all its rows after each addition, which for a list of tens
    // of thousands took longer than fetching the next page.
    void addPage(std::vector<protocol::ThreadRow>& rows);
    void facts(const protocol::ListSummary& summary);
    void finished(bool ok);
    // The page that just ended (the first or a later one): whether the list ends with it, and
    // where the next starts when the page did not say.
    void settlePage(bool first);
    void nearEnd();
    void updateLine();
    void addHeld();

    EngineBridge& bridge_;
    const SessionController& session_;
    QTreeView* view_;
    ThreadListModel* model_;
    QLabel* line_;
    std::optional<protocol::ListTarget> target_;
    OperationPtr page_; // the later page on its way
    std::optional<std::int64_t> total_;
    bool estimate_ = false; // the total is the service's estimate ("of about")
    std::optional<std::int64_t> nextStart_;
    struct PageSeen // of the page on its way (the first or a later one)
    {
        std::size_t rows = 0;
        bool summary = false;
        std::optional<std::int64_t> pageSize;
    };
    PageSeen pageSeen_;
    bool ended_ = false;  // the last page read was short or empty
    bool stored_ = false; // pages are read from the store, which may hold fewer than the total
    std::unordered_set<std::string> shown_;
    bool toEnd_ = false;                    // End was pressed: follow the pages to the last thread
    std::vector<protocol::ThreadRow> held_; // pages End has read and the list not shown yet
    QTimer addTimer_;
    std::function<void()> whenAll_;
};

} // namespace tarnbox::ui
