#pragma once

#include "engine/Outcome.h"

#include <QObject>
#include <QString>

class QLabel;
class QStatusBar;

namespace tarnbox::ui {

class ElidedLabel;

// The status bar's parts: the status text (plain text, elided, told to screen readers), the link
// offered beside it, the page line and the quota line; and the "cannot reach the mail service"
// state, which holds from the first request that finds the service gone to the next answer.
class StatusLine : public QObject
{
    Q_OBJECT
public:
    StatusLine(QStatusBar* bar, QObject* parent);

    void setText(const QString& text);
    // After every session operation: whether the service answered it.
    void serviceReached(engine::OperationKind kind, bool reached, const QString& detail);

    QLabel* offerLink() const { return offerLink_; } // Undo, Select all N
    QLabel* pageLine() const { return pageLine_; }   // "1–50 of 237"
    QLabel* quotaLine() const { return quotaLine_; } // "12 MB (1%) of 1000 MB"
    // "Working offline." beside the page line while no request may leave (Work Offline), or while
    // the checks find no service (then with why); empty: connected as usual.
    void setOffline(const QString& text);
    QString text() const;

private:
    QStatusBar* bar_;
    ElidedLabel* text_;
    QLabel* offerLink_;
    QLabel* pageLine_;
    QLabel* quotaLine_;
    QLabel* offlineLine_;
};

} // namespace tarnbox::ui
