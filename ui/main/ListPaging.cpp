#include "ListPaging.h"

#include "EngineBridge.h"
#include "FramePacer.h"
#include "SessionController.h"
#include "ThreadListModel.h"
#include "protocol/Folder.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QScrollBar>
#include <QTreeView>

#include <utility>

namespace tarnbox::ui {

ListPaging::ListPaging(EngineBridge& bridge, const SessionController& session, QTreeView* view, ThreadListModel* model,
                       QLabel* line, QObject* parent)
    : QObject(parent), bridge_(bridge), session_(session), view_(view), model_(model), line_(line)
{
    QScrollBar* bar = view_->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, &ListPaging::nearEnd);
    connect(bar, &QScrollBar::rangeChanged, this, &ListPaging::nearEnd);
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(model_, signal, this, &ListPaging::updateLine);
    connect(model_, &QAbstractItemModel::modelReset, this, &ListPaging::updateLine);
    // A listing arrives in batches of 500 rows, a few a millisecond; the view lays out and repaints
    // every visible row after each, shaping each cell's text again. The first batch paints at once,
    // later ones at most once a frame.
    connect(model_, &QAbstractItemModel::rowsAboutToBeInserted, this, [this] { FramePacer::of(view_)->changing(); });
    // The greyed look of a list being replaced is only paint.
    connect(model_, &ThreadListModel::waitingChanged, view_->viewport(),
            [viewport = view_->viewport()] { viewport->update(); });
    view_->installEventFilter(this);
    addTimer_.setSingleShot(true);
    addTimer_.setInterval(150);
    connect(&addTimer_, &QTimer::timeout, this, &ListPaging::addHeld);
    updateLine();
}

void ListPaging::begin(protocol::ListTarget target)
{
    // The same list asked for again keeps its known total until the answer renews it: a failed
    // refresh leaves the rows on screen, and their total with them.
    if (!target_ || *target_ != target) {
        total_.reset();
        estimate_ = false;
    }
    target_ = std::move(target);
    page_.reset();
    nextStart_.reset();
    pageSeen_ = {};
    ended_ = false;
    shown_.clear();
    toEnd_ = false;
    held_.clear();
    addTimer_.stop();
    whenAll_ = nullptr;
    updateLine();
}

void ListPaging::reset()
{
    begin({});
    target_.reset();
}

std::vector<protocol::ThreadRow> ListPaging::take(std::vector<protocol::ThreadRow>& rows)
{
    std::vector<protocol::ThreadRow> fresh;
    fresh.reserve(rows.size());
    pageSeen_.rows += rows.size();
    // Mail that arrived between two pages pushes threads already shown onto the next page.
    for (auto& row : rows)
        if (shown_.insert(row.ThreadId).second)
            fresh.push_back(std::move(row));
    return fresh;
}

void ListPaging::addPage(std::vector<protocol::ThreadRow>& rows)
{
    std::vector<protocol::ThreadRow> fresh = take(rows);
    if (!toEnd_) {
        model_->appendRows(std::move(fresh));
        return;
    }
    held_.insert(held_.end(), std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()));
    if (!addTimer_.isActive())
        addTimer_.start();
}

void ListPaging::addHeld()
{
    addTimer_.stop();
    if (!held_.empty())
        model_->appendRows(std::exchange(held_, {}));
}

void ListPaging::refreshFacts(const protocol::ListSummary& summary)
{
    if (summary.total && target_ && *target_ == protocol::FolderTarget(protocol::Folder::Inbox)) {
        total_ = summary.total;
        estimate_ = summary.estimate.value_or(false);
        updateLine();
    }
}

void ListPaging::updateFacts(const protocol::ListTarget& target, const protocol::ListSummary& summary)
{
    if (summary.total && target_ == target) {
        total_ = summary.total;
        estimate_ = summary.estimate.value_or(false);
        updateLine();
    }
}

void ListPaging::firstPage(const protocol::ListSummary& summary)
{
    facts(summary);
}

void ListPaging::facts(const protocol::ListSummary& summary)
{
    if (summary.total) {
        total_ = summary.total;
        estimate_ = summary.estimate.value_or(false);
    }
    pageSeen_.summary = true;
    pageSeen_.pageSize = summary.pageSize;
    if (summary.start && summary.pageSize && *summary.pageSize > 0)
        nextStart_ = *summary.start + *summary.pageSize;
    updateLine();
}

void ListPaging::firstFinished(bool ok)
{
    if (!ok)
        nextStart_.reset(); // a list that did not load has no next page
    else
        settlePage(true);
    finished(ok);
}

void ListPaging::settlePage(bool first)
{
    // Without an exact total the list ends at a short page, or an empty one when the page does not
    // say its size; a page without a summary moves on by its rows.
    const PageSeen page = std::exchange(pageSeen_, {});
    ended_ = page.rows == 0 || (page.pageSize && page.rows < static_cast<std::size_t>(*page.pageSize));
    if (stored_ && page.rows == 0) {
        nextStart_.reset(); // the store holds no more of it, whatever the service's total says
        return;
    }
    if (!page.summary)
        nextStart_ = (first ? 0 : nextStart_.value_or(0)) + static_cast<std::int64_t>(page.rows);
}

void ListPaging::finished(bool ok)
{
    if (!ok) {
        addHeld();
        toEnd_ = false;
        whenAll_ = nullptr;
        return;
    }
    if (whenAll_) {
        fetchMore();
        if (!page_) {
            addHeld();
            std::exchange(whenAll_, nullptr)();
        }
        return;
    }
    if (toEnd_) {
        fetchMore();
        if (!page_) { // the last page is here: End lands on the last thread
            addHeld();
            toEnd_ = false;
            if (const int rows = model_->rowCount(); rows > 0)
                view_->setCurrentIndex(model_->index(rows - 1, 0));
            view_->scrollToBottom();
        }
        return;
    }
    nearEnd(); // a short page may leave the list within a screen of its end
}

void ListPaging::rowsReplaced(const std::vector<std::string>* onlyAdded)
{
    if (onlyAdded != nullptr) {
        shown_.insert(onlyAdded->begin(), onlyAdded->end());
    } else {
        shown_.clear();
        for (int row = 0; row < model_->rowCount(); ++row)
            shown_.insert(model_->rowAt(row)->ThreadId);
    }
    nextStart_ = model_->rowCount();
    ended_ = false;
    page_.reset(); // a page on its way would land after the fresh rows out of place
    toEnd_ = false;
    held_.clear(); // read after the rows now replaced: asked for again from the fresh ones
    addTimer_.stop();
    whenAll_ = nullptr;
    updateLine();
}

void ListPaging::rowBack(const std::string& threadId)
{
    if (!shown_.insert(threadId).second)
        return;
    if (total_)
        ++*total_;
    if (nextStart_)
        ++*nextStart_;
    updateLine();
}

void ListPaging::loadAll(std::function<void()> done)
{
    whenAll_ = std::move(done);
    fetchMore();
    if (!page_) {
        addHeld();
        std::exchange(whenAll_, nullptr)();
    }
}

void ListPaging::rowLeft(const std::string& threadId)
{
    if (shown_.erase(threadId) == 0)
        return;
    if (total_ && *total_ > 0)
        --*total_;
    if (nextStart_ && *nextStart_ > 0)
        --*nextStart_;
    updateLine();
}

bool ListPaging::morePages() const
{
    if (!target_ || !nextStart_)
        return false;
    return total_ && !estimate_ ? *nextStart_ < *total_ : !ended_;
}

void ListPaging::fetchMore()
{
    if (!target_ || page_ || !nextStart_)
        return;
    if (total_ && !estimate_ ? *nextStart_ >= *total_ : ended_)
        return;
    if (!stored_ && !session_.connected())
        return;
    page_ = stored_ ? bridge_.storedList(*target_, *nextStart_) : bridge_.list(*target_, *nextStart_);
    connect(page_.get(), &Operation::threadRows, this, &ListPaging::addPage);
    connect(page_.get(), &Operation::listPage, this, &ListPaging::facts);
    connect(page_.get(), &Operation::finished, this, [this](const engine::Outcome& outcome) {
        const OperationPtr ended = std::move(page_);
        if (!outcome.ok())
            emit pageFailed(outcome);
        else
            settlePage(false);
        finished(outcome.ok());
    });
}

void ListPaging::nearEnd()
{
    // A list nobody sees is at no end: a hidden window asks for no pages.
    const int rows = model_->rowCount();
    if (!view_->isVisible() || rows == 0)
        return;
    // Counted in rows rather than from the scroll bar, whose range is set only once the view has
    // laid out the rows just added.
    const int rowHeight = std::max(1, view_->sizeHintForRow(0));
    const int screen = std::max(1, view_->viewport()->height() / rowHeight);
    const int value = view_->verticalScrollBar()->value();
    const int top = view_->verticalScrollMode() == QAbstractItemView::ScrollPerPixel ? value / rowHeight : value;
    if (rows - (top + screen) <= screen)
        fetchMore();
}

bool ListPaging::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == view_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_End) {
            toEnd_ = true;
            fetchMore();
            if (!page_)
                toEnd_ = false; // nothing more to load: End does what it always did
        }
    }
    return QObject::eventFilter(watched, event);
}

QString ListPaging::LineText(bool listing, int rows, std::optional<std::int64_t> total, bool estimate)
{
    if (!listing && rows == 0)
        return {};
    // Thousands grouped by commas whatever the desktop's language, as the 2004 pages wrote them.
    QLocale grouped = QLocale::c();
    grouped.setNumberOptions({});
    QString text = rows > 0 ? QStringLiteral("1\u2013") + grouped.toString(rows) : QStringLiteral("0");
    if (total)
        text += (estimate ? QStringLiteral(" of about ") : QStringLiteral(" of ")) +
                grouped.toString(static_cast<qlonglong>(std::max<std::int64_t>(*total, rows)));
    return text;
}

void ListPaging::updateLine()
{
    const QString text = LineText(target_.has_value(), model_->rowCount(), total_, estimate_);
    if (line_->text() == text)
        return;
    line_->setText(text);
    line_->setAccessibleDescription(text);
    QAccessibleEvent event(line_, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&event);
}

} // namespace tarnbox::ui
