// TfmSendMsg: a forwarded message's attachments, fetched through the engine and sent as they came
// (their own names and types, not packed).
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

void TfmSendMsg::CarryAttachments(const std::string& messageId,
                                  const std::vector<protocol::CardAttachment>& attachments)
{
    for (const protocol::CardAttachment& attachment : attachments)
        CarryAttachment(messageId, attachment);
}

void TfmSendMsg::CarryAttachment(const std::string& messageId, const protocol::CardAttachment& attachment)
{
    if (!bridge_)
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
    Carrying carrying;
    carryFolders_.emplace_back(pattern);
    carrying.target = carryFolders_.back() / protocol::SafeFileName(attachment.name);
    carrying.type = attachment.type.empty() ? "application/octet-stream" : attachment.type;
    carrying.fetch = bridge_->saveAttachment(messageId, attachment.id, carrying.target);
    const engine::OperationId id = carrying.fetch->id();
    connect(carrying.fetch.get(), &Operation::finished, this,
            [this, id](const engine::Outcome& outcome) { carryFinished(id, outcome); });
    carrying_.emplace(id, std::move(carrying));
    edtAttach1->setText(name + QStringLiteral(" (fetching\u2026)"));
    btnSend->setEnabled(false); // until the files are here
}

void TfmSendMsg::carryFinished(engine::OperationId id, const engine::Outcome& outcome)
{
    Carrying carrying = std::move(carrying_.at(id));
    carrying_.erase(id);
    carrying.fetch.release()->deleteLater(); // it is telling its end just now
    btnSend->setEnabled(send_ == nullptr && carrying_.empty());
    const QString name = QString::fromStdString(carrying.target.filename().string());
    if (!outcome.ok()) {
        Label4->setText(
            QStringLiteral("%1 could not be carried along: %2").arg(name, QString::fromStdString(outcome.message)));
        showFiles();
        return;
    }
    carried_.push_back({carrying.target, carrying.type});
    showFiles();
}

void TfmSendMsg::dropCarried()
{
    carrying_.clear(); // a download on its way stops, and leaves nothing behind
    std::error_code ignored;
    for (const fs::path& folder : carryFolders_)
        fs::remove_all(folder, ignored);
    carryFolders_.clear();
}

} // namespace tarnbox::ui
