// TfmSendMsg: the files attached, listed with their sizes, packed into one archive or sent each as
// it is, and set aside for the send.
#include "tbSendMsg.h"

#include "ComposeSettings.h"
#include "core/Paths.h"
#include "protocol/ContentTypes.h"
#include "protocol/ZipAttachment.h"
#include "ui/common/FileDialog.h"
#include "ui/common/MessageBox.h"

#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMimeData>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

namespace tarnbox::ui {

namespace {

namespace fs = std::filesystem;

template <typename Id> std::optional<Id> IdOf(const fs::path& path)
{
    struct stat st = {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return Id{static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino),
              static_cast<unsigned long long>(st.st_size),
              static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

QString SizeText(const fs::path& path)
{
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return ec ? QStringLiteral("?") : QLocale().formattedDataSize(static_cast<qint64>(size));
}

// A link when it can (same file system), else a copy.
bool LinkOrCopy(const fs::path& from, const fs::path& to)
{
    std::error_code ec;
    fs::create_hard_link(from, to, ec);
    if (ec)
        fs::copy_file(from, to, ec);
    return !ec;
}

} // namespace

QWidget* TfmSendMsg::buildFiles()
{
    auto* box = new QWidget;
    auto* rows = new QVBoxLayout(box);
    rows->setContentsMargins(0, 0, 0, 0);
    lstAttachments = new QTreeWidget;
    lstAttachments->setObjectName(QStringLiteral("lstAttachments"));
    lstAttachments->setAccessibleName(QStringLiteral("Attached files"));
    lstAttachments->setColumnCount(3);
    lstAttachments->setHeaderLabels({QStringLiteral("File"), QStringLiteral("Size"), QString()});
    lstAttachments->setRootIsDecorated(false);
    lstAttachments->header()->setStretchLastSection(false);
    lstAttachments->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    lstAttachments->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    lstAttachments->header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    lstAttachments->setMaximumHeight(lstAttachments->fontMetrics().lineSpacing() * 6);
    rows->addWidget(lstAttachments);
    cbPackZip = new QCheckBox(QStringLiteral("Pack attachments into a ZIP archive"));
    cbPackZip->setObjectName(QStringLiteral("cbPackZip"));
    cbPackZip->setChecked(true);
    lblPackNote = new QLabel;
    lblPackNote->setObjectName(QStringLiteral("lblPackNote"));
    lblPackNote->setTextFormat(Qt::PlainText);
    lblPackNote->setWordWrap(true);
    auto* pack = new QHBoxLayout;
    pack->addWidget(cbPackZip);
    pack->addWidget(lblPackNote, 1);
    rows->addLayout(pack);
    connect(cbPackZip, &QCheckBox::toggled, this, [this](bool on) {
        compose::SaveOption("SendFilesAsIs", on ? "0" : "1"); // the next window starts the same way
        QString reason;
        if (!repack(&reason))
            showBox(this, true, QStringLiteral("Attachment"), reason);
        showFiles();
    });
    return box;
}

void TfmSendMsg::PackAttachment()
{
    const QStringList chosen = FileDialog::getOpenFileNames(this, QStringLiteral("Attach files"));
    if (!chosen.isEmpty())
        AddFiles(chosen);
}

bool TfmSendMsg::AddFiles(const QStringList& paths)
{
    const std::vector<fs::path> before = picked_;
    for (const QString& name : paths) {
        const fs::path path = name.toStdString();
        std::error_code ec;
        if (!fs::is_regular_file(path, ec) || !std::ifstream(path, std::ios::binary)) {
            showBox(this, true, QStringLiteral("Attachment"),
                    QStringLiteral("Cannot read the file %1.\nNothing more is attached.").arg(name));
            return false;
        }
        if (std::find(picked_.begin(), picked_.end(), path) == picked_.end())
            picked_.push_back(path);
    }
    QString reason;
    if (!repack(&reason)) {
        picked_ = before; // what was attached before still goes out
        repack(&reason);
        showBox(this, true, QStringLiteral("Attachment"), reason + QStringLiteral("\nNothing more is attached."));
        return false;
    }
    showFiles();
    contentChanged();
    return true;
}

void TfmSendMsg::RemoveFile(int index)
{
    const int pickedCount = static_cast<int>(picked_.size());
    if (index < 0 || index >= pickedCount + static_cast<int>(carried_.size()))
        return;
    if (index < pickedCount)
        picked_.erase(picked_.begin() + index);
    else
        carried_.erase(carried_.begin() + (index - pickedCount));
    QString reason;
    if (!repack(&reason))
        showBox(this, true, QStringLiteral("Attachment"), reason);
    showFiles();
    contentChanged();
}

void TfmSendMsg::showFiles()
{
    lstAttachments->clear();
    QStringList names;
    const auto addRow = [this, &names](const fs::path& path, const QString& tip) {
        const int index = lstAttachments->topLevelItemCount();
        auto* item =
            new QTreeWidgetItem(lstAttachments, {QString::fromStdString(path.filename().string()), SizeText(path)});
        item->setToolTip(0, tip);
        auto* remove = new QToolButton;
        remove->setText(QStringLiteral("Remove"));
        remove->setObjectName(QStringLiteral("btnRemoveFile%1").arg(index));
        remove->setAccessibleName(QStringLiteral("Remove ") + item->text(0));
        connect(remove, &QToolButton::clicked, this, [this, index] { RemoveFile(index); });
        lstAttachments->setItemWidget(item, 2, remove);
        names << item->text(0);
    };
    for (const fs::path& p : picked_)
        addRow(p, QString::fromStdString(p.string()));
    for (const Carried& c : carried_)
        addRow(c.path, QStringLiteral("Forwarded, sent as it came (%1)").arg(QString::fromStdString(c.type)));
    lstAttachments->setVisible(!names.isEmpty());
    // One file shows its full path, as the field always did; several, their names.
    edtAttach1->setText(picked_.size() == 1 && carried_.empty() ? QString::fromStdString(picked_.front().string())
                                                                : names.join(QStringLiteral(", ")));
    if (picked_.empty())
        lblPackNote->setText(carried_.empty() ? QString() : QStringLiteral("Forwarded files arrive as they came."));
    else if (cbPackZip->isChecked())
        lblPackNote->setText(QStringLiteral("They will arrive as %1, a ZIP archive.")
                                 .arg(QString::fromStdString(picked_.front().filename().string() + ".png")));
    else
        lblPackNote->setText(QStringLiteral("Each file will arrive as it is, with its own name."));
}

void TfmSendMsg::rememberPacked()
{
    packedId_ = IdOf<FileId>(attachmentPath_);
}

bool TfmSendMsg::packedIsOurs() const
{
    return packedId_ && IdOf<FileId>(attachmentPath_) == packedId_;
}

void TfmSendMsg::dropPacked()
{
    std::error_code ignored;
    if (!attachmentPath_.empty() && packedIsOurs())
        fs::remove(attachmentPath_, ignored);
    attachmentPath_.clear();
    packedId_.reset();
}

bool TfmSendMsg::repack(QString* reason)
{
    if (picked_.empty() || !cbPackZip->isChecked()) {
        dropPacked();
        return true;
    }
    try {
        const fs::path folder = core::AttachmentFolder();
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec)
            throw protocol::ZipError("Cannot create the folder " + folder.string() + ": " + ec.message());
        const fs::path earlier = attachmentPath_;
        const bool earlierOurs = packedIsOurs();
        const fs::path packed = protocol::PackAttachments(picked_, folder);
        if (!earlier.empty() && earlier != packed && earlierOurs)
            fs::remove(earlier, ec); // one archive goes with a message
        attachmentPath_ = packed;
        rememberPacked();
        return true;
    } catch (const std::exception& e) {
        *reason = QString::fromStdString(e.what());
        return false;
    }
}

bool TfmSendMsg::repackUnlessOurs(QString* reason)
{
    // Every send takes the packed file away, and another window may have packed a file of the same
    // name over it: the picks are packed again, so the archive sent is always this window's.
    if (!cbPackZip->isChecked() || picked_.empty() || packedIsOurs())
        return true;
    attachmentPath_.clear();
    return repack(reason);
}

bool TfmSendMsg::setAside(std::vector<protocol::MailAttachment>& parts, QString* reason)
{
    parts.clear();
    const bool packed = cbPackZip->isChecked() && !picked_.empty();
    if (!packed && picked_.empty() && carried_.empty())
        return true;
    // The send gets its files to itself, out of reach of later picks and other windows: each in a
    // folder of its own, so two files of one name keep their names.
    const fs::path base = core::AttachmentFolder();
    std::error_code ec;
    fs::create_directories(base, ec);
    std::string pattern = (base / ".send-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        *reason =
            QStringLiteral("Cannot set the files aside for sending in %1.").arg(QString::fromStdString(base.string()));
        return false;
    }
    sendFolder_ = pattern;
    int n = 0;
    const auto place = [&](const fs::path& from, const std::string& type, bool move) {
        const fs::path folder = sendFolder_ / std::to_string(n++);
        fs::create_directory(folder, ec);
        const fs::path to = folder / from.filename();
        if (move) {
            fs::rename(from, to, ec);
            if (ec)
                return false;
        } else if (!LinkOrCopy(from, to)) {
            return false;
        }
        parts.push_back({to.string(), type});
        return true;
    };
    bool ok = true;
    if (packed)
        ok = place(attachmentPath_, "image/png", true); // packed again for the next send
    else
        for (const fs::path& p : picked_)
            ok = ok && place(p, protocol::ContentTypeOf(p.filename().string()), false);
    for (const Carried& c : carried_)
        ok = ok && place(c.path, c.type, false);
    if (!ok) {
        *reason =
            QStringLiteral("Cannot set the files aside for sending in %1.").arg(QString::fromStdString(base.string()));
        dropSendFolder();
        parts.clear();
        return false;
    }
    return true;
}

void TfmSendMsg::dragEnterEvent(QDragEnterEvent* event)
{
    const QList<QUrl> urls = event->mimeData()->urls();
    if (!urls.isEmpty() && std::all_of(urls.begin(), urls.end(), [](const QUrl& u) { return u.isLocalFile(); }))
        event->acceptProposedAction();
}

void TfmSendMsg::dropEvent(QDropEvent* event)
{
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile())
            paths << url.toLocalFile();
    if (!paths.isEmpty()) {
        event->acceptProposedAction();
        AddFiles(paths);
    }
}

} // namespace tarnbox::ui
