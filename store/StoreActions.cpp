// What an action does to the kept thread: its flags, and the folders and labels it is in.
#include "Sqlite.h"
#include "Store.h"
#include "protocol/Folder.h"

namespace tarnbox::store {

using protocol::ListTarget;
using protocol::ThreadAction;

void Store::join(std::int64_t list, std::string_view threadId)
{
    // Joined by an action, the thread goes to the top of the list until the next listing places it.
    Query(*db_, "INSERT OR IGNORE INTO members(list_id, thread_id, generation, place) SELECT ?1, ?2, l.generation, "
                "coalesce((SELECT min(place) FROM members WHERE list_id = ?1 AND generation = l.generation), 0) - 1 "
                "FROM lists l WHERE l.id = ?1 AND EXISTS (SELECT 1 FROM threads WHERE id = ?2)")
        .with(list, threadId)
        .run();
}

void Store::leave(std::int64_t list, std::string_view threadId)
{
    Query(*db_, "DELETE FROM members WHERE list_id = ?1 AND thread_id = ?2").with(list, threadId).run();
}

void Store::applyAction(std::string_view threadId, ThreadAction action, std::string_view label)
{
    Transaction t(*db_);
    applyActionHere(threadId, action, label);
    t.commit();
}

void Store::applyActionHere(std::string_view threadId, ThreadAction action, std::string_view label)
{
    using protocol::Folder;
    auto folder = [&](Folder f) { return listId(protocol::FolderTarget(f), true); };
    auto leaveAllBut = [&](std::int64_t keep) {
        Query(*db_, "DELETE FROM members WHERE thread_id = ?1 AND list_id <> ?2").with(threadId, keep).run();
    };
    switch (action) {
    case ThreadAction::Trash:
        leaveAllBut(folder(Folder::Trash));
        join(folder(Folder::Trash), threadId);
        break;
    case ThreadAction::Spam:
        leaveAllBut(folder(Folder::Spam));
        join(folder(Folder::Spam), threadId);
        break;
    case ThreadAction::NotSpam:
        leave(folder(Folder::Spam), threadId);
        join(folder(Folder::Inbox), threadId);
        break;
    case ThreadAction::MoveToInbox:
        leave(folder(Folder::Spam), threadId);
        leave(folder(Folder::Trash), threadId);
        join(folder(Folder::Inbox), threadId);
        break;
    case ThreadAction::Untrash:
        // The lists it was in went when it was trashed here: the Inbox, where most come from, stands
        // for them until the service's next listing says where it is.
        leave(folder(Folder::Trash), threadId);
        join(folder(Folder::Inbox), threadId);
        break;
    case ThreadAction::Archive:
        leave(folder(Folder::Inbox), threadId);
        break;
    case ThreadAction::Star:
        Query(*db_, "UPDATE threads SET starred = 1 WHERE id = ?1").with(threadId).run();
        join(folder(Folder::Starred), threadId);
        break;
    case ThreadAction::Unstar:
        Query(*db_, "UPDATE threads SET starred = 0 WHERE id = ?1").with(threadId).run();
        leave(folder(Folder::Starred), threadId);
        break;
    case ThreadAction::MarkRead:
        Query(*db_, "UPDATE threads SET unread = 0 WHERE id = ?1").with(threadId).run();
        break;
    case ThreadAction::MarkUnread:
        Query(*db_, "UPDATE threads SET unread = 1 WHERE id = ?1").with(threadId).run();
        break;
    case ThreadAction::AddLabel:
        join(listId(ListTarget{ListTarget::Kind::Label, std::string(label)}, true), threadId);
        Query(*db_, "UPDATE threads SET labels = labels || CASE WHEN labels = '' THEN '' ELSE char(31) END || ?2 "
                    "WHERE id = ?1 AND instr(char(31) || labels || char(31), char(31) || ?2 || char(31)) = 0")
            .with(threadId, label)
            .run();
        break;
    case ThreadAction::RemoveLabel:
        if (const auto list = listId(ListTarget{ListTarget::Kind::Label, std::string(label)}, false))
            leave(list, threadId);
        Query(*db_, "UPDATE threads SET labels = trim(replace(char(31) || labels || char(31), char(31) || ?2 || "
                    "char(31), char(31)), char(31)) WHERE id = ?1")
            .with(threadId, label)
            .run();
        break;
    case ThreadAction::DeleteForever:
        Query(*db_, "DELETE FROM threads WHERE id = ?1").with(threadId).run();
        Query(*db_, "DELETE FROM conversations WHERE thread_id = ?1").with(threadId).run();
        Query(*db_, "DELETE FROM saved WHERE thread_id = ?1").with(threadId).run();
        return;
    }
    // Labels and lists left or joined (Trash and Spam leave every label) are terms of its search row.
    indexLabels(threadId);
}

} // namespace tarnbox::store
