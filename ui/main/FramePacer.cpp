#include "FramePacer.h"

#include <QWidget>

namespace tarnbox::ui {

FramePacer::FramePacer(QWidget* target, int frameMs) : QObject(target), target_(target)
{
    frame_.setSingleShot(true);
    frame_.setInterval(frameMs);
    connect(&frame_, &QTimer::timeout, this, &FramePacer::frameEnded);
}

FramePacer* FramePacer::of(QWidget* target)
{
    if (auto* pacer = target->findChild<FramePacer*>(QString(), Qt::FindDirectChildrenOnly))
        return pacer;
    return new FramePacer(target);
}

void FramePacer::changing()
{
    if (!frame_.isActive()) {
        frame_.start();
        return;
    }
    if (!held_ && target_->updatesEnabled()) {
        held_ = true;
        target_->setUpdatesEnabled(false);
    }
}

void FramePacer::frameEnded()
{
    if (!held_)
        return;
    held_ = false;
    target_->setUpdatesEnabled(true); // repaints the whole widget once
    frame_.start();                   // changes in the next frame wait for its end as well
}

} // namespace tarnbox::ui
