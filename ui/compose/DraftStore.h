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
void Remove(const std::filesystem::path& file);

} // namespace drafts

} // namespace tarnbox::ui
