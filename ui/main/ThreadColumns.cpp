#include "ThreadColumns.h"

#include "ThreadListModel.h"

#include <QEvent>
#include <QHeaderView>
#include <QTreeView>

#include <algorithm>
#include <numeric>

namespace tarnbox::ui {

namespace {

using M = ThreadListModel;

// The designed widths, and the least each text column keeps before a scroll bar is the only way.
constexpr int kDesigned[] = {20, 20, 20, 80, 100, 421, 100, 20};
constexpr int kLeast[] = {20, 20, 20, 48, 60, 16, 100, 16};

} // namespace

std::vector<int> FitThreadColumns(int width)
{
    std::vector<int> widths(std::begin(kDesigned), std::end(kDesigned));
    int over = std::accumulate(widths.begin(), widths.end(), 0) - width;
    if (over <= 0) {
        // Wider than designed: From and Subject share the rest, Subject the larger part.
        const int extra = -over;
        widths[M::FromColumn] += extra * 2 / 5;
        widths[M::SubjectColumn] += extra - extra * 2 / 5;
        return widths;
    }
    auto giveWay = [&](int column) {
        const int given = std::min(over, widths[column] - kLeast[column]);
        widths[column] -= given;
        over -= given;
    };
    giveWay(M::SnippetColumn);
    giveWay(M::IdColumn);
    if (over > 0) {
        // From and Subject alike, in proportion to what each can still give.
        const int fromSpare = widths[M::FromColumn] - kLeast[M::FromColumn];
        const int subjectSpare = widths[M::SubjectColumn] - kLeast[M::SubjectColumn];
        const int fromGives = std::min(fromSpare, over * fromSpare / std::max(1, fromSpare + subjectSpare));
        widths[M::FromColumn] -= fromGives;
        over -= fromGives;
        giveWay(M::SubjectColumn);
        giveWay(M::FromColumn);
    }
    return widths;
}

ThreadColumns::ThreadColumns(QTreeView* view) : QObject(view), view_(view)
{
    setObjectName(QStringLiteral("ThreadColumns"));
    QHeaderView* header = view_->header();
    for (int i = 0; i < header->count(); ++i)
        header->setSectionResizeMode(i, QHeaderView::Interactive);
    viewport_ = view_->viewport();
    viewport_->installEventFilter(this);
    // Only the user (a drag, a double click on an edge) resizes a section but the fitting itself.
    connect(header, &QHeaderView::sectionResized, this, [this] {
        if (!fittingNow_ && fitting_)
            setFitting(false); // the user's widths from now on
    });
    fit();
}

void ThreadColumns::setFitting(bool on)
{
    fitting_ = on;
    // The user's widths: the snippet takes what is left over, as it always did. Not from inside the
    // header's own resize signal.
    QMetaObject::invokeMethod(
        this,
        [this] {
            view_->header()->setSectionResizeMode(ThreadListModel::SnippetColumn,
                                                  fitting_ ? QHeaderView::Interactive : QHeaderView::Stretch);
            fit();
        },
        Qt::QueuedConnection);
}

bool ThreadColumns::eventFilter(QObject* watched, QEvent* event)
{
    // Compared with the viewport kept at the start: the view may be half destroyed when its
    // viewport's last events come.
    if (event->type() == QEvent::Resize && watched == viewport_)
        fit();
    return QObject::eventFilter(watched, event);
}

void ThreadColumns::fit()
{
    if (!fitting_)
        return;
    const std::vector<int> widths = FitThreadColumns(view_->viewport()->width());
    QHeaderView* header = view_->header();
    fittingNow_ = true;
    for (int i = 0; i < static_cast<int>(widths.size()) && i < header->count(); ++i)
        if (header->sectionSize(i) != widths[static_cast<std::size_t>(i)])
            header->resizeSection(i, widths[static_cast<std::size_t>(i)]);
    fittingNow_ = false;
}

} // namespace tarnbox::ui
