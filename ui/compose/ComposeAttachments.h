#pragma once

#include "DraftStore.h"
#include "engine/Engine.h"
#include "protocol/MessageCards.h"
#include "ui/main/Operation.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarnbox::ui {

class EngineBridge;

// The files of one compose window: those picked, in order, packed into one archive or sent each
// as it is, and a forwarded message's attachments, fetched and sent as they came. Each send gets
// its own copies, set aside where later picks and other windows cannot reach them.
class ComposeAttachments : public QObject
{
    Q_OBJECT
public:
    struct Carried
    {
        std::filesystem::path path;
        std::string type;
    };

    ComposeAttachments(EngineBridge& bridge, QObject* parent);
    ~ComposeAttachments() override;

    // False, with the reason, when one file cannot be read or the files cannot be packed: then
    // none of them is added.
    bool add(const QStringList& paths, QString* reason);
    // Index over the picked files, then the carried ones. False, with the reason, when the rest
    // cannot be packed again; the file is removed anyway.
    bool remove(int index, QString* reason);
    // Pack into one archive or not; false, with the reason, when packing failed.
    bool setPacked(bool packed, QString* reason);
    bool packed() const { return packed_; }

    const std::vector<std::filesystem::path>& picked() const { return picked_; }
    const std::vector<Carried>& carried() const { return carried_; }
    // The archive of the picked files while they go packed; empty otherwise.
    const std::filesystem::path& archive() const { return archive_; }
    bool carrying() const { return !carrying_.empty(); }

    // Fetches a forwarded message's attachment into a folder of its own.
    void carry(const std::string& messageId, const protocol::CardAttachment& attachment);

    // The draft's names for the files ("p0/name", "c0/name") and the carried files' types.
    void describe(Draft& draft) const;
    // Copies every file beside the draft `file` under the names describe() gave; the draft's own
    // copies follow to their new names. Throws drafts::SaveError when a file cannot be kept.
    void keepWith(const std::filesystem::path& file, const Draft& draft);
    // Takes the files kept with a draft; the names no longer there go into `missing`. False, with
    // the reason, when they cannot be packed now.
    bool restore(const std::filesystem::path& file, const Draft& draft, QStringList* missing, QString* reason);

    // The parts of a send, each a copy of its own; false, with the reason, when they cannot be
    // set aside. The packed archive moves there: the next send packs it again.
    bool setAside(std::vector<protocol::MailAttachment>& parts, QString* reason);
    // Packs again unless the archive there is the one this window packed.
    bool repackUnlessOurs(QString* reason);
    void dropSendFolder();
    void dropPacked();

signals:
    void fetching(const QString& name);
    // A carried attachment arrived or failed (with the text to show).
    void carryEnded();
    void carryFailed(const QString& text);

private:
    struct FileId
    {
        unsigned long long device = 0, inode = 0, size = 0;
        long long modifiedNs = 0;
        bool operator==(const FileId&) const = default;
    };
    struct Carrying
    {
        OperationPtr fetch;
        std::filesystem::path target;
        std::string type;
    };
    static std::optional<FileId> IdOf(const std::filesystem::path& path);
    bool packedIsOurs() const;
    bool repack(QString* reason);
    void carryFinished(engine::OperationId id, const engine::Outcome& outcome);
    void dropCarried();

    QPointer<EngineBridge> bridge_;
    bool packed_ = true;
    std::vector<std::filesystem::path> picked_;
    std::filesystem::path archive_;
    // Which file this window packed: another window may pack a file of the same name over it.
    std::optional<FileId> packedId_;
    std::filesystem::path sendFolder_;
    std::vector<Carried> carried_;
    std::map<engine::OperationId, Carrying> carrying_;
    std::vector<std::filesystem::path> carryFolders_; // removed with the window
};

} // namespace tarnbox::ui
