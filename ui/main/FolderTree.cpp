#include "FolderTree.h"

#include "EngineBridge.h"

#include <QAccessible>
#include <QLabel>
#include <QMenu>
#include <QSplitter>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <algorithm>
#include <map>

namespace tarnbox::ui {

namespace {

// The nodes' tags: bits 0xF00000 equal to 0x200000 name what a node lists, a folder's low four
// bits which one (its Folder plus one).
constexpr int kTagRole = Qt::UserRole + 1;
constexpr int kLabelRole = Qt::UserRole + 2; // a label node's name (UTF-8 as the page gives it)
constexpr int kFolderTag = 0x210000;
constexpr int kLabelTag = 0x220000;
constexpr int kSearchTag = 0x230000; // "Search results", a child of "Account"
constexpr int kLabelParentTag = 20000;

constexpr int TagOf(protocol::Folder folder)
{
    return kFolderTag + static_cast<int>(folder) + 1;
}

std::optional<protocol::Folder> FolderOfTag(int tag)
{
    const int which = tag & 0xF;
    if ((tag & 0xFF0000) != kFolderTag || which < 1 || which > static_cast<int>(protocol::kFolderNames.size()))
        return std::nullopt;
    return static_cast<protocol::Folder>(which - 1);
}

void SetBold(QTreeWidgetItem* node, bool bold)
{
    QFont font = node->font(0);
    if (font.bold() == bold)
        return;
    font.setBold(bold);
    node->setFont(0, font);
}

template <typename T> void KeepKnown(std::optional<T>& last, const std::optional<T>& now)
{
    if (now)
        last = now;
}

} // namespace

FolderTree::FolderTree(QTreeWidget* tree, QLabel* quotaLine, EngineBridge& bridge, QObject* parent)
    : QObject(parent), tree_(tree), quotaLine_(quotaLine), settle_(new QTimer(this))
{
    build();
    // Arrow keys run through the nodes: only the one the user stays on lists.
    settle_->setObjectName(QStringLiteral("FolderSettle")); // tests shorten the pause
    settle_->setSingleShot(true);
    settle_->setInterval(100);
    connect(settle_, &QTimer::timeout, this, [this] {
        if (const QTreeWidgetItem* node = tree_->currentItem())
            emit targetChosen(targetOf(node));
    });
    connect(tree_, &QTreeWidget::currentItemChanged, settle_, qOverload<>(&QTimer::start));
    // A click on the node already chosen lists it again (a new node's click waits for the settle).
    connect(tree_, &QTreeWidget::itemClicked, this, [this](const QTreeWidgetItem* node) {
        if (!settle_->isActive() && node == tree_->currentItem())
            emit targetChosen(targetOf(node));
    });
    connect(tree_, &QTreeWidget::itemDoubleClicked, this,
            [this](const QTreeWidgetItem* node) { emit targetRun(targetOf(node)); });
    connect(&bridge, &EngineBridge::accountCounts, this, &FolderTree::applyCounts);
    connect(&bridge, &EngineBridge::accountLabels, this, &FolderTree::applyLabels);
    connect(&bridge, &EngineBridge::accountQuota, this, &FolderTree::applyQuota);
    connect(this, &FolderTree::captionsChanged, this, &FolderTree::fitPane);
    connect(tree_, &QTreeWidget::itemExpanded, this, &FolderTree::fitPane);
}

void FolderTree::fitPane()
{
    QWidget* pane = tree_;
    while (pane->parentWidget() != nullptr && qobject_cast<QSplitter*>(pane->parentWidget()) == nullptr)
        pane = pane->parentWidget();
    auto* splitter = qobject_cast<QSplitter*>(pane->parentWidget());
    QList<int> sizes = splitter ? splitter->sizes() : QList<int>();
    if (sizes.size() != 2 || sizes[0] == 0)
        return;                                                    // collapsed by the user
    const int chrome = pane->width() - tree_->viewport()->width(); // frame, margins, scroll bar
    // QTreeView's own (the visible rows, with their indentation and fonts), public on its base.
    const int wanted = static_cast<const QAbstractItemView*>(tree_)->sizeHintForColumn(0) + chrome + 4;
    const int widest = tree_->window()->width() / 3;
    if (wanted <= sizes[0] || sizes[0] >= widest)
        return;
    const int grow = std::min(wanted, widest) - sizes[0];
    splitter->setSizes({sizes[0] + grow, std::max(0, sizes[1] - grow)});
}

void FolderTree::build()
{
    using protocol::Folder;
    struct Node
    {
        const char* caption;
        int tag;
        int depth;
    };
    static const Node kNodes[] = {
        {"Account", -1, 0},
        {"Messages", 10001, 1},
        {"Inbox", TagOf(Folder::Inbox), 2},
        {"Starred", TagOf(Folder::Starred), 2},
        {"Sent Mail", TagOf(Folder::Sent), 2},
        {"Drafts", TagOf(Folder::Drafts), 2},
        {"All Mail", TagOf(Folder::All), 2},
        {"Spam", TagOf(Folder::Spam), 2},
        {"Trash", TagOf(Folder::Trash), 2},
        {"Label", kLabelParentTag, 1},
        {"Contacts", 30000, 1},
        {"Organizer", 40000, 1},
        {"Notes", 41000, 2},
        {"Bookmarks", 42000, 2},
        {"Alarms", 43000, 2},
        {"Calendar", 44000, 2},
        {"Scripts", 50000, 1},
    };
    std::vector<QTreeWidgetItem*> parents;
    for (const Node& node : kNodes) {
        parents.resize(static_cast<std::size_t>(node.depth));
        auto* item = parents.empty() ? new QTreeWidgetItem(tree_) : new QTreeWidgetItem(parents.back());
        item->setText(0, QString::fromUtf8(node.caption));
        item->setData(0, kTagRole, node.tag);
        parents.push_back(item);
    }
    tree_->topLevelItem(0)->setExpanded(true); // its children show, theirs stay collapsed
    // A current item from the start, unselected: a view given the focus would otherwise pick one
    // itself, and a selection while disconnected signs in.
    tree_->selectionModel()->setCurrentIndex(tree_->model()->index(0, 0), QItemSelectionModel::NoUpdate);
}

std::optional<protocol::ListTarget> FolderTree::targetOf(const QTreeWidgetItem* node) const
{
    if (node == nullptr)
        return std::nullopt;
    const int tag = node->data(0, kTagRole).toInt();
    if (const auto folder = FolderOfTag(tag))
        return protocol::FolderTarget(*folder);
    if (tag == kLabelTag)
        return protocol::ListTarget{protocol::ListTarget::Kind::Label,
                                    node->data(0, kLabelRole).toByteArray().toStdString()};
    if (tag == kSearchTag)
        return search_;
    return std::nullopt;
}

QTreeWidgetItem* FolderTree::nodeOf(const protocol::ListTarget& target) const
{
    for (QTreeWidgetItemIterator it(tree_); *it; ++it)
        if (targetOf(*it) == target)
            return *it;
    return nullptr;
}

QTreeWidgetItem* FolderTree::nodeOfTag(int tag) const
{
    for (QTreeWidgetItemIterator it(tree_); *it; ++it)
        if ((*it)->data(0, kTagRole).toInt() == tag)
            return *it;
    return nullptr;
}

void FolderTree::selectQuietly(QTreeWidgetItem* node)
{
    // The node's own command is not run again: the listing is asked for already.
    const QSignalBlocker blocker(tree_);
    tree_->setCurrentItem(node);
}

void FolderTree::showTarget(const std::optional<protocol::ListTarget>& target)
{
    listShown(target);
    if (target && target->kind == protocol::ListTarget::Kind::Search) {
        showSearch(*target);
        return;
    }
    QTreeWidgetItem* node = target ? nodeOf(*target) : nullptr;
    // The tree shows the folder highlighted, so the keys move on from where the list is.
    if (node != nullptr && node->parent() != nullptr)
        node->parent()->setExpanded(true);
    selectQuietly(node);
}

void FolderTree::listShown(const std::optional<protocol::ListTarget>& target)
{
    if (target && target->kind == protocol::ListTarget::Kind::Search)
        search_ = target;
    else
        search_.reset();
}

void FolderTree::showSearch(const protocol::ListTarget& search)
{
    search_ = search;
    QTreeWidgetItem* node = nodeOfTag(kSearchTag);
    if (node == nullptr) {
        node = new QTreeWidgetItem(tree_->topLevelItem(0));
        node->setText(0, QStringLiteral("Search results"));
        node->setData(0, kTagRole, kSearchTag);
    }
    selectQuietly(node);
}

QString FolderTree::CountedCaption(const QString& caption, std::optional<std::int64_t> count)
{
    if (!count || *count <= 0)
        return caption;
    return caption + QStringLiteral(" (") + QString::number(*count) + QLatin1Char(')');
}

QString FolderTree::QuotaText(const protocol::Quota& quota)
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

void FolderTree::showCount(protocol::Folder folder, const QString& caption, std::optional<std::int64_t> count,
                           bool boldWhenAbove0)
{
    QTreeWidgetItem* node = nodeOfTag(TagOf(folder));
    if (node == nullptr)
        return;
    node->setText(0, CountedCaption(caption, count));
    SetBold(node, boldWhenAbove0 && count && *count > 0);
}

void FolderTree::applyCounts(const protocol::UnreadCounts& counts)
{
    using protocol::Folder;
    const auto inboxBefore = counts_.inboxUnread;
    KeepKnown(counts_.inboxUnread, counts.inboxUnread);
    KeepKnown(counts_.spamUnread, counts.spamUnread);
    KeepKnown(counts_.drafts, counts.drafts);
    showCount(Folder::Inbox, QStringLiteral("Inbox"), counts_.inboxUnread, true);
    showCount(Folder::Spam, QStringLiteral("Spam"), counts_.spamUnread, true);
    showCount(Folder::Drafts, QStringLiteral("Drafts"), counts_.drafts, false);
    if (counts_.inboxUnread != inboxBefore)
        emit inboxUnreadChanged();
    emit captionsChanged();
}

void FolderTree::applyLabels(const std::vector<protocol::LabelCount>& labels)
{
    accountLabels_.clear();
    for (const auto& label : labels)
        accountLabels_.push_back(label.name);
    QTreeWidgetItem* parent = nodeOfTag(kLabelParentTag);
    if (parent == nullptr)
        return;
    std::map<QByteArray, QTreeWidgetItem*> existing;
    for (int i = 0; i < parent->childCount(); ++i)
        existing[parent->child(i)->data(0, kLabelRole).toByteArray()] = parent->child(i);
    // Nodes of labels that are gone go; the rest are reused, so the current node stays current.
    for (const auto& label : labels)
        existing.erase(QByteArray::fromStdString(label.name));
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
            parent->insertChild(std::min(position, parent->childCount()), node);
        }
        // A label with an unknown count keeps its last one shown.
        if (label.unread || node->text(0).isEmpty()) {
            node->setText(0, CountedCaption(QString::fromUtf8(name), label.unread));
            SetBold(node, label.unread && *label.unread > 0);
        }
    }
    emit captionsChanged();
}

void FolderTree::applyQuota(const protocol::Quota& quota)
{
    KeepKnown(quota_.used, quota.used);
    KeepKnown(quota_.total, quota.total);
    KeepKnown(quota_.percent, quota.percent);
    const QString text = QuotaText(quota_);
    if (text.isEmpty() || quotaLine_->text() == text)
        return;
    quotaLine_->setText(text);
    quotaLine_->setAccessibleDescription(text);
    QAccessibleEvent event(quotaLine_, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&event);
}

void FolderTree::noteLabel(const std::string& label)
{
    if (std::find(madeLabels_.begin(), madeLabels_.end(), label) == madeLabels_.end())
        madeLabels_.push_back(label);
}

std::optional<std::string> FolderTree::labelOf(const QTreeWidgetItem* node) const
{
    if (node == nullptr)
        return std::nullopt;
    const int tag = node->data(0, kTagRole).toInt();
    if (tag == kLabelParentTag)
        return std::string();
    if (tag == kLabelTag)
        return node->data(0, kLabelRole).toByteArray().toStdString();
    return std::nullopt;
}

void FolderTree::labelChanged(const std::string& from, const std::string& to)
{
    for (std::vector<std::string>* names : {&accountLabels_, &madeLabels_}) {
        const auto it = std::find(names->begin(), names->end(), from);
        if (it == names->end())
            continue;
        if (to.empty() || std::find(names->begin(), names->end(), to) != names->end())
            names->erase(it);
        else
            *it = to;
    }
}

std::vector<std::string> FolderTree::labels() const
{
    std::vector<std::string> names = accountLabels_;
    for (const std::string& label : madeLabels_)
        if (std::find(names.begin(), names.end(), label) == names.end())
            names.push_back(label);
    return names;
}

void FolderTree::popUpMenus(QMenu* labelMenu, QMenu* otherMenu)
{
    connect(tree_, &QWidget::customContextMenuRequested, this, [this, labelMenu, otherMenu](const QPoint& at) {
        const QPoint global = tree_->viewport()->mapToGlobal(at);
        if (const auto label = labelOf(tree_->itemAt(at))) {
            emit labelPointed(*label);
            labelMenu->popup(global);
        } else {
            otherMenu->popup(global);
        }
    });
}

} // namespace tarnbox::ui
