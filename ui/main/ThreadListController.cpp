#include "ThreadListController.h"

#include "EngineBridge.h"
#include "FramePacer.h"
#include "LabelChips.h"
#include "LabelMenu.h"
#include "ListPaging.h"
#include "SearchField.h"
#include "SessionController.h"
#include "StatusOffer.h"
#include "ThreadCommands.h"
#include "ThreadListModel.h"
#include "ui/compose/AddressBook.h"

#include <QEvent>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTimer>
#include <QTreeView>

#include <algorithm>

namespace tarnbox::ui {

namespace {

using protocol::ThreadAction;

// What a new message changes on its thread's row; a flag alone (read, starred) brings no card.
bool NewsIn(const protocol::ThreadRow& before, const protocol::ThreadRow& now)
{
    return before.Date != now.Date || before.Snippet != now.Snippet || before.From != now.From ||
           (now.Unread && !before.Unread);
}

bool IsSearch(const std::optional<protocol::ListTarget>& target)
{
    return target && target->kind == protocol::ListTarget::Kind::Search;
}

// Enter in the thread list opens the focused thread.
class EnterOpens : public QObject
{
public:
    EnterOpens(QObject* parent, std::function<void()> open) : QObject(parent), open_(std::move(open)) {}

protected:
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

// Which selections the user builds: Shift or Ctrl with a click or a move key grows it; a plain click
// or move makes the current row the selection again.
class SelectionGestures : public QObject
{
public:
    SelectionGestures(QObject* parent, std::function<void(bool)> building, std::function<void()> selectAll)
        : QObject(parent), building_(std::move(building)), selectAll_(std::move(selectAll))
    {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonPress) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton)
                building_((mouse->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier)) != 0);
        } else if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (key->matches(QKeySequence::SelectAll)) {
                selectAll_();
                return true;
            }
            switch (key->key()) {
            case Qt::Key_Up:
            case Qt::Key_Down:
            case Qt::Key_PageUp:
            case Qt::Key_PageDown:
            case Qt::Key_Home:
            case Qt::Key_End:
                building_((key->modifiers() & Qt::ShiftModifier) != 0);
                break;
            default:
                break;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void(bool)> building_;
    std::function<void()> selectAll_;
};

QString Count(std::int64_t n)
{
    return QLocale(QLocale::English).toString(static_cast<qlonglong>(n)); // "2,774"
}

const QString kSelectAll = QStringLiteral("select all");

} // namespace

ThreadListController::ThreadListController(EngineBridge& bridge, SessionController& session, QTreeView* view,
                                           SearchField* search, QLabel* pageLine, QWidget* window, StatusFn status)
    : QObject(window), bridge_(bridge), session_(session), view_(view), window_(window), status_(std::move(status)),
      model_(new ThreadListModel(this))
{
    view_->setModel(model_);
    view_->setItemDelegateForColumn(ThreadListModel::SubjectColumn, new LabelChipDelegate(view_));
    paging_ = new ListPaging(bridge_, session_, view_, model_, pageLine, this);
    commands_ = new ThreadCommands(bridge_, model_, view_, window_, status_);
    pacer_ = FramePacer::of(view_); // the one the listing's batches share
    timer_ = new QTimer(this);
    timer_->setObjectName(QStringLiteral("Timer1"));
    timer_->setInterval(30000);
    connect(timer_, &QTimer::timeout, this, [this] {
        // Off while its refresh runs: the next tick comes 30 s after this one's refresh has ended.
        timer_->stop();
        refreshInBackground();
    });
    connect(paging_, &ListPaging::pageFailed, this, &ThreadListController::pageFailed);
    connect(commands_, &ThreadCommands::rowRemoved, this, &ThreadListController::removeRow);
    connect(commands_, &ThreadCommands::rowReturned, this, &ThreadListController::returnRow);
    connect(view_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) { focusChanged(current); });
    view_->installEventFilter(new EnterOpens(this, [this] { openFocused(); }));
    auto* gestures = new SelectionGestures(
        this, [this](bool building) { marked_ = building; }, [this] { selectLoaded(); });
    view_->installEventFilter(gestures);
    view_->viewport()->installEventFilter(gestures);
    connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (!view_->selectionModel()->hasSelection())
            marked_ = false;
        // "Select all N" is offered for the rows Ctrl+A selected, not for a selection made since.
        if (offers_ && offers_->offered(kSelectAll) &&
            view_->selectionModel()->selectedRows().size() != model_->rowCount())
            offers_->withdraw(kSelectAll);
    });
    connect(search, &SearchField::searchRequested, this, &ThreadListController::runSearch);
    connect(search, &SearchField::cleared, this, &ThreadListController::endSearch);
    connect(search, &SearchField::downRequested, this, [this] {
        view_->setFocus(Qt::OtherFocusReason);
        if (!view_->currentIndex().isValid() && model_->rowCount() > 0)
            view_->setCurrentIndex(model_->index(0, ThreadListModel::FromColumn));
    });
}

const protocol::ThreadRow* ThreadListController::focusedRow() const
{
    return focused_ ? model_->rowAt(model_->rowOf(*focused_)) : nullptr;
}

std::optional<protocol::Folder> ThreadListController::shownFolder() const
{
    return shown_ ? protocol::FolderOf(*shown_) : std::nullopt;
}

void ThreadListController::open(const protocol::ListTarget& target)
{
    emit conversationCleared(true);
    emit opened(target);
    load(target);
}

void ThreadListController::load(const protocol::ListTarget& target)
{
    storeOnly_ = false;
    // Connected, a search runs on the service alone: what the store finds is no page of its answer.
    if (keepsMail() && !(IsSearch(target) && askService()))
        loadStored(target);
    else
        loadFromService(target);
}

void ThreadListController::loadFromService(const protocol::ListTarget& target)
{
    update_.reset();
    updateTarget_.reset();
    if (std::exchange(storedOnScreen_, false))
        emit updating(false);
    // The rows on screen stay, greyed, until the new ones arrive: a failure leaves them, and two
    // listings never mix their rows. The listing before this one is of no use now.
    listing_ = bridge_.list(target);
    listTarget_ = target;
    awaitingRows_ = true;
    model_->setWaiting(true);
    paging_->begin(target);
    paging_->setStored(false);
    connect(listing_.get(), &Operation::threadRows, this, [this](std::vector<protocol::ThreadRow>& rows) {
        AddressBook::of(bridge_).noteSeen(rows); // the addresses replies go to, for completion
        if (awaitingRows_)
            replaceRows();
        model_->appendRows(paging_->take(rows));
    });
    connect(listing_.get(), &Operation::listPage, paging_, &ListPaging::firstPage);
    connect(listing_.get(), &Operation::finished, this, &ThreadListController::listFinished);
}

void ThreadListController::useStore(std::function<bool()> serviceAnswers, std::function<bool()> workingOffline)
{
    serviceAnswers_ = std::move(serviceAnswers);
    offline_ = std::move(workingOffline);
}

void ThreadListController::openStored()
{
    if (!keepsMail())
        return;
    open(protocol::FolderTarget(protocol::Folder::Inbox));
    atStart_ = true;
}

void ThreadListController::loadStored(const protocol::ListTarget& target)
{
    // What the store holds replaces the rows at once; the service's answer follows in place.
    update_.reset();
    updateTarget_.reset();
    if (storedOnScreen_) {
        storedOnScreen_ = false;
        emit updating(false);
    }
    atStart_ = false;
    storedAsOf_ = 0;
    listing_ = bridge_.storedList(target);
    listTarget_ = target;
    awaitingRows_ = true;
    model_->setWaiting(true);
    paging_->begin(target);
    paging_->setStored(true);
    connect(listing_.get(), &Operation::threadRows, this, [this](std::vector<protocol::ThreadRow>& rows) {
        if (awaitingRows_)
            replaceRows();
        model_->appendRows(paging_->take(rows));
    });
    connect(listing_.get(), &Operation::listPage, paging_, &ListPaging::firstPage);
    connect(listing_.get(), &Operation::stored, this, [this](std::int64_t asOf) { storedAsOf_ = asOf; });
    connect(listing_.get(), &Operation::storedSearch, this, &ThreadListController::storedSearched);
    connect(listing_.get(), &Operation::finished, this, &ThreadListController::storedFinished);
}

void ThreadListController::storedFinished(const engine::Outcome& outcome)
{
    const OperationPtr ended = std::move(listing_);
    if (outcome.kind == engine::Outcome::Kind::Cancelled)
        return;
    const protocol::ListTarget target = *listTarget_;
    const bool held = outcome.ok() && (storedAsOf_ != 0 || model_->rowCount() > 0 || !awaitingRows_);
    if (!held) {
        // Nothing kept of it (or the store failed): as without a store.
        paging_->setStored(false);
        const bool start = std::exchange(atStart_, false);
        if (askService() && !storeOnly_) {
            loadFromService(target);
            return;
        }
        if (start) {
            showNothing(true);
            emit opened(std::nullopt);
            return;
        }
    }
    atStart_ = false;
    if (!outcome.ok()) {
        // The store could not be read and the service may not be asked: the rows on screen stay.
        paging_->firstFinished(false);
        awaitingRows_ = false;
        model_->setWaiting(false);
        if (Tells(outcome))
            status_(FailureText(outcome));
        return;
    }
    paging_->firstFinished(true);
    if (awaitingRows_)
        replaceRows(); // nothing kept: an empty list, not the rows of the folder before
    storedOnScreen_ = true;
    emit listed();
    if (askService() && !std::exchange(storeOnly_, false)) {
        startUpdate(target);
        return;
    }
    emit storedListed(target, held ? storedAsOf_ : 0);
}

void ThreadListController::startUpdate(const protocol::ListTarget& target)
{
    updateRows_.clear();
    updateTarget_ = target;
    update_ = bridge_.list(target);
    update_->setQuiet(true); // "Updating…" stays until the answer is in
    connect(update_.get(), &Operation::threadRows, this, [this](std::vector<protocol::ThreadRow>& rows) {
        AddressBook::of(bridge_).noteSeen(rows);
        updateRows_.insert(updateRows_.end(), std::make_move_iterator(rows.begin()),
                           std::make_move_iterator(rows.end()));
    });
    connect(update_.get(), &Operation::listPage, this, [this](const protocol::ListSummary& summary) {
        if (updateTarget_)
            paging_->updateFacts(*updateTarget_, summary);
    });
    connect(update_.get(), &Operation::finished, this, &ThreadListController::updateFinished);
    emit updating(true);
}

void ThreadListController::updateFinished(const engine::Outcome& outcome)
{
    const OperationPtr ended = std::move(update_);
    std::vector<protocol::ThreadRow> fresh = std::exchange(updateRows_, {});
    const std::optional<protocol::ListTarget> target = std::exchange(updateTarget_, std::nullopt);
    const bool onScreen = target && shown_ == target && !awaitingRows_;
    if (outcome.ok() && onScreen) {
        storedOnScreen_ = false;
        paging_->setStored(false);
        refreshInPlace(std::move(fresh));
        if (protocol::FolderOf(*target) == protocol::Folder::Inbox)
            showInbox();
    }
    emit updating(false);
    if (Tells(outcome))
        status_(FailureText(outcome)); // the stored rows stay
}

void ThreadListController::signedIn()
{
    if (keepsMail() && listing_ && listing_->kind() == engine::OperationKind::StoredList)
        return; // the stored listing on its way asks the service as it ends
    if (!updateShown())
        open(protocol::FolderTarget(protocol::Folder::Inbox));
}

bool ThreadListController::updateShown()
{
    if (!keepsMail() || !shown_ || !storedOnScreen_ || awaitingRows_ || update_ || !askService())
        return false;
    startUpdate(*shown_);
    return true;
}

void ThreadListController::showNothing(bool blankBody)
{
    if (offers_)
        offers_->withdraw(kSelectAll);
    listing_.reset();
    update_.reset();
    updateTarget_.reset();
    atStart_ = false;
    if (std::exchange(storedOnScreen_, false))
        emit updating(false);
    model_->clear();
    model_->setWaiting(false);
    commands_->listEmptied();
    awaitingRows_ = false;
    shown_.reset();
    focused_.reset();
    emit conversationCleared(blankBody);
    paging_->reset();
    emit emptied();
}

void ThreadListController::run(const std::optional<protocol::ListTarget>& target)
{
    if (target)
        open(*target);
    else
        showNothing(true); // the previous folder's threads do not stay under the node's highlight
}

void ThreadListController::choose(const std::optional<protocol::ListTarget>& target)
{
    if (keepsMail()) {
        // What is kept shows at once; the service's answer follows when it may be asked.
        run(target);
        if (!session_.connected() && target && offline_ && !offline_())
            session_.signIn([this] { updateShown(); });
        return;
    }
    if (session_.connected() || !target)
        run(target);
    if (!session_.connected())
        session_.signIn([this, target] {
            if (target)
                open(*target);
        });
}

void ThreadListController::replaceRows()
{
    if (offers_)
        offers_->withdraw(kSelectAll);
    model_->clear();
    // The view lays the rows out later: the old list's place would stand over the new rows (and
    // near their end, ask for their next page).
    view_->scrollToTop();
    model_->setWaiting(false);
    commands_->listEmptied();
    commands_->setFolder(listTarget_ ? protocol::FolderOf(*listTarget_) : std::nullopt);
    awaitingRows_ = false;
    shown_ = listTarget_;
    focused_.reset();
    emit conversationCleared(false); // a conversation asked from the replaced list is not shown under the new one
}

void ThreadListController::listFinished(const engine::Outcome& outcome)
{
    const OperationPtr ended = std::move(listing_);
    const bool tell = Tells(outcome);
    if (tell && outcome.kind == engine::Outcome::Kind::Refused && IsSearch(paging_->target())) {
        // The search found nothing to show: no rows of the folder before it under its node.
        if (awaitingRows_)
            replaceRows();
        status_(QString::fromStdString(outcome.message)); // "Search could not be understood: ..."
    }
    paging_->firstFinished(outcome.ok());
    if (outcome.ok()) {
        if (awaitingRows_)
            replaceRows(); // an empty folder
        emit listed();
        if (listTarget_ && protocol::FolderOf(*listTarget_) == protocol::Folder::Inbox)
            showInbox();
    } else if (keepsMail() && outcome.kind == engine::Outcome::Kind::Failed &&
               outcome.reason == engine::Outcome::Reason::Unreachable && listTarget_ && IsSearch(*listTarget_)) {
        // The service could not be reached: the store answers the search instead, and once only.
        storeOnly_ = true;
        loadStored(*listTarget_);
        if (tell)
            status_(FailureText(outcome));
    } else {
        // The rows on screen stay, and take clicks again.
        awaitingRows_ = false;
        model_->setWaiting(false);
        if (tell && outcome.kind != engine::Outcome::Kind::Refused)
            status_(FailureText(outcome));
    }
}

void ThreadListController::pageFailed(const engine::Outcome& outcome)
{
    if (!Tells(outcome))
        return;
    if (outcome.kind == engine::Outcome::Kind::Refused && IsSearch(paging_->target()))
        status_(QString::fromStdString(outcome.message));
    else
        status_(FailureText(outcome));
}

void ThreadListController::runSearch(const QString& query)
{
    if (!session_.connected() && !keepsMail()) {
        status_(QStringLiteral("Please Login First"));
        return;
    }
    const auto shown = paging_->target();
    if (!IsSearch(shown))
        beforeSearch_ = shown;
    open(protocol::ListTarget{protocol::ListTarget::Kind::Search, query.toStdString()});
}

void ThreadListController::endSearch()
{
    if (!IsSearch(paging_->target()))
        return; // no search on screen: Esc only emptied the field
    const auto back = std::exchange(beforeSearch_, std::nullopt);
    view_->setFocus();
    if (back && (session_.connected() || keepsMail())) {
        open(*back);
    } else {
        emit opened(back);
        showNothing(false);
    }
}

void ThreadListController::listAgain()
{
    if (session_.connected() && shown_)
        open(*shown_);
}

void ThreadListController::getNewMessage()
{
    if (!session_.connected())
        status_(QStringLiteral("Please Login First"));
    else if (inboxOnScreen() && !awaitingRows_)
        refreshInBackground(); // what the user reads stays, as at a check
    else
        open(protocol::FolderTarget(protocol::Folder::Inbox));
}

void ThreadListController::refreshInBackground()
{
    if (refresh_)
        return; // the listing on its way serves (the timer's and a background check share it)
    if (offline_ && offline_()) {
        if (timerWanted_)
            timer_->start(); // Work Offline: no check leaves; the timer ticks on for when it ends
        return;
    }
    refreshRows_.clear();
    refresh_ = bridge_.list(protocol::FolderTarget(protocol::Folder::Inbox));
    connect(refresh_.get(), &Operation::threadRows, this, [this](std::vector<protocol::ThreadRow>& rows) {
        refreshRows_.insert(refreshRows_.end(), std::make_move_iterator(rows.begin()),
                            std::make_move_iterator(rows.end()));
    });
    connect(refresh_.get(), &Operation::listPage, paging_, &ListPaging::refreshFacts);
    connect(refresh_.get(), &Operation::finished, this, &ThreadListController::refreshFinished);
}

void ThreadListController::refreshFinished(const engine::Outcome& outcome)
{
    const OperationPtr ended = std::move(refresh_);
    std::vector<protocol::ThreadRow> fresh = std::exchange(refreshRows_, {});
    if (outcome.ok()) {
        emit inboxListed(fresh);
        // Another folder on screen, or one on its way: the view is not touched.
        if (inboxOnScreen() && !awaitingRows_) {
            if (std::exchange(storedOnScreen_, false)) {
                update_.reset(); // this answer serves for it
                updateTarget_.reset();
                paging_->setStored(false);
                emit updating(false);
            }
            refreshInPlace(std::move(fresh));
        }
    } else if (Tells(outcome)) {
        status_(FailureText(outcome));
    }
    if (timerWanted_)
        timer_->start();
    emit refreshEnded(outcome);
}

bool ThreadListController::toggleTimer()
{
    timerWanted_ = !timerWanted_;
    if (timerWanted_)
        timer_->start();
    else
        timer_->stop();
    return timerWanted_;
}

void ThreadListController::refreshInPlace(std::vector<protocol::ThreadRow> fresh)
{
    if (focused_ && std::none_of(fresh.begin(), fresh.end(),
                                 [this](const protocol::ThreadRow& row) { return row.ThreadId == *focused_; })) {
        // The thread read went away elsewhere: its conversation goes with it.
        view_->selectionModel()->clear();
        focused_.reset();
        emit conversationCleared(true);
    }
    // The reader's place: at the top the new threads show there, further down the same rows stay in view.
    QScrollBar* scroll = view_->verticalScrollBar();
    const bool atTop = scroll->value() == scroll->minimum();
    const protocol::ThreadRow* top = model_->rowAt(view_->indexAt(QPoint(0, 0)).row());
    const std::string topId = top != nullptr ? top->ThreadId : std::string();
    const protocol::ThreadRow* read = focusedRow();
    const std::optional<protocol::ThreadRow> readBefore =
        read != nullptr ? std::optional<protocol::ThreadRow>(*read) : std::nullopt;
    const ThreadListModel::Refreshed refreshed = model_->refreshRows(std::move(fresh));
    paging_->rowsReplaced(refreshed.removed ? nullptr : &refreshed.inserted);
    // A new message in the thread read: its card joins the conversation.
    if (const protocol::ThreadRow* now = focusedRow(); readBefore && now != nullptr && NewsIn(*readBefore, *now))
        emit focusedThreadChanged(now->ThreadId);
    if (atTop) {
        scroll->setValue(scroll->minimum());
    } else if (const int row = model_->rowOf(topId); row >= 0) {
        view_->scrollTo(model_->index(row, 0), QAbstractItemView::PositionAtTop);
    }
}

void ThreadListController::removeRow(int row)
{
    const protocol::ThreadRow* removed = model_->rowAt(row);
    if (removed == nullptr)
        return;
    pacer_->changing();
    paging_->rowLeft(removed->ThreadId);
    if (focused_ != removed->ThreadId) {
        model_->removeRowAt(row);
        return;
    }
    // The focused thread goes: its conversation and body go too, and the nearest row below (else
    // above) that is staying takes the focus and opens; the other rows of the same command are on
    // their way out, and opening each would put a conversation between every two actions.
    view_->selectionModel()->clear();
    focused_.reset();
    emit conversationCleared(true);
    model_->removeRowAt(row);
    const auto staying = [this](int r) { return !commands_->leaving(model_->rowAt(r)->ThreadId); };
    int next = row;
    while (next < model_->rowCount() && !staying(next))
        ++next;
    if (next >= model_->rowCount())
        for (next = row - 1; next >= 0 && !staying(next);)
            --next;
    if (next >= 0) {
        // Its page's progress texts would hide the action's summary, which comes after them.
        quietNext_ = true;
        select(next);
        quietNext_ = false;
    }
}

void ThreadListController::returnRow(int row, const protocol::ThreadRow& thread)
{
    model_->insertRowAt(row, thread);
    paging_->rowBack(thread.ThreadId);
}

void ThreadListController::setOffers(StatusOffer* offers)
{
    offers_ = offers;
    commands_->setOffers(offers);
}

void ThreadListController::selectLoaded()
{
    const int rows = model_->rowCount();
    if (rows == 0)
        return;
    view_->selectAll();
    marked_ = true;
    const std::int64_t total = std::max<std::int64_t>(paging_->total().value_or(rows), rows);
    // An estimated total is only "about"; without one the link offers "all" unnumbered.
    const QString of = paging_->estimated() ? QStringLiteral("about ") + Count(total) : Count(total);
    if (paging_->total() || !paging_->morePages())
        status_(QStringLiteral("%1 of %2 selected.").arg(Count(rows), of));
    else
        status_(QStringLiteral("%1 selected.").arg(Count(rows)));
    if (offers_ && paging_->morePages())
        offers_->offer(kSelectAll,
                       paging_->total() && !paging_->estimated() ? QStringLiteral("Select all %1").arg(of)
                                                                 : QStringLiteral("Select all"),
                       [this] { selectEvery(); });
}

void ThreadListController::selectEvery()
{
    status_(QStringLiteral("Selecting all\u2026"));
    paging_->loadAll([this] {
        view_->selectAll();
        marked_ = true;
        status_(QStringLiteral("All %1 selected.").arg(Count(model_->rowCount())));
    });
}

bool ThreadListController::undo()
{
    return commands_->undo();
}

void ThreadListController::focusChanged(const QModelIndex& current)
{
    const protocol::ThreadRow* row = model_->rowAt(current.row());
    if (row == nullptr) {
        emit conversationCleared(false);
        return;
    }
    focused_ = row->ThreadId;
    emit threadChosen(*row, quietNext_);
}

void ThreadListController::select(int row)
{
    view_->selectionModel()->setCurrentIndex(model_->index(row, ThreadListModel::FromColumn),
                                             QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void ThreadListController::openInInbox(const std::string& threadId)
{
    pendingOpen_ = threadId;
    open(protocol::FolderTarget(protocol::Folder::Inbox)); // its own listing opens the thread
}

void ThreadListController::showInbox()
{
    emit inboxShown(*model_);
    // The thread a notification was chosen for opens once its inbox listing is on screen.
    if (const auto open = std::exchange(pendingOpen_, std::nullopt))
        if (const int row = model_->rowOf(*open); row >= 0)
            select(row);
}

void ThreadListController::moveFocus(int delta)
{
    const int rows = model_->rowCount();
    if (rows == 0)
        return;
    const QModelIndex current = view_->currentIndex();
    const int row = current.isValid() ? std::clamp(current.row() + delta, 0, rows - 1) : 0;
    // Rows marked with x stay marked while j and k move on, as in the web interface.
    view_->selectionModel()->setCurrentIndex(model_->index(row, 0),
                                             marked_ ? QItemSelectionModel::NoUpdate
                                                     : QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void ThreadListController::openFocused()
{
    if (view_->currentIndex().isValid())
        focusChanged(view_->currentIndex());
}

void ThreadListController::toggleSelected()
{
    const QModelIndex current = view_->currentIndex();
    if (!current.isValid())
        return;
    QItemSelectionModel* selection = view_->selectionModel();
    if (!marked_) {
        // The row the cursor selected becomes the first one marked, not unmarked.
        marked_ = true;
        selection->select(current, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        return;
    }
    selection->select(current, QItemSelectionModel::Toggle | QItemSelectionModel::Rows);
}

void ThreadListController::focusList()
{
    view_->setFocus();
}

bool ThreadListController::act(ThreadAction action, const std::string& label)
{
    return commands_->run(action, label);
}

void ThreadListController::markRead(const std::string& threadId)
{
    const int row = model_->rowOf(threadId);
    if (const protocol::ThreadRow* r = model_->rowAt(row); r != nullptr && r->Unread)
        model_->setUnread(row, false);
}

void ThreadListController::fillLabelMenu(QMenu* menu, std::vector<std::string> names)
{
    // What each chosen thread carries: as its conversation told it when it has, else as its row was listed.
    const LabelMenuFacts facts{commands_->targets(), [this](const std::string& id) {
                                   const std::vector<std::string>* known = commands_->labelsOf(id);
                                   const protocol::ThreadRow* row = model_->rowAt(model_->rowOf(id));
                                   return known != nullptr ? known : row != nullptr ? &row->Labels : nullptr;
                               }};
    FillLabelMenu(
        menu, facts, std::move(names),
        [this](const std::string& label, bool all) {
            act(all ? protocol::ThreadAction::RemoveLabel : protocol::ThreadAction::AddLabel, label);
        },
        [this] { newLabel(); });
}

void ThreadListController::newLabel()
{
    bool ok = false;
    const QString name = QInputDialog::getText(window_, QStringLiteral("New label"), QStringLiteral("Label name:"),
                                               QLineEdit::Normal, {}, &ok);
    if (!ok)
        return;
    const std::string label = name.trimmed().toStdString();
    if (act(protocol::ThreadAction::AddLabel, label))
        emit labelMade(label);
}

void ThreadListController::labelChanged(const std::string& from, const std::string& to)
{
    model_->renameLabel(from, to);
    commands_->renameLabel(from, to);
    // The label on screen is gone under its old name: list it under the new one, or the inbox.
    if (shown_ && shown_->kind == protocol::ListTarget::Kind::Label && shown_->name == from)
        open(to.empty() ? protocol::FolderTarget(protocol::Folder::Inbox)
                        : protocol::ListTarget{protocol::ListTarget::Kind::Label, to});
}

} // namespace tarnbox::ui
