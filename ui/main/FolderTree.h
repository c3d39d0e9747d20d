#pragma once

#include "protocol/Folder.h"
#include "protocol/ListFacts.h"

#include <QObject>
#include <QString>

#include <optional>
#include <string>
#include <vector>

class QLabel;
class QMenu;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace tarnbox::ui {

class EngineBridge;

// The folder tree: its nodes and what each lists, and what the listings say about the account,
// shown where it belongs: the unread counts on the folder nodes ("Inbox (12)", bold while above
// 0), the labels as children of the "Label" node with their unread counts, the quota line, and the
// "Search results" node once a search has run. A value a page does not give keeps the last one
// known, so a failed or short listing never blanks them.
class FolderTree : public QObject
{
    Q_OBJECT
public:
    // The tree is the window's widget, filled here; the quota line too.
    FolderTree(QTreeWidget* tree, QLabel* quotaLine, EngineBridge& bridge, QObject* parent = nullptr);

    // The target of a folder, label or search node; none for other nodes.
    std::optional<protocol::ListTarget> targetOf(const QTreeWidgetItem* node) const;
    // The node that lists target; none when no node does.
    QTreeWidgetItem* nodeOf(const protocol::ListTarget& target) const;
    // The Contacts node (tag 30000), whose pane takes the lists' place.
    QTreeWidgetItem* contactsNode() const { return nodeOfTag(30000); }
    // Highlights the node of target (none: no node) without running its command again.
    void showTarget(const std::optional<protocol::ListTarget>& target);
    // The search on screen, under the "Search results" node (made when first needed).
    void showSearch(const protocol::ListTarget& search);
    // What the thread list now lists: the "Search results" node lists a search only while it does.
    void listShown(const std::optional<protocol::ListTarget>& target);

    void applyCounts(const protocol::UnreadCounts& counts);
    // Updates the label nodes in place: the selected one stays selected while it exists.
    void applyLabels(const std::vector<protocol::LabelCount>& labels);
    void applyQuota(const protocol::Quota& quota);
    // A label made here: in the Labels menus from now on, before any listing names it.
    void noteLabel(const std::string& label);
    // The label of a label node, "" for the "Label" node itself; none for any other node.
    std::optional<std::string> labelOf(const QTreeWidgetItem* node) const;
    // A label renamed (to empty: deleted) here: those made here follow it until the next listing.
    void labelChanged(const std::string& from, const std::string& to);
    // The account's labels as last listed, then those made here since.
    std::vector<std::string> labels() const;
    // Right click: a label node (or the Label node) pops up labelMenu after labelPointed, any other
    // node otherMenu.
    void popUpMenus(QMenu* labelMenu, QMenu* otherMenu);

    // The inbox's unread count as last known.
    std::optional<std::int64_t> inboxUnread() const { return counts_.inboxUnread; }

    // "Inbox (12)", or "Inbox" for 0 or not known.
    static QString CountedCaption(const QString& caption, std::optional<std::int64_t> count);
    // "12 MB (1%) of 1000 MB"; parts not known are left out; empty when nothing is known.
    static QString QuotaText(const protocol::Quota& quota);

signals:
    // The user settled on a node (or double-clicked one): its target, none for a node with nothing
    // to list.
    void targetChosen(const std::optional<protocol::ListTarget>& target);
    // Double-clicked: its target listed at once.
    void targetRun(const std::optional<protocol::ListTarget>& target);
    void inboxUnreadChanged();
    void captionsChanged();                      // a count or label was shown anew: its caption may be wider
    void labelPointed(const std::string& label); // "" for the Label node itself

private:
    void build();
    // Widens the folder pane (never narrows it) until every caption shown fits, up to a third of
    // the window: counts grow with the mailbox.
    void fitPane();
    QTreeWidgetItem* nodeOfTag(int tag) const;
    void showCount(protocol::Folder folder, const QString& caption, std::optional<std::int64_t> count,
                   bool boldWhenAbove0);
    void selectQuietly(QTreeWidgetItem* node);

    QTreeWidget* tree_;
    QLabel* quotaLine_;
    QTimer* settle_;
    protocol::UnreadCounts counts_;
    protocol::Quota quota_;
    std::vector<std::string> accountLabels_;
    std::vector<std::string> madeLabels_;
    std::optional<protocol::ListTarget> search_;
};

} // namespace tarnbox::ui
