// TfmMain: the widgets, menus, tree and tray, and how they are wired to the commands.
#include "tbMain.h"

#include "BodyView.h"
#include "ContactsPane.h"
#include "FolderFacts.h"
#include "FramePacer.h"
#include "MessageListModel.h"
#include "ThreadListModel.h"
#include "ui/account/GlobalHotKey.h"
#include "ui/common/ElidedLabel.h"
#include "ui/common/Icons.h"
#include "ui/notify/NewMailWatch.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyleOptionFocusRect>
#include <QStyledItemDelegate>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace tarnbox::ui {

namespace {

constexpr int kTagRole = Qt::UserRole + 1;

// The three picture columns are 20 pixels wide: their text would only show as a clipped stub
// beside the picture, so they draw the picture alone.
class PictureOnlyDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        option->text.clear();
        option->features &= ~QStyleOptionViewItem::HasDisplay;
    }
};

// Qt makes the first row current when a list without one gets the keyboard focus (a Tab, a menu
// or dialog closing, the window coming back). Here a current row opens its thread, and opening
// marks it read: the row stays for the user to choose.
class ChosenRowView final : public QTreeView
{
protected:
    void focusInEvent(QFocusEvent* event) override
    {
        if (currentIndex().isValid()) {
            QTreeView::focusInEvent(event);
            return;
        }
        QAbstractScrollArea::focusInEvent(event);
        setAttribute(Qt::WA_InputMethodEnabled, false);
        viewport()->update();
    }
    void focusOutEvent(QFocusEvent* event) override
    {
        QTreeView::focusOutEvent(event);
        viewport()->update();
    }
    // With no current row the focus would show nowhere: the first row, where Down starts, is framed.
    void paintEvent(QPaintEvent* event) override
    {
        QTreeView::paintEvent(event);
        if (!hasFocus() || currentIndex().isValid() || model() == nullptr || model()->rowCount(rootIndex()) == 0)
            return;
        QStyleOptionFocusRect frame;
        frame.initFrom(this);
        frame.state |= QStyle::State_KeyboardFocusChange; // styles that wait for a key would hide it
        frame.rect = visualRect(model()->index(0, 0, rootIndex()));
        frame.rect.setLeft(0);
        frame.rect.setRight(viewport()->width() - 1);
        frame.backgroundColor = palette().color(QPalette::Base);
        QPainter painter(viewport());
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &frame, &painter, this);
    }
};

QTreeView* MakeList(const char* name, const QString& accessibleName, QAbstractItemModel* model,
                    const std::vector<int>& widths, int stretch)
{
    auto* view = new ChosenRowView;
    view->setObjectName(QLatin1String(name));
    view->setAccessibleName(accessibleName);
    view->setModel(model);
    view->setRootIsDecorated(false);
    view->setIndentation(0);
    view->setUniformRowHeights(true);
    view->setItemsExpandable(false);
    view->setSortingEnabled(false);
    view->setAllColumnsShowFocus(true);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setTextElideMode(Qt::ElideNone); // the 20-pixel columns clip their text after the picture
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    view->setIconSize(QSize(16, 16));
    QHeaderView* header = view->header();
    header->setSectionsMovable(true);
    header->setStretchLastSection(false);
    header->setHighlightSections(true);
    header->setSectionsClickable(false); // no sorting: rows stay in page order
    header->setMinimumSectionSize(16);
    for (int i = 0; i < static_cast<int>(widths.size()); ++i)
        header->resizeSection(i, widths[static_cast<std::size_t>(i)]);
    header->setSectionResizeMode(stretch, QHeaderView::Stretch);
    auto* pictures = new PictureOnlyDelegate(view);
    for (int column = 0; column < 3; ++column)
        view->setItemDelegateForColumn(column, pictures);
    return view;
}

} // namespace

std::optional<std::string> TfmMain::FolderOfTag(int tag)
{
    static const char* const kFolders[] = {"inbox", "starred", "sent", "drafts", "all", "spam", "trash"};
    if ((tag & kFolderTagMask) != kFolderTag)
        return std::nullopt;
    const int which = tag & 0xF;
    if (which < 1 || which > 7)
        return std::nullopt;
    return std::string(kFolders[which - 1]);
}

TfmMain::TfmMain(engine::EngineConfig config, QWidget* parent)
    : QMainWindow(parent), bridge_(new EngineBridge(std::move(config), this)), passwordStores_(DefaultPasswordStores())
{
    setObjectName(QStringLiteral("fmMain"));
    buildWidgets();
    buildMenus();
    buildFolderTree();
    buildTray();
    buildNewMail();
    setConnectedLook(false);
    setWindowTitle(QStringLiteral("Tarnbox Beta ") + ProgramVersion);
    setWindowIcon(AppIcon());
    resize(943, 596);
    ListMsg->setFocus(); // the keys read mail from the start; the tree is a Tab away
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    connect(bridge_, &EngineBridge::operationFinished, this, &TfmMain::onOperationFinished);
    connect(bridge_, &EngineBridge::threadRows, this, &TfmMain::onThreadRows);
    connect(bridge_, &EngineBridge::messageRows, this, &TfmMain::onMessageRows);
    connect(bridge_, &EngineBridge::bodyLines, this, &TfmMain::onBodyLines);
    connect(bridge_, &EngineBridge::statusText, this, &TfmMain::onStatusText);
    connect(bridge_, &EngineBridge::sessionChanged, this, [this](bool connected) { connected_ = connected; });
    // The sign-in goes on without waiting for it and ends "Login Failed.".
    connect(bridge_, &EngineBridge::accountWindowRequested, this, [this] { Account(); });
    hotKey_ = new GlobalHotKey(this);
    hotKey_->setObjectName(QStringLiteral("HotKeyManager1"));
    hotKey_->setYielding(true);
    connect(hotKey_, &GlobalHotKey::pressed, this, &TfmMain::HotKeyPressed);

    offerUnsentMessages();
    // The window shows at once; the check's answer comes later, and shows its window only for news.
    startUpdateCheck();
}

TfmMain::~TfmMain() = default;

void TfmMain::buildWidgets()
{
    auto* Panel1 = new QWidget;
    Panel1->setObjectName(QStringLiteral("Panel1"));
    auto* left = new QVBoxLayout(Panel1);
    left->setContentsMargins(0, 0, 0, 0);
    left->setSpacing(2);
    Button1 = new QPushButton(QStringLiteral("Start Timer"));
    Button1->setObjectName(QStringLiteral("Button1"));
    connect(Button1, &QPushButton::clicked, this, &TfmMain::ToggleTimer);
    Explorer = new QTreeWidget;
    Explorer->setObjectName(QStringLiteral("Explorer"));
    Explorer->setAccessibleName(QStringLiteral("Folders"));
    Explorer->setHeaderLabel(QStringLiteral("Folders")); // hidden, but screen readers name the column
    Explorer->setHeaderHidden(true);
    Explorer->setIndentation(19);
    Explorer->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Explorer->setContextMenuPolicy(Qt::CustomContextMenu);
    left->addWidget(Button1, 0, Qt::AlignLeft);
    left->addWidget(Explorer, 1);

    threads_ = new ThreadListModel(this);
    messages_ = new MessageListModel(this);
    ListMsg = MakeList("ListMsg", QStringLiteral("Threads"), threads_, {20, 20, 20, 80, 100, 421, 100, 20}, 5);
    listPacer_ = new FramePacer(ListMsg);
    ListConv = MakeList("ListConv", QStringLiteral("Messages"), messages_, {20, 20, 20, 80, 80, 120, 339, 100}, 6);
    WebBrowser1 = new BodyView;
    WebBrowser1->setObjectName(QStringLiteral("WebBrowser1"));
    WebBrowser1->setAccessibleName(QStringLiteral("Message body"));

    auto* right = new QSplitter(Qt::Vertical);
    right->setObjectName(QStringLiteral("RightSplitter"));
    right->addWidget(buildThreadPane());
    right->addWidget(ListConv);
    right->addWidget(WebBrowser1);
    // Extra height goes to the thread list and the body alike.
    right->setStretchFactor(0, 1);
    right->setStretchFactor(1, 0);
    right->setStretchFactor(2, 1);
    right->setSizes({208, 121, 240});
    right->setChildrenCollapsible(false);

    auto* Splitter1 = new QSplitter(Qt::Horizontal);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    Splitter1->addWidget(Panel1);
    // The Contacts node shows its pane in place of the lists and the body.
    auto* panes = new QStackedWidget;
    panes->addWidget(right);
    panes->addWidget(new ContactsPane(*bridge_));
    connect(Explorer, &QTreeWidget::currentItemChanged, panes, [panes](QTreeWidgetItem* node) {
        panes->setCurrentIndex(node != nullptr && node->data(0, FolderFacts::kTagRole).toInt() == 30000 ? 1 : 0);
    });
    Splitter1->addWidget(panes);
    Splitter1->setStretchFactor(1, 1);
    Splitter1->setSizes({145, 798});
    setCentralWidget(Splitter1);

    statusBar()->setObjectName(QStringLiteral("StatusBar1"));
    statusBar()->setAccessibleName(QStringLiteral("Status"));
    statusBar()->setSizeGripEnabled(true);
    statusLabel_ = new ElidedLabel;
    statusLabel_->setObjectName(QStringLiteral("StatusText"));
    statusLabel_->setTextFormat(Qt::PlainText); // service and page text: never markup
    statusLabel_->setAccessibleName(QStringLiteral("Status"));
    statusBar()->addWidget(statusLabel_, 1);
    buildListingFacts();

    connect(ListMsg->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) { threadFocusChanged(current); });
    connect(ListConv->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) { messageFocusChanged(current); });

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(30000);
    connect(Timer1, &QTimer::timeout, this, &TfmMain::timerTick);
}

void TfmMain::buildMenus()
{
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("MainMenu1"));
    auto item = [this](QMenu* menu, const char* name, const QString& caption, const QKeySequence& key,
                       std::optional<MenuImage> image, bool enabled, auto slot) {
        QAction* action = menu->addAction(caption);
        action->setObjectName(QLatin1String(name));
        if (!key.isEmpty())
            action->setShortcut(key);
        if (image)
            action->setIcon(MenuIcon(*image));
        action->setEnabled(enabled);
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    auto nothing = [] {};

    QMenu* file = bar->addMenu(QStringLiteral("File (&F)"));
    file->menuAction()->setObjectName(QStringLiteral("File1"));
    // Ctrl+F opens the File menu.
    auto* openFile = new QAction(this);
    openFile->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
    connect(openFile, &QAction::triggered, this, [bar, file] { bar->setActiveAction(file->menuAction()); });
    addAction(openFile);
    Connect1 = item(file, "Connect1", QStringLiteral("Connect"), QKeySequence(Qt::CTRL | Qt::Key_C), MenuImage::Connect,
                    true, &TfmMain::Connect);
    Disconnect1 = item(file, "Disconnect1", QStringLiteral("Disconnect"), QKeySequence(Qt::CTRL | Qt::Key_D),
                       MenuImage::Disconnect, false, [this] { Disconnect(true); });
    GetNewMessage1 = item(file, "GetNewMessage1", QStringLiteral("Get New Message"), QKeySequence(Qt::CTRL | Qt::Key_G),
                          MenuImage::GetNewMessage, false, &TfmMain::GetNewMessage);
    file->addSeparator()->setObjectName(QStringLiteral("N1"));
    item(file, "GetNewAccount1", QStringLiteral("Get New Account"), {}, std::nullopt, true, &TfmMain::GetNewAccount);
    NewMail1 = item(file, "NewMail1", QStringLiteral("New Mail "), QKeySequence(Qt::CTRL | Qt::Key_N),
                    MenuImage::NewMail, false, &TfmMain::NewMail);
    UnsentMessages1 = item(file, "UnsentMessages1", QStringLiteral("Unsent Messages"), {}, std::nullopt, true,
                           &TfmMain::OpenUnsentMessages);
    UnsentMessages1->setVisible(false);
    connect(file, &QMenu::aboutToShow, this, &TfmMain::showUnsentItem);
    item(file, "Exit1", QStringLiteral("Exit (&X)"), {}, MenuImage::Exit, true, &TfmMain::ExitProgram);

    QMenu* setting = bar->addMenu(QStringLiteral("Setting (&S)"));
    setting->menuAction()->setObjectName(QStringLiteral("Setting1"));
    item(setting, "Account1", QStringLiteral("Account"), {}, std::nullopt, true, [this] { Account(); });
    item(setting, "Misc1", QStringLiteral("&Options..."), {}, std::nullopt, false, nothing);

    QMenu* help = bar->addMenu(QStringLiteral("Help (&H)"));
    help->menuAction()->setObjectName(QStringLiteral("Help1"));
    item(help, "About1", QStringLiteral("About (&A)"), {}, MenuImage::About, true, &TfmMain::About);
    item(help, "CheckforUpdate1", QStringLiteral("Check for Update (&C)"), {}, std::nullopt, true,
         &TfmMain::CheckforUpdate);

    // The lists' menu: the disabled items never become enabled.
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    item(PopupMenu1, "Reply1", QStringLiteral("Reply"), {}, std::nullopt, true, &TfmMain::Reply);
    item(PopupMenu1, "Forward1", QStringLiteral("Forward"), {}, std::nullopt, true, &TfmMain::Forward);
    // The star item follows the focused row: Star, or Remove star on a starred thread.
    Star1 = item(PopupMenu1, "Star1", QStringLiteral("Star"), {}, std::nullopt, true, [this] {
        threadAction(Star1->text() == QLatin1String("Star") ? protocol::ThreadAction::Star
                                                            : protocol::ThreadAction::Unstar);
    });
    QAction* Label1 = item(PopupMenu1, "Label1", QStringLiteral("Label"), {}, std::nullopt, true, nothing);
    labelMenu_ = new QMenu(this);
    labelMenu_->setObjectName(QStringLiteral("LabelMenu"));
    Label1->setMenu(labelMenu_);
    connect(labelMenu_, &QMenu::aboutToShow, this, [this] { fillLabelMenu(labelMenu_); });
    PopupMenu1->addSeparator()->setObjectName(QStringLiteral("N3"));
    item(PopupMenu1, "MoreDetail1", QStringLiteral("More Detail"), {}, std::nullopt, true, &TfmMain::ShowOriginal);
    item(PopupMenu1, "N2", QStringLiteral("Mark as Read"), {}, std::nullopt, true,
         [this] { threadAction(protocol::ThreadAction::MarkRead); });
    item(PopupMenu1, "MarkasUnread1", QStringLiteral("Mark as Unread"), {}, std::nullopt, true,
         [this] { threadAction(protocol::ThreadAction::MarkUnread); });
    item(PopupMenu1, "trash1", QStringLiteral("Trash"), {}, std::nullopt, true,
         [this] { threadAction(protocol::ThreadAction::Trash); });
    // Only the Trash and Spam lists can delete forever.
    Delforever1 = item(PopupMenu1, "Delforever1", QStringLiteral("Del Forever"), {}, std::nullopt, false,
                       [this] { threadAction(protocol::ThreadAction::DeleteForever); });
    buildActionMenus();
    for (QTreeView* view : {ListMsg, ListConv})
        connect(view, &QWidget::customContextMenuRequested, this,
                [this, view](const QPoint& at) { PopupMenu1->popup(view->viewport()->mapToGlobal(at)); });

    // The tray's and the folder tree's menu.
    PopupMenu2 = new QMenu(this);
    PopupMenu2->setObjectName(QStringLiteral("PopupMenu2"));
    C1 = item(PopupMenu2, "C1", QStringLiteral("Connect"), {}, MenuImage::Connect, true, &TfmMain::Connect);
    Disconnect2 = item(PopupMenu2, "Disconnect2", QStringLiteral("Disconnect"), {}, MenuImage::Disconnect, false,
                       [this] { Disconnect(false); });
    Newmail2 =
        item(PopupMenu2, "Newmail2", QStringLiteral("New mail"), {}, MenuImage::NewMail, false, &TfmMain::NewMail);
    item(PopupMenu2, "Startsharing1", QStringLiteral("Start sharing"), {}, std::nullopt, false, nothing);
    ShowRestore1 = item(PopupMenu2, "ShowRestore1", QStringLiteral("&Minimize"), {}, std::nullopt, true, [this] {
        if (isMinimized() || isHidden())
            restoreFromTray();
        else
            minimizeToTray();
    });
    item(PopupMenu2, "Exit2", QStringLiteral("Exit"), {}, MenuImage::Exit, true, &TfmMain::ExitProgram);
    connect(Explorer, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { PopupMenu2->popup(Explorer->viewport()->mapToGlobal(at)); });
}

void TfmMain::buildFolderTree()
{
    struct Node
    {
        const char* caption;
        int tag;
        int depth;
    };
    static const Node kNodes[] = {
        {"Account", -1, 0},         {"Messages", 10001, 1},  {"Inbox", 0x210001, 2},    {"Starred", 0x210002, 2},
        {"Sent Mail", 0x210003, 2}, {"Drafts", 0x210004, 2}, {"All Mail", 0x210005, 2}, {"Spam", 0x210006, 2},
        {"Trash", 0x210007, 2},     {"Label", 20000, 1},     {"Contacts", 30000, 1},    {"Organizer", 40000, 1},
        {"Notes", 41000, 2},        {"Bookmarks", 42000, 2}, {"Alarms", 43000, 2},      {"Calendar", 44000, 2},
        {"Scripts", 50000, 1},
    };
    std::vector<QTreeWidgetItem*> parents;
    for (const Node& node : kNodes) {
        parents.resize(static_cast<std::size_t>(node.depth));
        auto* item = parents.empty() ? new QTreeWidgetItem(Explorer) : new QTreeWidgetItem(parents.back());
        item->setText(0, QString::fromUtf8(node.caption));
        item->setData(0, kTagRole, node.tag);
        parents.push_back(item);
    }
    Explorer->topLevelItem(0)->setExpanded(true); // its children show, theirs stay collapsed
    // A current item from the start, unselected: a view given the focus would otherwise pick one
    // itself, and a selection while disconnected signs in.
    Explorer->selectionModel()->setCurrentIndex(Explorer->model()->index(0, 0), QItemSelectionModel::NoUpdate);

    explorerSettle_ = new QTimer(this);
    explorerSettle_->setSingleShot(true);
    explorerSettle_->setInterval(100);
    connect(explorerSettle_, &QTimer::timeout, this, &TfmMain::folderSelectionSettled);
    connect(Explorer, &QTreeWidget::currentItemChanged, this, [this] { explorerSettle_->start(); });
    connect(Explorer, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* node) { runFolderCommand(node); });
}

void TfmMain::buildTray()
{
    CoolTrayIcon1 = new QSystemTrayIcon(this);
    CoolTrayIcon1->setObjectName(QStringLiteral("CoolTrayIcon1"));
    CoolTrayIcon1->setContextMenu(PopupMenu2);
    connect(CoolTrayIcon1, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason != QSystemTrayIcon::DoubleClick)
            return;
        if (isMinimized() || isHidden())
            restoreFromTray();
        else
            minimizeToTray();
    });
    if (QSystemTrayIcon::isSystemTrayAvailable())
        CoolTrayIcon1->show();
}

void TfmMain::setConnectedLook(bool connected)
{
    Connect1->setEnabled(!connected);
    C1->setEnabled(!connected);
    Disconnect1->setEnabled(connected);
    Disconnect2->setEnabled(connected);
    GetNewMessage1->setEnabled(connected);
    NewMail1->setEnabled(connected);
    Newmail2->setEnabled(connected);
    newMail_->setConnected(connected);
    showTrayState();
}

void TfmMain::setStatus(const QString& text)
{
    statusLabel_->setText(text);
    statusLabel_->setToolTip(text); // a long failure ends in "…" beside the page line
    statusLabel_->setAccessibleDescription(text);
    statusBar()->setAccessibleDescription(text);
    QAccessibleEvent event(statusLabel_, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&event);
}

void TfmMain::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange || event->type() == QEvent::WindowStateChange)
        windowLookChanged();
    if (event->type() != QEvent::WindowStateChange)
        return;
    if (isMinimized()) {
        ShowRestore1->setText(QStringLiteral("&Restore"));
        // Only the tray icon remains; without a tray the window stays on the task bar.
        if (QSystemTrayIcon::isSystemTrayAvailable())
            QTimer::singleShot(0, this, &QWidget::hide);
    } else {
        ShowRestore1->setText(QStringLiteral("&Minimize"));
    }
}

void TfmMain::minimizeToTray()
{
    showMinimized();
}

void TfmMain::restoreFromTray()
{
    // Unminimised before it is shown: a hidden window shown while still minimised is mapped
    // iconic, and without a window manager stays so.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    setWindowState(windowState() | Qt::WindowActive);
    raise();
    activateWindow();
    ShowRestore1->setText(QStringLiteral("&Minimize"));
}

} // namespace tarnbox::ui
