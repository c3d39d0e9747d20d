/*
 * Keeps one offer at a time in the status bar's label: offer() overwrites the kind, the callback
 * and the link, and a click, choose(), withdraw() or the timer ends it through clear(). An offer
 * stands as long as chosen_ is set, so clear() resets it together with the label and the timer.
 */
#include "StatusOffer.h"

#include <QLabel>
#include <QTimer>

namespace tarnbox::ui {

StatusOffer::StatusOffer(QLabel* link, QObject* parent) : QObject(parent), link_(link), timer_(new QTimer(this))
{
    timer_->setObjectName(QStringLiteral("OfferTimer"));
    timer_->setSingleShot(true);
    link_->setTextFormat(Qt::RichText);
    link_->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    link_->hide();
    connect(timer_, &QTimer::timeout, this, &StatusOffer::clear);
    connect(link_, &QLabel::linkActivated, this, [this] { choose(kind_); });
}

void StatusOffer::offer(const QString& kind, const QString& caption, std::function<void()> chosen, int ms)
{
    kind_ = kind;
    chosen_ = std::move(chosen);
    link_->setText(QStringLiteral("<a href=\"offer\">%1</a>").arg(caption.toHtmlEscaped()));
    link_->setAccessibleName(caption);
    link_->show();
    // An offer without a limit must stop a timer still running for the one it replaces, or that
    // timeout would clear it.
    if (ms > 0)
        timer_->start(ms);
    else
        timer_->stop();
    emit changed();
}

void StatusOffer::withdraw(const QString& kind)
{
    if (kind_ == kind)
        clear();
}

bool StatusOffer::choose(const QString& kind)
{
    if (!offered(kind))
        return false;
    // Cleared first: what it runs may offer something new.
    const std::function<void()> chosen = std::move(chosen_);
    clear();
    chosen();
    return true;
}

void StatusOffer::clear()
{
    timer_->stop();
    kind_.clear();
    chosen_ = nullptr;
    link_->hide();
    link_->clear();
    emit changed();
}

} // namespace tarnbox::ui
