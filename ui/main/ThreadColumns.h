#pragma once

#include <QObject>

#include <vector>

class QTreeView;

namespace tarnbox::ui {

// The thread list's column widths for a viewport width: the designed widths when they fit; narrower,
// the snippet gives way first, then the id, then From and Subject (never below a readable least);
// wider, From and Subject share what is left over. The picture columns and Date keep theirs.
std::vector<int> FitThreadColumns(int width);

// Keeps the thread list's columns fitted to its width until the user drags a column's edge; from then
// on the widths are the user's and stay as set (and as the window layout keeps them).
class ThreadColumns : public QObject
{
    Q_OBJECT
public:
    explicit ThreadColumns(QTreeView* view);

    bool fitting() const { return fitting_; }
    void setFitting(bool on);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fit();

    QTreeView* view_;
    QObject* viewport_ = nullptr;
    bool fitting_ = true;
    bool fittingNow_ = false; // our own resizeSection calls, not the user's
};

} // namespace tarnbox::ui
