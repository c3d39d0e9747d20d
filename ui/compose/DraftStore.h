#pragma once

#include <QString>
#include <QStringList>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarnbox::ui {

// What a compose window holds that the user typed or picked.
struct Draft
{
    QString to, cc, subject, body;
    QString attachment; // a draft of an earlier version: the picked file, packed again when opened
    QStringList files;  // the picked files: the draft's own copies of them ("p0/name" in CarriedFolder())
    QString bcc;
    std::string threadId, messageId;
    // A forwarded message's attachments, sent as they came: the draft's own copies of them (names
    // in CarriedFolder()) and their types.
    QStringList carried, carriedTypes;

    bool operator==(const Draft&) const = default;
};

// Unsent messages kept on this computer, one file each in $XDG_DATA_HOME/tarnbox/drafts
// (default ~/.local/share): a user-only folder, user-only files, each replaced whole by a rename so
// a crash leaves the old version or the new one.
namespace drafts {

// Why a draft could not be written: what() for the status line, reason() the system's own words
// ("No space left on device").
class SaveError : public std::runtime_error
{
public:
    SaveError(const std::string& what, std::string reason) : std::runtime_error(what), reason_(std::move(reason)) {}
    const std::string& reason() const { return reason_; }

private:
    std::string reason_;
};

std::filesystem::path Folder();
// A fresh file name in Folder(), for a window that has none yet.
std::filesystem::path NewPath();
// Throws SaveError saying why when the draft cannot be written.
void Save(const std::filesystem::path& file, const Draft& draft);
// Tests: every Save fails with this errno (0: none), where no full file system can be made.
void FailSavesWith(int error);
// None when the file is gone or damaged.
std::optional<Draft> Load(const std::filesystem::path& file);
// The drafts kept, oldest first.
std::vector<std::filesystem::path> List();
// Takes the draft away, and the files kept with it.
void Remove(const std::filesystem::path& file);

// Where the files kept with a draft live: beside it, user-only, never listed as a draft.
std::filesystem::path CarriedFolder(const std::filesystem::path& file);
// Keeps `source` with the draft (a link when it can, else a copy) as `name` (a file name, or a
// folder of the carried folder and a file name in it) and returns the copy's path. Throws
// SaveError saying why when it cannot.
std::filesystem::path KeepWith(const std::filesystem::path& file, const std::filesystem::path& source,
                               const std::string& name = {});
// Takes away what the carried folder holds beyond these names.
void KeepOnly(const std::filesystem::path& file, const QStringList& names);
// A kept name that stays inside the carried folder: "name" or "p3/name", never a way out of it.
bool IsKeptName(const QString& name);

} // namespace drafts

} // namespace tarnbox::ui
