#pragma once

#include "Listing.h"

#include <array>
#include <optional>
#include <string_view>

namespace tarnbox::protocol {

// The service's mail folders, as the listings name them ("?search=inbox").
enum class Folder { Inbox, Starred, Sent, Drafts, All, Spam, Trash };

inline constexpr std::array<std::string_view, 7> kFolderNames = {"inbox", "starred", "sent", "drafts",
                                                                 "all",   "spam",    "trash"};

constexpr std::string_view FolderName(Folder folder)
{
    return kFolderNames[static_cast<std::size_t>(folder)];
}

constexpr std::optional<Folder> FolderNamed(std::string_view name)
{
    for (std::size_t i = 0; i < kFolderNames.size(); ++i)
        if (kFolderNames[i] == name)
            return static_cast<Folder>(i);
    return std::nullopt;
}

inline ListTarget FolderTarget(Folder folder)
{
    return ListTarget{ListTarget::Kind::Folder, std::string(FolderName(folder))};
}

// The folder a target lists; none for a label, a search or a name the service does not have.
inline std::optional<Folder> FolderOf(const ListTarget& target)
{
    return target.kind == ListTarget::Kind::Folder ? FolderNamed(target.name) : std::nullopt;
}

} // namespace tarnbox::protocol
