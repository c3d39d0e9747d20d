// TfmSendMsg: a forwarded message's attachment, fetched through the engine and sent as it came
// (its own name and type, not packed).
#include "tbSendMsg.h"

#include "core/Paths.h"
#include "protocol/MessageSource.h"
#include "ui/main/EngineBridge.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <cstdlib>

namespace tarnbox::ui {

namespace fs = std::filesystem;

void TfmSendMsg::CarryAttachment(const std::string& messageId, const protocol::CardAttachment& attachment)
{
    if (!bridge_ || carry_)
        return;
    const QString name = QString::fromStdString(attachment.name);
    // A folder of its own: the file keeps the attachment's (cleaned) name, and no pick of another
    // window can land on it.
    std::error_code ec;
    const fs::path base = core::AttachmentFolder();
    fs::create_directories(base, ec);
    std::string pattern = (base / ".fwd-XXXXXX").string();
    if (ec || ::mkdtemp(pattern.data()) == nullptr) {
        Label4->setText(QStringLiteral("%1 could not be carried along: no folder for it in %2")
                            .arg(name, QString::fromStdString(base.string())));
        return;
    }
    carryFolder_ = pattern;
    carryTarget_ = carryFolder_ / protocol::SafeFileName(attachment.name);
    carryType_ = attachment.type.empty() ? "application/octet-stream" : attachment.type;
    carry_ = bridge_->saveAttachment(messageId, attachment.id, carryTarget_);
    connect(carry_.get(), &Operation::finished, this, &TfmSendMsg::carryFinished);
    edtAttach1->setText(name + QStringLiteral(" (fetching\u2026)"));
    btnSend->setEnabled(false); // until the file is here
}

void TfmSendMsg::carryFinished(const engine::Outcome& outcome)
{
    const OperationPtr ended = std::move(carry_);
    btnSend->setEnabled(send_ == nullptr);
    const QString name = QString::fromStdString(carryTarget_.filename().string());
    if (!outcome.ok()) {
        edtAttach1->clear();
        Label4->setText(
            QStringLiteral("%1 could not be carried along: %2").arg(name, QString::fromStdString(outcome.message)));
        return;
    }
    if (!attachmentPath_.empty()) // a file picked meanwhile wins
        return;
    attachmentPath_ = carryTarget_;
    attachmentSource_.clear();
    attachmentType_ = carryType_;
    rememberPacked();
    edtAttach1->setText(name);
}

void TfmSendMsg::dropCarried()
{
    carry_.reset(); // a download on its way stops, and leaves nothing behind
    std::error_code ignored;
    if (!carryFolder_.empty())
        fs::remove_all(carryFolder_, ignored);
    carryFolder_.clear();
}

} // namespace tarnbox::ui
