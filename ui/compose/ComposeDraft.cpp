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
    draft.subject = edtSubject->text();
    draft.body = Memo1->toPlainText();
    if (!attachmentSource_.empty())
        draft.attachment = QString::fromStdString(attachmentSource_.string());
    draft.threadId = threadId_;
    draft.messageId = messageId_;
    if (carriedAttached() && !keptCarried_.empty()) {
        draft.carried = QString::fromStdString(keptCarried_.filename().string());
        draft.carriedType = QString::fromStdString(attachmentType_);
    }
    return draft;
}

bool TfmSendMsg::touched() const
{
    // The forwarded attachment came with the window: carrying it is not the user's doing.
    Draft now = shown();
    now.carried = start_.carried;
    now.carriedType = start_.carriedType;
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
        // The carried file lives in this window's cache folder, which goes with the window.
        if (carriedAttached() && keptCarried_.empty())
            keptCarried_ = drafts::KeepWith(draftFile_, attachmentPath_);
        drafts::Save(draftFile_, shown());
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
    edtSubject->setText(draft.subject);
    Memo1->setPlainText(draft.body);
    threadId_ = draft.threadId;
    messageId_ = draft.messageId;
    if (!draft.attachment.isEmpty()) {
        attachmentSource_ = fs::path(draft.attachment.toStdString());
        edtAttach1->setText(draft.attachment);
        try {
            const fs::path folder = core::AttachmentFolder();
            // Where the pack goes: while the file there is not this window's, Send packs it again.
            attachmentPath_ = folder / (attachmentSource_.filename().string() + ".png");
            attachmentPath_ = protocol::PackAttachment(attachmentSource_, folder);
            rememberPacked();
        } catch (const std::exception& e) {
            // Send packs it again, and says so if it still cannot.
            Label4->setText(QString::fromStdString(e.what()));
        }
    }
    if (!draft.carried.isEmpty()) {
        const fs::path kept = drafts::CarriedFolder(file) / draft.carried.toStdString();
        std::error_code ec;
        if (fs::is_regular_file(kept, ec)) {
            attachmentPath_ = kept;
            keptCarried_ = kept;
            attachmentSource_.clear();
            attachmentType_ =
                draft.carriedType.isEmpty() ? "application/octet-stream" : draft.carriedType.toStdString();
            rememberPacked();
            edtAttach1->setText(draft.carried);
        } else {
            Label4->setText(QStringLiteral("%1 could not be carried along: it is no longer at %2")
                                .arg(draft.carried, QString::fromStdString(kept.string())));
        }
    }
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
