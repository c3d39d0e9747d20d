// TfmMain: what the thread list shows. A listing the user asks for replaces the rows once it
// delivers; the refresh timer updates the inbox in place; a failure leaves the rows on screen.
#include "tbMain.h"

#include "BodyView.h"
#include "ThreadListModel.h"

#include <QScrollBar>
#include <QTimer>
#include <QTreeView>

#include <algorithm>

namespace tarnbox::ui {

void TfmMain::OpenSearch(const std::string& folder)
{
    ClearConversation();
    WebBrowser1->clearBody();
    loadThreadList(folder);
}

void TfmMain::loadThreadList(const std::string& folder)
{
    // The rows on screen stay, greyed, until the new ones arrive: a failure leaves them, and two
    // listings never mix their rows.
    listOp_ = bridge_->engine().list(folder);
    listFolder_ = folder;
    awaitingRows_ = true;
    threads_->setWaiting(true);
}

void TfmMain::showNoThreads()
{
    threads_->clear();
    threads_->setWaiting(false);
    ++listGeneration_;
    listOp_ = 0;
    awaitingRows_ = false;
    shownFolder_.reset();
    focusedThread_.reset();
    ClearConversation();
}

void TfmMain::replaceThreadRows()
{
    threads_->clear();
    threads_->setWaiting(false);
    ++listGeneration_;
    awaitingRows_ = false;
    shownFolder_ = listFolder_;
    focusedThread_.reset();
    ClearConversation(); // a conversation asked from the replaced list is not shown under the new one
}

void TfmMain::timerTick()
{
    // Off while its refresh runs: the next tick comes 30 s after this one's refresh has ended.
    Timer1->stop();
    refreshRows_.clear();
    refreshOp_ = bridge_->engine().list("inbox");
}

void TfmMain::onThreadRows(engine::OperationId id, std::vector<protocol::ThreadRow>& rows)
{
    if (takeCheckRows(id, rows))
        return;
    if (id == refreshOp_) {
        refreshRows_.insert(refreshRows_.end(), std::make_move_iterator(rows.begin()),
                            std::make_move_iterator(rows.end()));
        return;
    }
    if (id != listOp_)
        return;
    if (awaitingRows_)
        replaceThreadRows();
    threads_->appendRows(std::move(rows));
}

void TfmMain::listFinished(engine::OperationId id, const engine::Outcome& outcome)
{
    using Kind = engine::Outcome::Kind;
    const bool tell = !outcome.ok() && outcome.kind != Kind::Cancelled && outcome.kind != Kind::SignedOut;
    if (id == listOp_) {
        if (outcome.ok()) {
            if (awaitingRows_)
                replaceThreadRows(); // an empty folder
            WebBrowser1->showBody(bodyLines_);
        } else {
            // The rows on screen stay, and take clicks again.
            awaitingRows_ = false;
            threads_->setWaiting(false);
            if (tell)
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
    }
    listingFinished(id, outcome); // background checks, and what new mail the inbox holds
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
    if (focusedThread_ != removed->ThreadId) {
        threads_->removeRowAt(row);
        return;
    }
    // The focused thread goes: its conversation and body go too, and the row below (else the one
    // above) takes the focus and opens.
    ListMsg->selectionModel()->clear();
    focusedThread_.reset();
    ClearConversation();
    WebBrowser1->clearBody();
    threads_->removeRowAt(row);
    const int next = std::min(row, threads_->rowCount() - 1);
    if (next >= 0)
        ListMsg->selectionModel()->setCurrentIndex(threads_->index(next, ThreadListModel::FromColumn),
                                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

} // namespace tarnbox::ui
