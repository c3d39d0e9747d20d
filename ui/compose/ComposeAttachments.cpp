#include "ComposeAttachments.h"

#include "core/Paths.h"
#include "protocol/ContentTypes.h"
#include "protocol/MessageSource.h"
#include "protocol/ZipAttachment.h"
#include "ui/main/EngineBridge.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace tarnbox::ui {

namespace fs = std::filesystem;

namespace {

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

ComposeAttachments::ComposeAttachments(EngineBridge& bridge, QObject* parent) : QObject(parent), bridge_(&bridge) {}

ComposeAttachments::~ComposeAttachments()
{
    dropSendFolder(); // the engine, ended before its windows, has finished the send by now
    dropCarried();
}

std::optional<ComposeAttachments::FileId> ComposeAttachments::IdOf(const fs::path& path)
{
    struct stat st = {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return FileId{static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino),
                  static_cast<unsigned long long>(st.st_size),
                  static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

bool ComposeAttachments::add(const QStringList& paths, QString* reason)
{
    const std::vector<fs::path> before = picked_;
    for (const QString& name : paths) {
        const fs::path path = name.toStdString();
        std::error_code ec;
        if (!fs::is_regular_file(path, ec) || !std::ifstream(path, std::ios::binary)) {
            picked_ = before;
            *reason = QStringLiteral("Cannot read the file %1.\nNothing more is attached.").arg(name);
            return false;
        }
        if (std::find(picked_.begin(), picked_.end(), path) == picked_.end())
            picked_.push_back(path);
    }
    if (!repack(reason)) {
        picked_ = before; // what was attached before still goes out
        QString ignored;
        repack(&ignored);
        *reason += QStringLiteral("\nNothing more is attached.");
        return false;
    }
    return true;
}

bool ComposeAttachments::remove(int index, QString* reason)
{
    const int pickedCount = static_cast<int>(picked_.size());
    if (index < 0 || index >= pickedCount + static_cast<int>(carried_.size()))
        return true;
    if (index < pickedCount)
        picked_.erase(picked_.begin() + index);
    else
        carried_.erase(carried_.begin() + (index - pickedCount));
    return repack(reason);
}

bool ComposeAttachments::setPacked(bool packed, QString* reason)
{
    packed_ = packed;
    return repack(reason);
}

bool ComposeAttachments::packedIsOurs() const
{
    return packedId_ && IdOf(archive_) == packedId_;
}

void ComposeAttachments::dropPacked()
{
    std::error_code ignored;
    if (!archive_.empty() && packedIsOurs())
        fs::remove(archive_, ignored);
    archive_.clear();
    packedId_.reset();
}

bool ComposeAttachments::repack(QString* reason)
{
    if (picked_.empty() || !packed_) {
        dropPacked();
        return true;
    }
    try {
        const fs::path folder = core::AttachmentFolder();
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec)
            throw protocol::ZipError("Cannot create the folder " + folder.string() + ": " + ec.message());
        const fs::path earlier = archive_;
        const bool earlierOurs = packedIsOurs();
        const fs::path archive = protocol::PackAttachments(picked_, folder);
        if (!earlier.empty() && earlier != archive && earlierOurs)
            fs::remove(earlier, ec); // one archive goes with a message
        archive_ = archive;
        packedId_ = IdOf(archive_);
        return true;
    } catch (const std::exception& e) {
        *reason = QString::fromStdString(e.what());
        return false;
    }
}

bool ComposeAttachments::repackUnlessOurs(QString* reason)
{
    // Every send takes the packed file away, and another window may have packed a file of the same
    // name over it: the picks are packed again, so the archive sent is always this window's.
    if (!packed_ || picked_.empty() || packedIsOurs())
        return true;
    archive_.clear();
    return repack(reason);
}

bool ComposeAttachments::setAside(std::vector<protocol::MailAttachment>& parts, QString* reason)
{
    parts.clear();
    const bool packed = packed_ && !picked_.empty();
    if (!packed && picked_.empty() && carried_.empty())
        return true;
    // Each file in a folder of its own, so two files of one name keep their names.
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
        ok = place(archive_, "image/png", true); // packed again for the next send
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

void ComposeAttachments::dropSendFolder()
{
    std::error_code ignored;
    if (!sendFolder_.empty())
        fs::remove_all(sendFolder_, ignored);
    sendFolder_.clear();
}

void ComposeAttachments::describe(Draft& draft) const
{
    // The draft's own copies of the files, named by their place in the list.
    for (std::size_t i = 0; i < picked_.size(); ++i)
        draft.files << QStringLiteral("p%1/").arg(i) + QString::fromStdString(picked_[i].filename().string());
    for (std::size_t i = 0; i < carried_.size(); ++i) {
        draft.carried << QStringLiteral("c%1/").arg(i) + QString::fromStdString(carried_[i].path.filename().string());
        draft.carriedTypes << QString::fromStdString(carried_[i].type);
    }
}

void ComposeAttachments::keepWith(const fs::path& file, const Draft& draft)
{
    // A file that is already the draft's own copy follows it to its new name: the names move up
    // when a file before it is removed, and the old ones are taken away afterwards.
    const fs::path folder = drafts::CarriedFolder(file);
    const auto owned = [&folder](const fs::path& path) {
        const fs::path relative = path.lexically_relative(folder);
        return !relative.empty() && *relative.begin() != "..";
    };
    for (std::size_t i = 0; i < picked_.size(); ++i) {
        const fs::path kept = drafts::KeepWith(file, picked_[i], draft.files[static_cast<int>(i)].toStdString());
        if (owned(picked_[i]))
            picked_[i] = kept;
    }
    for (std::size_t i = 0; i < carried_.size(); ++i) {
        const fs::path kept =
            drafts::KeepWith(file, carried_[i].path, draft.carried[static_cast<int>(i)].toStdString());
        if (owned(carried_[i].path))
            carried_[i].path = kept;
    }
}

bool ComposeAttachments::restore(const fs::path& file, const Draft& draft, QStringList* missing, QString* reason)
{
    const fs::path folder = drafts::CarriedFolder(file);
    std::error_code ec;
    for (const QString& name : draft.files) {
        const fs::path kept = folder / name.toStdString();
        if (fs::is_regular_file(kept, ec))
            picked_.push_back(kept);
        else
            *missing << name.section(QLatin1Char('/'), -1);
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
            *missing << draft.carried[i].section(QLatin1Char('/'), -1);
    }
    return repack(reason);
}

void ComposeAttachments::carry(const std::string& messageId, const protocol::CardAttachment& attachment)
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
        emit carryFailed(QStringLiteral("%1 could not be carried along: no folder for it in %2")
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
    emit fetching(name);
}

void ComposeAttachments::carryFinished(engine::OperationId id, const engine::Outcome& outcome)
{
    Carrying carrying = std::move(carrying_.at(id));
    carrying_.erase(id);
    carrying.fetch.release()->deleteLater(); // it is telling its end just now
    if (!outcome.ok()) {
        const QString name = QString::fromStdString(carrying.target.filename().string());
        emit carryFailed(
            QStringLiteral("%1 could not be carried along: %2").arg(name, QString::fromStdString(outcome.message)));
    } else {
        carried_.push_back({carrying.target, carrying.type});
    }
    emit carryEnded();
}

void ComposeAttachments::dropCarried()
{
    carrying_.clear(); // a download on its way stops, and leaves nothing behind
    std::error_code ignored;
    for (const fs::path& folder : carryFolders_)
        fs::remove_all(folder, ignored);
    carryFolders_.clear();
}

} // namespace tarnbox::ui
