// TfmMain: what the thread list shows. A listing the user asks for replaces the rows once it
// delivers; the refresh timer updates the inbox in place; a failure leaves the rows on screen.
#include "tbMain.h"

#include "BodyView.h"
#include "FramePacer.h"
#include "ListPaging.h"
#include "ThreadCommands.h"
#include "ThreadListModel.h"

#include <QScrollBar>
#include <QTimer>
#include <QTreeView>

#include <algorithm>

namespace tarnbox::ui {

void TfmMain::OpenSearch(const std::string& folder)
{
    OpenList(protocol::ListTarget{protocol::ListTarget::Kind::Folder, folder});
}

void TfmMain::loadThreadList(const protocol::ListTarget& target)
{
    // The rows on screen stay, greyed, until the new ones arrive: a failure leaves them, and two
    // listings never mix their rows.
    listOp_ = bridge_->engine().list(target);
    // Only a folder's name stands here: a label or a search is never taken for the inbox.
    listFolder_ = target.kind == protocol::ListTarget::Kind::Folder ? target.name : std::string();
    awaitingRows_ = true;
    threads_->setWaiting(true);
    paging_->begin(target, listOp_);
}

void TfmMain::showNoThreads()
{
    threads_->clear();
    threads_->setWaiting(false);
    ++listGeneration_;
    if (commands_ != nullptr)
        commands_->listEmptied();
    listOp_ = 0;
    awaitingRows_ = false;
    shownFolder_.reset();
    focusedThread_.reset();
    ClearConversation();
    paging_->reset();
}

void TfmMain::replaceThreadRows()
{
    threads_->clear();
    // The view lays the rows out later: the old list's place would stand over the new rows (and
    // near their end, ask for their next page).
    ListMsg->scrollToTop();
    threads_->setWaiting(false);
    ++listGeneration_;
    if (commands_ != nullptr) {
        commands_->listEmptied();
        commands_->setFolder(listFolder_);
    }
    awaitingRows_ = false;
    shownFolder_ = listFolder_;
    focusedThread_.reset();
    ClearConversation(); // a conversation asked from the replaced list is not shown under the new one
}

void TfmMain::timerTick()
{
    // Off while its refresh runs: the next tick comes 30 s after this one's refresh has ended.
    Timer1->stop();
    listInboxInBackground();
}

void TfmMain::listInboxInBackground()
{
    if (refreshOp_ != 0)
        return; // the listing on its way serves (the timer's and a background check share it)
    refreshRows_.clear();
    refreshOp_ = bridge_->engine().list("inbox");
    paging_->refreshing(refreshOp_);
}

void TfmMain::onThreadRows(engine::OperationId id, std::vector<protocol::ThreadRow>& rows)
{
    if (id == refreshOp_) {
        refreshRows_.insert(refreshRows_.end(), std::make_move_iterator(rows.begin()),
                            std::make_move_iterator(rows.end()));
        return;
    }
    if (paging_->isNextPage(id)) {
        paging_->addPage(id, rows);
        return;
    }
    if (id != listOp_)
        return;
    if (awaitingRows_)
        replaceThreadRows();
    threads_->appendRows(paging_->take(id, rows));
}

void TfmMain::listFinished(engine::OperationId id, const engine::Outcome& outcome)
{
    using Kind = engine::Outcome::Kind;
    const bool tell = !outcome.ok() && outcome.kind != Kind::Cancelled && outcome.kind != Kind::SignedOut;
    if (paging_->isNextPage(id) || id == listOp_) {
        if (tell && outcome.kind == Kind::Refused && paging_->target() &&
            paging_->target()->kind == protocol::ListTarget::Kind::Search) {
            // The search found nothing to show: no rows of the folder before it under its node.
            if (id == listOp_ && awaitingRows_)
                replaceThreadRows();
            setStatus(QString::fromStdString(outcome.message)); // "Search could not be understood: ..."
        } else if (tell && id != listOp_)
            setStatus(FailureText(outcome));
        paging_->finished(id, outcome.ok());
    }
    if (id == listOp_) {
        if (outcome.ok()) {
            if (awaitingRows_)
                replaceThreadRows(); // an empty folder
            WebBrowser1->showBody(bodyLines_);
            if (listFolder_ == "inbox")
                inboxShown();
        } else {
            // The rows on screen stay, and take clicks again.
            awaitingRows_ = false;
            threads_->setWaiting(false);
            if (tell && outcome.kind != Kind::Refused)
                setStatus(FailureText(outcome));
        }
    }
    if (id == refreshOp_) {
        refreshOp_ = 0;
        std::vector<protocol::ThreadRow> fresh = std::move(refreshRows_);
        refreshRows_.clear();
        if (outcome.ok()) {
            emit inboxListed(fresh);
            // Another folder on screen, or one on its way: the view is not touched.
            if (shownFolder_ == "inbox" && !awaitingRows_)
                refreshInPlace(std::move(fresh));
        } else if (tell) {
            setStatus(FailureText(outcome));
        }
        if (timerWanted_)
            Timer1->start();
        refreshFinished(outcome);
    }
}

void TfmMain::refreshInPlace(std::vector<protocol::ThreadRow> fresh)
{
    if (focusedThread_ && std::none_of(fresh.begin(), fresh.end(), [this](const protocol::ThreadRow& row) {
            return row.ThreadId == *focusedThread_;
        })) {
        // The thread read went away elsewhere: its conversation goes with it.
        ListMsg->selectionModel()->clear();
        focusedThread_.reset();
        ClearConversation();
        WebBrowser1->clearBody();
    }
    // The reader's place: at the top the new threads show there, further down the same rows stay in view.
    QScrollBar* scroll = ListMsg->verticalScrollBar();
    const bool atTop = scroll->value() == scroll->minimum();
    const protocol::ThreadRow* top = threads_->rowAt(ListMsg->indexAt(QPoint(0, 0)).row());
    const std::string topId = top != nullptr ? top->ThreadId : std::string();
    threads_->refreshRows(std::move(fresh));
    paging_->rowsReplaced();
    if (atTop) {
        scroll->setValue(scroll->minimum());
    } else if (const int row = threads_->rowOf(topId); row >= 0) {
        ListMsg->scrollTo(threads_->index(row, 0), QAbstractItemView::PositionAtTop);
    }
}

void TfmMain::removeThreadRow(int row)
{
    const protocol::ThreadRow* removed = threads_->rowAt(row);
    if (removed == nullptr)
        return;
    listPacer_->changing();
    paging_->rowLeft(removed->ThreadId);
    if (focusedThread_ != removed->ThreadId) {
        threads_->removeRowAt(row);
        return;
    }
    // The focused thread goes: its conversation and body go too, and the nearest row below (else
    // above) that is staying takes the focus and opens; the other rows of the same command are on
    // their way out, and opening each would put a conversation between every two actions.
    ListMsg->selectionModel()->clear();
    focusedThread_.reset();
    ClearConversation();
    WebBrowser1->clearBody();
    threads_->removeRowAt(row);
    const auto staying = [this](int r) { return !commands_->leaving(threads_->rowAt(r)->ThreadId); };
    int next = row;
    while (next < threads_->rowCount() && !staying(next))
        ++next;
    if (next >= threads_->rowCount())
        for (next = row - 1; next >= 0 && !staying(next);)
            --next;
    if (next >= 0) {
        ListMsg->selectionModel()->setCurrentIndex(threads_->index(next, ThreadListModel::FromColumn),
                                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        // Its page's progress texts would hide the action's summary, which comes after them.
        quietConversation_ = convOp_;
    }
}

} // namespace tarnbox::ui
