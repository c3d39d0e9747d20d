// TfmMain: the widgets and the layout, and how they are wired to the panes that own the logic.
#include "tbMain.h"

#include "ActionTable.h"
#include "BodyView.h"
#include "ContactsPane.h"
#include "FolderTree.h"
#include "LabelLine.h"
#include "ListViews.h"
#include "SearchField.h"
#include "StatusLine.h"
#include "StatusOffer.h"
#include "ThreadColumns.h"
#include "ThreadCommands.h"
#include "ui/common/Icons.h"
#include "ui/compose/ComposeSettings.h"
#include "ui/notify/NewMailWatch.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace tarnbox::ui {

TfmMain::TfmMain(engine::EngineConfig config, WindowSettings settings, QWidget* parent)
    : QMainWindow(parent), settings_(std::move(settings)), bridge_(new EngineBridge(std::move(config), this))
{
    setObjectName(QStringLiteral("fmMain"));
    try {
        compose::UseSettingsFile(settings_.file()); // the compose windows' signature and choices
    } catch (const std::exception&) {
    }
    buildWidgets();
    buildPanes();
    wirePanes();
    setWindowTitle(QStringLiteral("Tarnbox Beta ") + ProgramVersion);
    setWindowIcon(AppIcon());
    resize(943, 596);
    ListMsg->setFocus(); // the keys read mail from the start; the tree is a Tab away
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    compose_->offerUnsent();
    // The window shows at once; the check's answer comes later, and shows its window only for news.
    sideWindows_->checkAtStart(VersionBanner);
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
    Explorer = MakeFolderTree();
    left->addWidget(Button1, 0, Qt::AlignLeft);
    left->addWidget(Explorer, 1);

    ListMsg = MakeList("ListMsg", QStringLiteral("Threads"));
    ListConv = MakeList("ListConv", QStringLiteral("Messages"));
    WebBrowser1 = new BodyView;
    WebBrowser1->setObjectName(QStringLiteral("WebBrowser1"));
    WebBrowser1->setAccessibleName(QStringLiteral("Message body"));
    // The thread list under the search field.
    auto* threadPane = new QWidget;
    threadPane->setObjectName(QStringLiteral("ThreadPane"));
    auto* threadLayout = new QVBoxLayout(threadPane);
    threadLayout->setContentsMargins(0, 0, 0, 0);
    threadLayout->setSpacing(2);
    searchField_ = new SearchField(this);
    threadLayout->addWidget(searchField_);
    threadLayout->addWidget(ListMsg, 1);

    auto* right = new QSplitter(Qt::Vertical);
    right->setObjectName(QStringLiteral("RightSplitter"));
    right->addWidget(threadPane);
    right->addWidget(ListConv);
    labelLine_ = new LabelLine; // the open conversation's labels over its body
    right->addWidget(labelLine_->over(WebBrowser1));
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
    Splitter1->addWidget(ContactsPane::InPlaceOf(right, *bridge_, Explorer, [this](const QTreeWidgetItem* node) {
        return folders_ != nullptr && node == folders_->contactsNode();
    }));
    Splitter1->setStretchFactor(1, 1);
    Splitter1->setSizes({145, 798});
    setCentralWidget(Splitter1);

    status_ = new StatusLine(statusBar(), this);

    menuBar()->setObjectName(QStringLiteral("MainMenu1"));
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    PopupMenu2 = new QMenu(this);
    PopupMenu2->setObjectName(QStringLiteral("PopupMenu2"));
}

void TfmMain::buildPanes()
{
    auto status = [this](const QString& text) { setStatus(text); };
    session_ = new SessionController(*bridge_, this);
    folders_ = new FolderTree(Explorer, status_->quotaLine(), *bridge_, this);
    threadList_ =
        new ThreadListController(*bridge_, *session_, ListMsg, searchField_, status_->pageLine(), this, status);
    auto* offers = new StatusOffer(status_->offerLink(), this);
    threadList_->setOffers(offers);
    reader_ = new ReaderController(*bridge_, ListConv, WebBrowser1, statusBar(), this, status);
    SetColumns(ListMsg, {20, 20, 20, 80, 100, 421, 100, 20}, 5);
    new ThreadColumns(ListMsg); // then fitted to the window until the user sets widths
    SetColumns(ListConv, {20, 20, 20, 80, 80, 120, 339, 100}, 6);
    actions_ = new ActionTable(*this, settings_, menuBar(), PopupMenu1, PopupMenu2);
    connect(offers, &StatusOffer::changed, actions_, &ActionTable::refreshUndo);
    tray_ = new TrayPresenter(*session_, *folders_, PopupMenu2, actions_->action("ShowRestore1"), this, status);
    compose_ = new ComposeWindows(*bridge_, settings_, *threadList_, *reader_, this,
                                  actions_->action("UnsentMessages1"), status);
    sideWindows_ = new SideWindows(*bridge_, settings_, this);
}

void TfmMain::wirePanes()
{
    connect(bridge_, &EngineBridge::statusShown, this, &TfmMain::setStatus);
    // The sign-in goes on without waiting for it and ends "Login Failed.".
    connect(bridge_, &EngineBridge::accountWindowRequested, this, [this] { Account(); });
    connect(session_, &SessionController::signInFailed, this, &TfmMain::setStatus);

    // The tree chooses what the list shows, and shows what it lists.
    connect(folders_, &FolderTree::targetRun, threadList_, &ThreadListController::run);
    connect(folders_, &FolderTree::targetChosen, threadList_, &ThreadListController::choose);
    connect(threadList_, &ThreadListController::opened, folders_, &FolderTree::showTarget);
    connect(threadList_, &ThreadListController::emptied, folders_, [this] { folders_->listShown(std::nullopt); });
    connect(threadList_, &ThreadListController::labelMade, folders_, &FolderTree::noteLabel);

    connect(threadList_, &ThreadListController::threadChosen, reader_, &ReaderController::open);
    connect(threadList_, &ThreadListController::conversationCleared, reader_, &ReaderController::clear);
    connect(threadList_, &ThreadListController::focusedThreadChanged, reader_, &ReaderController::update);
    connect(threadList_, &ThreadListController::listed, reader_, &ReaderController::showCollectedBody);
    connect(reader_, &ReaderController::markedRead, threadList_, &ThreadListController::markRead);
    connect(reader_, &ReaderController::labelsRead, &threadList_->commands(), &ThreadCommands::setLabels);
    wireLabels();

    // Every listing of the inbox is looked through for new mail.
    connect(threadList_, &ThreadListController::inboxListed, this, &TfmMain::inboxListed);
    connect(threadList_, &ThreadListController::inboxListed, tray_,
            [this](const std::vector<protocol::ThreadRow>& rows) { tray_->inboxListed(rows, userSeesInbox()); });
    connect(threadList_, &ThreadListController::inboxShown, tray_,
            [this](const ThreadListModel& rows) { tray_->inboxShown(rows, userSeesInbox()); });
    connect(threadList_, &ThreadListController::refreshEnded, tray_, &TrayPresenter::checkEnded);
    connect(bridge_, &EngineBridge::serviceReached, tray_,
            [this](engine::OperationKind, bool reached, const QString&) { tray_->serviceReached(reached); });
    connect(bridge_, &EngineBridge::serviceReached, status_, &StatusLine::serviceReached);
    connect(&tray_->newMail(), &NewMailWatch::checkDue, threadList_, [this] {
        if (session_->connected())
            threadList_->refreshInBackground();
    });
    connect(&tray_->newMail(), &NewMailWatch::showThread, this, [this](const QString& threadId) {
        tray_->restore();
        threadList_->openInInbox(threadId.toStdString());
    });

    connect(Button1, &QPushButton::clicked, this, &TfmMain::ToggleTimer);
    connect(actions_, &ActionTable::labelMenuAboutToShow, this,
            [this](QMenu* menu) { threadList_->fillLabelMenu(menu, folders_->labels()); });
    connect(actions_->fileMenu(), &QMenu::aboutToShow, compose_, &ComposeWindows::showUnsentItem);
    connect(actions_, &ActionTable::failed, this, &TfmMain::setStatus);
    ActionTable::PopUpOver(ListMsg, PopupMenu1);
    ActionTable::PopUpOver(ListConv, PopupMenu1);
    // A label node has a menu of its own; every other node the tray's.
    folders_->popUpMenus(actions_->labelNodeMenu(), PopupMenu2);
    connect(folders_, &FolderTree::labelPointed, this, [this](const std::string& label) { pointedLabel_ = label; });
    connect(sideWindows_, &SideWindows::hotKeyPressed, this, &TfmMain::HotKeyPressed);
    connect(sideWindows_, &SideWindows::accountSaved, this, [this] { applyOptions(false); }); // checks at once
    connect(sideWindows_, &SideWindows::zoneChanged, this, [this](int minutesWest) {
        session_->useTimeZone(minutesWest);
        threadList_->listAgain(); // every date on screen was written for the old zone
    });
}

void TfmMain::wireLabels()
{
    labelLine_->follow(*threadList_, *reader_);
    connect(sideWindows_, &SideWindows::labelChanged, this, [this](const std::string& from, const std::string& to) {
        threadList_->labelChanged(from, to);
        folders_->labelChanged(from, to);
        labelLine_->again();
    });
}

LabelsDialog* TfmMain::EditLabels(const std::string& chosen)
{
    return sideWindows_->labels(folders_->labels(), chosen);
}

void TfmMain::ToggleTimer()
{
    Button1->setText(threadList_->toggleTimer() ? QStringLiteral("Stop timer") : QStringLiteral("Start timer"));
}

void TfmMain::OpenFocused()
{
    threadList_->openFocused();
    WebBrowser1->setFocus();
}

void TfmMain::applyOptions(bool atStart)
{
    // After the window has shown: the sign-in never holds it up.
    if (tray_->applyOptions(settings_, atStart))
        QTimer::singleShot(0, this, [this] {
            if (!connected())
                Connect();
        });
}

void TfmMain::ExitProgram()
{
    // Hidden in the tray, closing the window alone would leave the program running unseen.
    if (close())
        QCoreApplication::quit();
}

void TfmMain::setStatus(const QString& text)
{
    status_->setText(text);
}

void TfmMain::setVisible(bool visible)
{
    // Once, before the window first appears: where it was when the program last ended.
    if (visible && !layoutRestored_) {
        layoutRestored_ = true;
        settings_.layout().applyTo(*this);
    }
    QMainWindow::setVisible(visible);
}

void TfmMain::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    tray_->windowChanged(event, userSeesInbox());
}

void TfmMain::closeEvent(QCloseEvent* event)
{
    if (!compose_->mayQuit()) {
        event->ignore();
        return;
    }
    try {
        settings_.saveLayout(WindowSettings::Layout::Of(*this));
    } catch (const std::exception&) {
        // The program is ending: the next start simply opens with the designed layout.
    }
    event->accept();
}

bool TfmMain::userSeesInbox() const
{
    return isVisible() && !isMinimized() && isActiveWindow() && threadList_->inboxOnScreen();
}

} // namespace tarnbox::ui
