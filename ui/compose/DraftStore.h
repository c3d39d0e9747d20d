#pragma once

#include <QString>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarnbox::ui {

// What a compose window holds that the user typed or picked.
struct Draft
{
    QString to, cc, subject, body;
    QString attachment; // the picked file, packed again when the draft is opened
    std::string threadId, messageId;
    // A forwarded message's attachment, sent as it came: the name of the draft's own copy of it
    // (in CarriedFolder()) and its type.
    QString carried, carriedType;

    bool operator==(const Draft&) const = default;
};

// Unsent messages kept on this computer, one file each in $XDG_DATA_HOME/tarnbox/drafts
// (default ~/.local/share): a user-only folder, user-only files, each replaced whole by a rename so
// a crash leaves the old version or the new one.
namespace drafts {

std::filesystem::path Folder();
// A fresh file name in Folder(), for a window that has none yet.
std::filesystem::path NewPath();
// Throws std::runtime_error saying why when the draft cannot be written.
void Save(const std::filesystem::path& file, const Draft& draft);
// None when the file is gone or damaged.
std::optional<Draft> Load(const std::filesystem::path& file);
// The drafts kept, oldest first.
std::vector<std::filesystem::path> List();
// Takes the draft away, and the files kept with it.
void Remove(const std::filesystem::path& file);

// Where the files kept with a draft live: beside it, user-only, never listed as a draft.
std::filesystem::path CarriedFolder(const std::filesystem::path& file);
// Keeps `source` with the draft (a link when it can, else a copy) and returns the copy's path.
// Throws std::runtime_error saying why when it cannot.
std::filesystem::path KeepWith(const std::filesystem::path& file, const std::filesystem::path& source);

} // namespace drafts

} // namespace tarnbox::ui
