#include "ListPaging.h"

#include "PageLine.h"
#include "ThreadListModel.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollBar>
#include <QTreeView>

#include <utility>

namespace tarnbox::ui {

ListPaging::ListPaging(engine::Engine& engine, QTreeView* view, ThreadListModel* model, QLabel* line, QObject* parent)
    : QObject(parent), engine_(engine), view_(view), model_(model), line_(line)
{
    QScrollBar* bar = view_->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, &ListPaging::nearEnd);
    connect(bar, &QScrollBar::rangeChanged, this, &ListPaging::nearEnd);
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(model_, signal, this, &ListPaging::updateLine);
    connect(model_, &QAbstractItemModel::modelReset, this, &ListPaging::updateLine);
    view_->installEventFilter(this);
    addTimer_.setSingleShot(true);
    addTimer_.setInterval(150);
    connect(&addTimer_, &QTimer::timeout, this, &ListPaging::addHeld);
    updateLine();
}

void ListPaging::begin(protocol::ListTarget target, engine::OperationId id)
{
    // The same list asked for again keeps its known total until the answer renews it: a failed
    // refresh leaves the rows on screen, and their total with them.
    if (!target_ || *target_ != target) {
        total_.reset();
        estimate_ = false;
    }
    target_ = std::move(target);
    firstOp_ = id;
    pageOp_ = 0;
    nextStart_.reset();
    pageSeen_ = {};
    ended_ = false;
    shown_.clear();
    toEnd_ = false;
    held_.clear();
    addTimer_.stop();
    updateLine();
}

void ListPaging::reset()
{
    begin({}, 0);
    target_.reset();
}

std::vector<protocol::ThreadRow> ListPaging::take(engine::OperationId id, std::vector<protocol::ThreadRow>& rows)
{
    std::vector<protocol::ThreadRow> fresh;
    if (id == 0 || (id != firstOp_ && id != pageOp_))
        return fresh;
    fresh.reserve(rows.size());
    pageSeen_.rows += rows.size();
    // Mail that arrived between two pages pushes threads already shown onto the next page.
    for (auto& row : rows)
        if (shown_.insert(row.ThreadId).second)
            fresh.push_back(std::move(row));
    return fresh;
}

void ListPaging::addPage(engine::OperationId id, std::vector<protocol::ThreadRow>& rows)
{
    std::vector<protocol::ThreadRow> fresh = take(id, rows);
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

void ListPaging::listPage(engine::OperationId id, const protocol::ListSummary& summary)
{
    if (id != 0 && id == refreshOp_) {
        if (summary.total && target_ && *target_ == protocol::ListTarget{protocol::ListTarget::Kind::Folder, "inbox"}) {
            total_ = summary.total;
            updateLine();
        }
        return;
    }
    if (id == 0 || (id != firstOp_ && id != pageOp_))
        return;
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

void ListPaging::finished(engine::OperationId id, bool ok)
{
    if (id == 0 || (id != firstOp_ && id != pageOp_))
        return;
    if (id == pageOp_)
        pageOp_ = 0;
    if (ok) {
        // Without an exact total the list ends at a short page, or an empty one when the page
        // does not say its size; a page without a summary moves on by its rows.
        const PageSeen page = std::exchange(pageSeen_, {});
        ended_ = page.rows == 0 || (page.pageSize && page.rows < static_cast<std::size_t>(*page.pageSize));
        if (!page.summary)
            nextStart_ = (id == firstOp_ ? 0 : nextStart_.value_or(0)) + static_cast<std::int64_t>(page.rows);
    }
    if (!ok) {
        addHeld();
        toEnd_ = false;
        if (id == firstOp_)
            nextStart_.reset(); // a list that did not load has no next page
        return;
    }
    if (toEnd_) {
        fetchMore();
        if (pageOp_ == 0) { // the last page is here: End lands on the last thread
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

void ListPaging::rowsReplaced()
{
    shown_.clear();
    for (int row = 0; row < model_->rowCount(); ++row)
        shown_.insert(model_->rowAt(row)->ThreadId);
    nextStart_ = model_->rowCount();
    ended_ = false;
    pageOp_ = 0; // a page on its way would land after the fresh rows out of place
    toEnd_ = false;
    held_.clear(); // read after the rows now replaced: asked for again from the fresh ones
    addTimer_.stop();
    updateLine();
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

void ListPaging::fetchMore()
{
    if (!target_ || pageOp_ != 0 || !nextStart_)
        return;
    if (total_ && !estimate_ ? *nextStart_ >= *total_ : ended_)
        return;
    if (engine_.session().connected == false)
        return;
    pageOp_ = engine_.list(*target_, *nextStart_);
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
            if (pageOp_ == 0)
                toEnd_ = false; // nothing more to load: End does what it always did
        }
    }
    return QObject::eventFilter(watched, event);
}

void ListPaging::updateLine()
{
    const QString text = PageLineText(target_.has_value(), model_->rowCount(), total_, estimate_);
    if (line_->text() == text)
        return;
    line_->setText(text);
    line_->setAccessibleDescription(text);
    QAccessibleEvent event(line_, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&event);
}

} // namespace tarnbox::ui
