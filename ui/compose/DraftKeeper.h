#pragma once

#include "DraftStore.h"

#include <QObject>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

class QTimer;
class QWidget;

namespace tarnbox::ui {

class ComposeAttachments;

// Keeps one compose window's message on this computer while it is written: a deadline after the
// first change not yet kept, at once when asked (the window losing activation, a send), and the
// question before a window with something typed in it closes.
class DraftKeeper : public QObject
{
    Q_OBJECT
public:
    // `shown` reads what the window holds now; the files are kept beside the draft.
    DraftKeeper(std::function<Draft()> shown, ComposeAttachments& files, QObject* parent);

    // What the window holds now counts as what it opened with: not the user's.
    void markStart();
    bool touched() const;
    // Something changed: kept when the deadline runs out.
    void changed();
    bool pending() const;
    void setDelay(std::chrono::milliseconds delay);
    // Writes the draft now (or removes it when the window is back to what it opened with); the
    // reason when it could not be written, which failed() has shown too.
    std::optional<std::string> keep();
    // Sent or discarded: the file goes, and nothing more is kept.
    void drop();
    bool settled() const { return settled_; }
    // False when the window stays open: the user said so, or keeping the draft failed.
    bool mayClose(QWidget* window);
    // The window shows a kept draft: the same file is kept up to date.
    void restored(const std::filesystem::path& file);
    const std::filesystem::path& file() const { return file_; }

signals:
    void failed(const QString& text);

private:
    std::function<Draft()> shown_;
    ComposeAttachments& files_;
    QTimer* timer_ = nullptr;
    Draft start_;
    std::filesystem::path file_;
    bool settled_ = false; // sent, discarded or kept on closing: nothing more to keep
};

} // namespace tarnbox::ui
