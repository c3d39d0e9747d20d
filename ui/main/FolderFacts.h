#pragma once

#include "protocol/ListFacts.h"

#include <QObject>
#include <QString>

#include <optional>
#include <vector>

class QLabel;
class QTreeWidget;
class QTreeWidgetItem;

namespace tarnbox::ui {

// What the listings say about the account, shown where it belongs: the unread counts on the
// folder nodes ("Inbox (12)", bold while above 0), the labels as children of the "Label" node
// with their unread counts, and the quota line. A value a page does not give keeps the last one
// known, so a failed or short listing never blanks them.
class FolderFacts : public QObject
{
    Q_OBJECT
public:
    static constexpr int kTagRole = Qt::UserRole + 1;   // the tree's node tags
    static constexpr int kLabelRole = Qt::UserRole + 2; // a label node's name (UTF-8 as the page gives it)
    static constexpr int kLabelTag = 0x220000;
    static constexpr int kLabelParentTag = 20000;

    // The tree's folder nodes are found by their tags; the quota line is the caller's widget.
    FolderFacts(QTreeWidget* tree, QLabel* quotaLine, QObject* parent = nullptr);

    void applyCounts(const protocol::UnreadCounts& counts);
    // Updates the label nodes in place: the selected one stays selected while it exists.
    void applyLabels(const std::vector<protocol::LabelCount>& labels);
    void applyQuota(const protocol::Quota& quota);

    // The inbox's unread count as last known.
    std::optional<std::int64_t> inboxUnread() const { return counts_.inboxUnread; }

    // "Inbox (12)", or "Inbox" for 0 or not known.
    static QString CountedCaption(const QString& caption, std::optional<std::int64_t> count);
    // "12 MB (1%) of 1000 MB"; parts not known are left out; empty when nothing is known.
    static QString QuotaText(const protocol::Quota& quota);

signals:
    void inboxUnreadChanged();
    void captionsChanged(); // a count or label was shown anew: its caption may be wider

private:
    QTreeWidgetItem* nodeOfTag(int tag) const;
    void showCount(int tag, const QString& caption, std::optional<std::int64_t> count, bool boldWhenAbove0);

    QTreeWidget* tree_;
    QLabel* quotaLine_;
    protocol::UnreadCounts counts_;
    protocol::Quota quota_;
};

} // namespace tarnbox::ui
