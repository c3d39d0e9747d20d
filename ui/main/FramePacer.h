#pragma once

#include <QObject>
#include <QTimer>

class QWidget;

namespace tarnbox::ui {

// Paints a widget at most once a frame while its content changes in a burst. A thread list repaints
// every visible row when one row leaves (the rows below move up), shaping each cell's text again;
// done after every answer of a 100-thread action, that kept the GUI thread busy and slowed the worker
// beside it. The first change of a burst paints at once; later ones within the frame wait for its end.
class FramePacer : public QObject
{
    Q_OBJECT
public:
    explicit FramePacer(QWidget* target, int frameMs = 16);
    // The widget's pacer, made when it has none: whoever changes the widget shares its frames.
    static FramePacer* of(QWidget* target);

    // Before a change: holds the widget's paints back if one was painted within this frame.
    void changing();
    // A frame is running: a change now waits for its end (tests wait for that end).
    bool inFrame() const { return frame_.isActive(); }

private:
    void frameEnded();

    QWidget* target_;
    QTimer frame_;
    bool held_ = false;
};

} // namespace tarnbox::ui
