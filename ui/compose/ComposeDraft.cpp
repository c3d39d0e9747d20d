// TfmSendMsg: the message kept on this computer while it is written, and the question before a
// window with something typed in it closes.
#include "tbSendMsg.h"

#include "core/Paths.h"
#include "protocol/ZipAttachment.h"
#include "ui/common/MessageBox.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimer>

namespace tarnbox::ui {

namespace fs = std::filesystem;

Draft TfmSendMsg::shown() const
{
    Draft draft;
    draft.to = edtTo->text();
    draft.cc = edtCC->text();
    draft.bcc = edtBcc->text();
    draft.subject = edtSubject->text();
    draft.body = Memo1->toPlainText();
    // The draft's own copies of the files, named by their place in the list.
    for (std::size_t i = 0; i < picked_.size(); ++i)
        draft.files << QStringLiteral("p%1/").arg(i) + QString::fromStdString(picked_[i].filename().string());
    draft.threadId = threadId_;
    draft.messageId = messageId_;
    for (std::size_t i = 0; i < carried_.size(); ++i) {
        draft.carried << QStringLiteral("c%1/").arg(i) + QString::fromStdString(carried_[i].path.filename().string());
        draft.carriedTypes << QString::fromStdString(carried_[i].type);
    }
    return draft;
}

bool TfmSendMsg::touched() const
{
    // The forwarded attachment came with the window: carrying it is not the user's doing.
    Draft now = shown();
    now.carried = start_.carried;
    now.carriedTypes = start_.carriedTypes;
    return now != start_;
}

void TfmSendMsg::contentChanged()
{
    // A deadline from the first change not yet kept, not a pause in the typing: steady typing is
    // kept too.
    if (!settled_ && !draftTimer_->isActive())
        draftTimer_->start();
}

void TfmSendMsg::setDraftDelay(std::chrono::milliseconds delay)
{
    draftTimer_->setInterval(delay);
}

void TfmSendMsg::changeEvent(QEvent* event)
{
    // Leaving the window keeps what is not kept yet: the program may not come back to it.
    if (event->type() == QEvent::ActivationChange && !isActiveWindow() && draftTimer_->isActive())
        keepDraft();
    QWidget::changeEvent(event);
}

void TfmSendMsg::keepDraft()
{
    keptDraft();
}

std::optional<std::string> TfmSendMsg::keptDraft()
{
    draftTimer_->stop();
    if (settled_)
        return std::nullopt;
    if (!touched()) {
        // Back to what it opened with: nothing to keep.
        if (!draftFile_.empty())
            drafts::Remove(draftFile_);
        draftFile_.clear();
        return std::nullopt;
    }
    try {
        if (draftFile_.empty())
            draftFile_ = drafts::NewPath();
        // Every file is kept beside the draft: the draft outlives the window, the files picked may
        // move, and the carried ones live in this window's cache folder, which goes with it.
        const Draft draft = shown();
        // A file that is already the draft's own copy follows it to its new name: the names move
        // up when a file before it is removed, and the old ones are taken away below.
        const fs::path folder = drafts::CarriedFolder(draftFile_);
        const auto owned = [&folder](const fs::path& path) {
            const fs::path relative = path.lexically_relative(folder);
            return !relative.empty() && *relative.begin() != "..";
        };
        for (std::size_t i = 0; i < picked_.size(); ++i) {
            const fs::path kept =
                drafts::KeepWith(draftFile_, picked_[i], draft.files[static_cast<int>(i)].toStdString());
            if (owned(picked_[i]))
                picked_[i] = kept;
        }
        for (std::size_t i = 0; i < carried_.size(); ++i) {
            const fs::path kept =
                drafts::KeepWith(draftFile_, carried_[i].path, draft.carried[static_cast<int>(i)].toStdString());
            if (owned(carried_[i].path))
                carried_[i].path = kept;
        }
        drafts::Save(draftFile_, draft);
        drafts::KeepOnly(draftFile_, draft.files + draft.carried);
        return std::nullopt;
    } catch (const drafts::SaveError& e) {
        Label4->setText(QStringLiteral("Not kept on this computer: ") + QString::fromStdString(e.what()));
        return e.reason();
    } catch (const std::exception& e) {
        Label4->setText(QStringLiteral("Not kept on this computer: ") + QString::fromStdString(e.what()));
        return std::string(e.what());
    }
}

void TfmSendMsg::dropDraft()
{
    draftTimer_->stop();
    settled_ = true;
    if (!draftFile_.empty())
        drafts::Remove(draftFile_);
    draftFile_.clear();
}

bool TfmSendMsg::mayClose()
{
    if (settled_)
        return true;
    if (!touched()) {
        dropDraft();
        return true;
    }
    const auto answer =
        MessageBox::ask(this, QStringLiteral("Compose Message"), QStringLiteral("Discard this message?"),
                        {{QMessageBox::Discard, QStringLiteral("Discard")},
                         {QMessageBox::Save, QStringLiteral("Keep as draft")},
                         {QMessageBox::Cancel, QStringLiteral("Cancel")}},
                        QMessageBox::Save, QMessageBox::Cancel);
    switch (answer) {
    case QMessageBox::Discard:
        dropDraft();
        return true;
    case QMessageBox::Save:
        if (const auto failed = keptDraft()) {
            // Closing now would throw the message away.
            MessageBox::warning(this,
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

void TfmSendMsg::RestoreDraft(const fs::path& file, const Draft& draft)
{
    draftFile_ = file;
    edtTo->setText(draft.to);
    edtCC->setText(draft.cc);
    edtBcc->setText(draft.bcc);
    setBccShown(!draft.bcc.isEmpty());
    edtSubject->setText(draft.subject);
    Memo1->setPlainText(draft.body);
    threadId_ = draft.threadId;
    messageId_ = draft.messageId;
    const fs::path folder = drafts::CarriedFolder(file);
    QStringList missing;
    std::error_code ec;
    for (const QString& name : draft.files) {
        const fs::path kept = folder / name.toStdString();
        if (fs::is_regular_file(kept, ec))
            picked_.push_back(kept);
        else
            missing << name.section(QLatin1Char('/'), -1);
    }
    if (!draft.attachment.isEmpty()) // an earlier version's draft names the file picked
        picked_.push_back(fs::path(draft.attachment.toStdString()));
    for (int i = 0; i < draft.carried.size(); ++i) {
        const fs::path kept = folder / draft.carried[i].toStdString();
        if (fs::is_regular_file(kept, ec))
            carried_.push_back({kept, draft.carriedTypes.value(i).isEmpty()
                                          ? "application/octet-stream"
                                          : draft.carriedTypes.value(i).toStdString()});
        else
            missing << draft.carried[i].section(QLatin1Char('/'), -1);
    }
    QString reason;
    if (!repack(&reason))
        Label4->setText(reason); // Send packs them again, and says so if it still cannot
    if (!missing.isEmpty())
        Label4->setText(QStringLiteral("%1 could not be carried along: no longer kept with the draft in %2")
                            .arg(missing.join(QStringLiteral(", ")), QString::fromStdString(folder.string())));
    showFiles();
    draftTimer_->stop(); // the file already holds all this
}

void TfmSendMsg::showSending()
{
    if (!send_)
        return;
    closedWhileSending_ = false;
    show();
    raise();
    activateWindow();
}

} // namespace tarnbox::ui
