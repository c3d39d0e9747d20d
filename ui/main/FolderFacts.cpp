/*
 * Merges what each listing reports into the values already known and writes the result to the tree
 * and the quota label. Counts and quota are kept in counts_ and quota_ and shown from there, while
 * for labels the tree nodes themselves hold the last caption. Nodes are looked up by tag on every
 * call and no pointer to them is kept, so a folder missing from the tree is simply skipped.
 */
#include "FolderFacts.h"

#include <QAccessible>
#include <QLabel>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <map>

namespace tarnbox::ui {

namespace {

// These have to match the values the tree's nodes carry under kTagRole; a tag without a node
// leaves its count unshown.
constexpr int kInboxTag = 0x210001;
constexpr int kDraftsTag = 0x210004;
constexpr int kSpamTag = 0x210006;

void SetBold(QTreeWidgetItem* node, bool bold)
{
    QFont font = node->font(0);
    if (font.bold() == bold)
        return;
    font.setBold(bold);
    node->setFont(0, font);
}

// A given 0 is a value and replaces the last one: 12, then nothing, then 0 reads as 12, 12, 0.
template <typename T> void KeepKnown(std::optional<T>& last, const std::optional<T>& now)
{
    if (now)
        last = now;
}

} // namespace

FolderFacts::FolderFacts(QTreeWidget* tree, QLabel* quotaLine, QObject* parent)
    : QObject(parent), tree_(tree), quotaLine_(quotaLine)
{}

// A negative count is treated like 0.
QString FolderFacts::CountedCaption(const QString& caption, std::optional<std::int64_t> count)
{
    if (!count || *count <= 0)
        return caption;
    return caption + QStringLiteral(" (") + QString::number(*count) + QLatin1Char(')');
}

// Without the used part the text is empty even when the total is known. With used and total but no
// percent it reads like "12 MB of 1000 MB".
QString FolderFacts::QuotaText(const protocol::Quota& quota)
{
    if (!quota.used)
        return {};
    QString text = QString::fromStdString(*quota.used);
    if (quota.percent)
        text += QStringLiteral(" (") + QString::fromStdString(*quota.percent) + QLatin1Char(')');
    if (quota.total)
        text += QStringLiteral(" of ") + QString::fromStdString(*quota.total);
    return text;
}

// Returns the first match in tree order. Label nodes all share kLabelTag, so a single label cannot
// be found this way; applyLabels compares names instead.
QTreeWidgetItem* FolderFacts::nodeOfTag(int tag) const
{
    for (QTreeWidgetItemIterator it(tree_); *it; ++it)
        if ((*it)->data(0, kTagRole).toInt() == tag)
            return *it;
    return nullptr;
}

void FolderFacts::showCount(int tag, const QString& caption, std::optional<std::int64_t> count, bool boldWhenAbove0)
{
    QTreeWidgetItem* node = nodeOfTag(tag);
    if (node == nullptr)
        return;
    node->setText(0, CountedCaption(caption, count));
    SetBold(node, boldWhenAbove0 && count && *count > 0);
}

void FolderFacts::applyCounts(const protocol::UnreadCounts& counts)
{
    // Copied before the merge, so the signal below fires only on a real change; going from unknown
    // to 0 counts as one.
    const auto inboxBefore = counts_.inboxUnread;
    KeepKnown(counts_.inboxUnread, counts.inboxUnread);
    KeepKnown(counts_.spamUnread, counts.spamUnread);
    KeepKnown(counts_.drafts, counts.drafts);
    showCount(kInboxTag, QStringLiteral("Inbox"), counts_.inboxUnread, true);
    showCount(kSpamTag, QStringLiteral("Spam"), counts_.spamUnread, true);
    showCount(kDraftsTag, QStringLiteral("Drafts"), counts_.drafts, false);
    if (counts_.inboxUnread != inboxBefore)
        emit inboxUnreadChanged();
    emit captionsChanged();
}

void FolderFacts::applyLabels(const std::vector<protocol::LabelCount>& labels)
{
    QTreeWidgetItem* parent = nodeOfTag(kLabelParentTag);
    if (parent == nullptr)
        return;
    std::map<QByteArray, QTreeWidgetItem*> existing;
    for (int i = 0; i < parent->childCount(); ++i)
        existing[parent->child(i)->data(0, kLabelRole).toByteArray()] = parent->child(i);
    // Nodes of labels that are gone go; the rest are reused, so the current node stays current.
    for (const auto& label : labels)
        existing.erase(QByteArray::fromStdString(label.name));
    // What is left in the map has no label in the new list. Deleting an item also takes it out of
    // its parent, and an empty list removes every label node.
    for (auto& [name, node] : existing)
        delete node;
    for (int position = 0; position < static_cast<int>(labels.size()); ++position) {
        const auto& label = labels[static_cast<std::size_t>(position)];
        const QByteArray name = QByteArray::fromStdString(label.name);
        QTreeWidgetItem* node = nullptr;
        for (int i = 0; i < parent->childCount() && !node; ++i)
            if (parent->child(i)->data(0, kLabelRole).toByteArray() == name)
                node = parent->child(i);
        if (node == nullptr) {
            node = new QTreeWidgetItem;
            node->setData(0, kTagRole, kLabelTag);
            node->setData(0, kLabelRole, name);
            // A new node goes to its place in the list: children A and C with labels A, B, C put B
            // at 1. A repeated name adds no second node, so the position can run past the children
            // and is capped: A, A, B puts B at 1, not 2.
            parent->insertChild(std::min(position, parent->childCount()), node);
        }
        // A label with an unknown count keeps its last one shown.
        if (label.unread || node->text(0).isEmpty()) {
            // A new node has no text yet, so it gets its plain name here even when the count is
            // unknown.
            node->setText(0, CountedCaption(QString::fromUtf8(name), label.unread));
            SetBold(node, label.unread && *label.unread > 0);
        }
    }
    emit captionsChanged();
}

void FolderFacts::applyQuota(const protocol::Quota& quota)
{
    KeepKnown(quota_.used, quota.used);
    KeepKnown(quota_.total, quota.total);
    KeepKnown(quota_.percent, quota.percent);
    const QString text = QuotaText(quota_);
    // The same text again returns early, so assistive tools are not told of a change that did not
    // happen.
    if (text.isEmpty() || quotaLine_->text() == text)
        return;
    quotaLine_->setText(text);
    quotaLine_->setAccessibleDescription(text);
    QAccessibleEvent event(quotaLine_, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&event);
}

} // namespace tarnbox::ui
