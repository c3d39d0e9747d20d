// TfmMain's listings beyond the first page: paging, the search field and its results, and the
// counts, labels and quota that every listing reports.
#include "tbMain.h"

#include "BodyView.h"
#include "FolderFacts.h"
#include "ListPaging.h"
#include "SearchField.h"
#include "ThreadListModel.h"

#include <QLabel>
#include <QSplitter>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTreeView>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

#include <algorithm>

namespace tarnbox::ui {

namespace {

// targetOfNode asks FolderOfTag and compares with kLabelTag before it tries this value, so it must
// differ from every folder tag and from the label tag.
constexpr int kSearchTag = 0x230000; // the "Search results" node, a child of "Account"

} // namespace

// The pane is returned without a parent, so the caller has to place it. ListMsg must exist
// already; the layout moves it into the pane and gives it all the spare height.
QWidget* TfmMain::buildThreadPane()
{
    auto* pane = new QWidget;
    pane->setObjectName(QStringLiteral("ThreadPane"));
    auto* layout = new QVBoxLayout(pane);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    searchField_ = new SearchField(this);
    layout->addWidget(searchField_);
    layout->addWidget(ListMsg, 1);
    connect(searchField_, &SearchField::searchRequested, this, &TfmMain::RunSearch);
    connect(searchField_, &SearchField::cleared, this, &TfmMain::EndSearch);
    connect(searchField_, &SearchField::downRequested, this, [this] {
        ListMsg->setFocus(Qt::OtherFocusReason);
        // A row that is already current is kept; only a list without one starts at its first row.
        if (!ListMsg->currentIndex().isValid() && threads_->rowCount() > 0)
            ListMsg->setCurrentIndex(threads_->index(0, ThreadListModel::FromColumn));
    });
    return pane;
}

// The order matters: the two status bar labels are handed to FolderFacts and ListPaging, and the
// connections need both of those objects. buildNewMail connects to facts_ as well, so it has to
// run after this.
void TfmMain::buildListingFacts()
{
    auto permanent = [this](const char* name, const QString& accessibleName) {
        auto* line = new QLabel;
        line->setObjectName(QLatin1String(name));
        line->setAccessibleName(accessibleName);
        statusBar()->addPermanentWidget(line);
        return line;
    };
    pageLine_ = permanent("PageLine", QStringLiteral("Threads shown"));
    quotaLine_ = permanent("QuotaLine", QStringLiteral("Quota"));
    facts_ = new FolderFacts(Explorer, quotaLine_, this);
    paging_ = new ListPaging(bridge_->engine(), ListMsg, threads_, pageLine_, this);

    connect(bridge_, &EngineBridge::listPage, paging_, &ListPaging::listPage);
    // The operation id is ignored here and in the two connections below: counts, labels and quota
    // are taken from whichever operation reports them.
    connect(bridge_, &EngineBridge::unreadCounts, facts_,
            [this](engine::OperationId, const protocol::UnreadCounts& counts) { facts_->applyCounts(counts); });
    connect(
        bridge_, &EngineBridge::labels, facts_,
        [this](engine::OperationId, const std::vector<protocol::LabelCount>& labels) { facts_->applyLabels(labels); });
    connect(bridge_, &EngineBridge::quota, facts_,
            [this](engine::OperationId, const protocol::Quota& quota) { facts_->applyQuota(quota); });
    connect(facts_, &FolderFacts::captionsChanged, this, &TfmMain::fitFolderPane);
    connect(Explorer, &QTreeWidget::itemExpanded, this, &TfmMain::fitFolderPane);
}

// Widens the folder pane until its captions fit, up to a third of the window, and never narrows
// it. In a window 1200 wide the limit is 400: a pane of 200 that wants 260 grows by 60, one that
// wants 450 stops at 400, and one the user has drawn to 420 is left alone.
void TfmMain::fitFolderPane()
{
    auto* splitter = findChild<QSplitter*>(QStringLiteral("Splitter1"));
    QList<int> sizes = splitter ? splitter->sizes() : QList<int>();
    if (sizes.size() != 2 || sizes[0] == 0)
        return; // collapsed by the user
    const QWidget* pane = splitter->widget(0);
    const int chrome = pane->width() - Explorer->viewport()->width(); // frame, margins, scroll bar
    // QTreeView's own (the visible rows, with their indentation and fonts), public on its base.
    const int wanted = static_cast<const QAbstractItemView*>(Explorer)->sizeHintForColumn(0) + chrome + 4;
    const int widest = width() / 3;
    if (wanted <= sizes[0] || sizes[0] >= widest)
        return;
    const int grow = std::min(wanted, widest) - sizes[0];
    // What the left pane gains the right one loses, so the total stays the same; the right one is
    // never given a negative size.
    splitter->setSizes({sizes[0] + grow, std::max(0, sizes[1] - grow)});
}

// Gives an empty result for a node with nothing to list, which the callers take as the sign to
// clear the view.
std::optional<protocol::ListTarget> TfmMain::targetOfNode(const QTreeWidgetItem* node) const
{
    if (node == nullptr)
        return std::nullopt;
    const int tag = node->data(0, FolderFacts::kTagRole).toInt();
    if (const auto folder = FolderOfTag(tag))
        return protocol::ListTarget{protocol::ListTarget::Kind::Folder, *folder};
    if (tag == FolderFacts::kLabelTag)
        return protocol::ListTarget{protocol::ListTarget::Kind::Label,
                                    node->data(0, FolderFacts::kLabelRole).toByteArray().toStdString()};
    // The node holds no query itself. It stands for the search now listed, and once another
    // listing is on screen it has no target.
    if (tag == kSearchTag && paging_->target() && paging_->target()->kind == protocol::ListTarget::Kind::Search)
        return paging_->target();
    return std::nullopt;
}

// An empty target never equals a real one, so headings are passed over. The result is null when no
// node stands for the target, such as a label no longer in the tree.
QTreeWidgetItem* TfmMain::nodeOf(const protocol::ListTarget& target) const
{
    for (QTreeWidgetItemIterator it(Explorer); *it; ++it)
        if (targetOfNode(*it) == target)
            return *it;
    return nullptr;
}

// The node is made at the first search and found by its tag afterwards, so repeated searches share
// one. The tree needs its first top-level item before this is called.
QTreeWidgetItem* TfmMain::searchNode()
{
    for (QTreeWidgetItemIterator it(Explorer); *it; ++it)
        if ((*it)->data(0, FolderFacts::kTagRole).toInt() == kSearchTag)
            return *it;
    auto* node = new QTreeWidgetItem(Explorer->topLevelItem(0));
    node->setText(0, QStringLiteral("Search results"));
    node->setData(0, FolderFacts::kTagRole, kSearchTag);
    return node;
}

void TfmMain::selectNodeQuietly(QTreeWidgetItem* node)
{
    // The node's own command is not run again: the listing is asked for already.
    const QSignalBlocker blocker(Explorer);
    // A null node is allowed and leaves no folder highlighted, as EndSearch does when there is
    // nothing to go back to.
    Explorer->setCurrentItem(node);
}

void TfmMain::OpenList(const protocol::ListTarget& target)
{
    // Comes before the new listing so that late answers for the old conversation no longer match
    // an id.
    ClearConversation();
    WebBrowser1->clearBody();
    loadThreadList(target);
}

void TfmMain::RunSearch(const QString& query)
{
    if (!connected_) {
        setStatus(QStringLiteral("Please Login First"));
        return;
    }
    const auto shown = paging_->target();
    // Only a listing that is not a search is remembered. Searching twice from the Inbox keeps the
    // Inbox, so ending the second search does not return to the first.
    if (!shown || shown->kind != protocol::ListTarget::Kind::Search)
        beforeSearch_ = shown;
    selectNodeQuietly(searchNode());
    OpenList(protocol::ListTarget{protocol::ListTarget::Kind::Search, query.toStdString()});
}

void TfmMain::EndSearch()
{
    const auto shown = paging_->target();
    if (!shown || shown->kind != protocol::ListTarget::Kind::Search)
        return; // no search on screen: Esc only emptied the field
    // Taken and emptied in one step, so a later search cannot go back to a folder remembered for
    // this one.
    const auto back = std::exchange(beforeSearch_, std::nullopt);
    selectNodeQuietly(back ? nodeOf(*back) : nullptr);
    ListMsg->setFocus();
    // Without a connection the old folder cannot be listed again, so the results are cleared
    // instead.
    if (back && connected_) {
        OpenList(*back);
    } else {
        showNoThreads();
    }
}

} // namespace tarnbox::ui
