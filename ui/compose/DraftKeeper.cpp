#include "DraftKeeper.h"

#include "ComposeAttachments.h"
#include "ui/common/MessageBox.h"

#include <QTimer>

namespace tarnbox::ui {

DraftKeeper::DraftKeeper(std::function<Draft()> shown, ComposeAttachments& files, QObject* parent)
    : QObject(parent), shown_(std::move(shown)), files_(files), timer_(new QTimer(this))
{
    timer_->setObjectName(QStringLiteral("DraftTimer")); // tests shorten the pause
    timer_->setSingleShot(true);
    timer_->setInterval(1500);
    connect(timer_, &QTimer::timeout, this, [this] { keep(); });
}

void DraftKeeper::markStart()
{
    start_ = shown_();
}

bool DraftKeeper::touched() const
{
    // The forwarded attachment came with the window: carrying it is not the user's doing.
    Draft now = shown_();
    now.carried = start_.carried;
    now.carriedTypes = start_.carriedTypes;
    return now != start_;
}

void DraftKeeper::changed()
{
    // A deadline from the first change not yet kept, not a pause in the typing: steady typing is
    // kept too.
    if (!settled_ && !timer_->isActive())
        timer_->start();
}

bool DraftKeeper::pending() const
{
    return timer_->isActive();
}

void DraftKeeper::setDelay(std::chrono::milliseconds delay)
{
    timer_->setInterval(delay);
}

std::optional<std::string> DraftKeeper::keep()
{
    timer_->stop();
    if (settled_)
        return std::nullopt;
    if (!touched()) {
        // Back to what it opened with: nothing to keep.
        if (!file_.empty())
            drafts::Remove(file_);
        file_.clear();
        return std::nullopt;
    }
    try {
        if (file_.empty())
            file_ = drafts::NewPath();
        // Every file is kept beside the draft: the draft outlives the window, the files picked may
        // move, and the carried ones live in the window's cache folder, which goes with it.
        const Draft draft = shown_();
        files_.keepWith(file_, draft);
        drafts::Save(file_, draft);
        drafts::KeepOnly(file_, draft.files + draft.carried);
        return std::nullopt;
    } catch (const drafts::SaveError& e) {
        emit failed(QStringLiteral("Not kept on this computer: ") + QString::fromStdString(e.what()));
        return e.reason();
    } catch (const std::exception& e) {
        emit failed(QStringLiteral("Not kept on this computer: ") + QString::fromStdString(e.what()));
        return std::string(e.what());
    }
}

void DraftKeeper::drop()
{
    timer_->stop();
    settled_ = true;
    if (!file_.empty())
        drafts::Remove(file_);
    file_.clear();
}

bool DraftKeeper::mayClose(QWidget* window)
{
    if (settled_)
        return true;
    if (!touched()) {
        drop();
        return true;
    }
    const auto answer =
        MessageBox::ask(window, QStringLiteral("Compose Message"), QStringLiteral("Discard this message?"),
                        {{QMessageBox::Discard, QStringLiteral("Discard")},
                         {QMessageBox::Save, QStringLiteral("Keep as draft")},
                         {QMessageBox::Cancel, QStringLiteral("Cancel")}},
                        QMessageBox::Save, QMessageBox::Cancel);
    switch (answer) {
    case QMessageBox::Discard:
        drop();
        return true;
    case QMessageBox::Save:
        if (const auto failed = keep()) {
            // Closing now would throw the message away.
            MessageBox::warning(window,
                                QStringLiteral("The message could not be kept on this computer: %1. It stays open.")
                                    .arg(QString::fromStdString(*failed)));
            return false;
        }
        settled_ = true;
        return true;
    default:
        return false;
    }
}

void DraftKeeper::restored(const std::filesystem::path& file)
{
    file_ = file;
    timer_->stop(); // the file already holds all this
}

} // namespace tarnbox::ui
