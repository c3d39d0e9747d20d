#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QLabel;
class QTimer;

namespace tarnbox::ui {

// One command offered as a link beside the status text ("Undo", "Select all 2,774"): chosen by a
// click on it (or its key, through choose()); gone once chosen, withdrawn, replaced by another offer,
// or when its time is up.
class StatusOffer : public QObject
{
    Q_OBJECT
public:
    // The label is the status bar's; it is hidden while nothing is offered.
    StatusOffer(QLabel* link, QObject* parent);

    // A kind names who offered it, so that only its owner withdraws it; ms 0: no time limit.
    void offer(const QString& kind, const QString& caption, std::function<void()> chosen, int ms = 0);
    void withdraw(const QString& kind);
    bool offered(const QString& kind) const { return chosen_ && kind_ == kind; }
    bool offering() const { return static_cast<bool>(chosen_); }
    // Runs what is offered, if it is of this kind; false when nothing of it is.
    bool choose(const QString& kind);

signals:
    void changed(); // something offered, or nothing any more

private:
    void clear();

    QLabel* link_;
    QTimer* timer_;
    QString kind_;
    std::function<void()> chosen_;
};

} // namespace tarnbox::ui
