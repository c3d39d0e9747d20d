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
#include "StoreTexts.h"
#include "ThreadColumns.h"
#include "ThreadCommands.h"
#include "WaitingMarks.h"
#include "ui/common/Icons.h"
#include "ui/compose/ComposeSettings.h"
#include "ui/notify/NewMailWatch.h"

#include "store/Store.h"

#include <QAction>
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

namespace {

// KeepMail on: the engine opens the last account's store at start (on its own lane, never before
// the window shows). A store the caller named already stays.
engine::EngineConfig WithStore(engine::EngineConfig config, const WindowSettings& settings, bool keep)
{
    if (!keep)
        return config;
    config.store.keepNewest = settings.keepNewest();
    if (const auto zone = settings.minutesWest())
        config.store.minutesWest = *zone; // a stored search before any sign-in counts days as it would
    if (!config.store.folder.empty())
        return config;
    try {
        config.store.folder = store::StoreFolder();
    } catch (const std::exception&) {
        return config; // no home folder: the program runs without a store
    }
    config.store.account = {settings.userName(), config.service.mailHost};
    return config;
}

} // namespace

TfmMain::TfmMain(engine::EngineConfig config, WindowSettings settings, QWidget* parent)
    : QMainWindow(parent), settings_(std::move(settings)), keepMail_(settings_.keepMail()),
      bridge_(new EngineBridge(WithStore(std::move(config), settings_, keepMail_), this))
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
    if (keepMail_)
        threadList_->openStored(); // the inbox as the last run left it, before any sign-in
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
    offers_ = new StatusOffer(status_->offerLink(), this);
    threadList_->setOffers(offers_);
    reader_ = new ReaderController(*bridge_, ListConv, WebBrowser1, statusBar(), this, status);
    SetColumns(ListMsg, {20, 20, 20, 80, 100, 421, 100, 20}, 5);
    new ThreadColumns(ListMsg); // then fitted to the window until the user sets widths
    SetColumns(ListConv, {20, 20, 20, 80, 80, 120, 339, 100}, 6);
    actions_ = new ActionTable(*this, settings_, menuBar(), PopupMenu1, PopupMenu2);
    connect(offers_, &StatusOffer::changed, actions_, &ActionTable::refreshUndo);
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
    if (keepMail_)
        wireStore();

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
        if (session_->connected() && !workOffline_)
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
    connect(sideWindows_, &SideWindows::accountSaved, this, [this] {
        applyOptions(false); // checks at once
        if (keepMail_)
            bridge_->engine().setKeepNewest(settings_.keepNewest());
    });
    connect(sideWindows_, &SideWindows::zoneChanged, this, [this](int minutesWest) {
        session_->useTimeZone(minutesWest);
        threadList_->listAgain(); // every date on screen was written for the old zone
    });
}

void TfmMain::Connect()
{
    setWorkOffline(false); // asking to connect is asking to go online
    session_->signIn([this] {
        if (!keepMail_) {
            RefreshInbox();
            return;
        }
        // What the store showed stays: the selection, the open conversation and the place.
        threadList_->signedIn();
        reader_->updateShown();
    });
}

bool TfmMain::serviceAnswers() const
{
    return session_->connected() && !workOffline_ && !checksFail_;
}

void TfmMain::setWorkOffline(bool offline)
{
    if (workOffline_ == offline)
        return;
    workOffline_ = offline;
    bridge_->engine().setWorkOffline(offline);
    if (QAction* item = actions_->action("WorkOffline1"); item->isChecked() != offline)
        item->setChecked(offline);
    tray_->setWorkingOffline(offline);
    status_->setOffline(offline ? WorkingOfflineText() : QString());
    setStatus(offline ? WorkingOfflineText() : QString());
    if (!offline && serviceAnswers()) {
        // Back: what the store showed meanwhile is brought up to date in place.
        threadList_->updateShown();
        reader_->updateShown();
    }
}

void TfmMain::wireStore()
{
    threadList_->useStore([this] { return serviceAnswers(); }, [this] { return workOffline_; });
    reader_->useStore([this] { return serviceAnswers(); });
    connect(threadList_, &ThreadListController::storedListed, this, &TfmMain::storedListed);
    connect(threadList_, &ThreadListController::storedSearched, this,
            [this](std::int64_t held, std::optional<std::int64_t> total) { setStatus(StoredSearchText(held, total)); });
    connect(threadList_, &ThreadListController::updating, this, [this](bool on) {
        if (on)
            setStatus(UpdatingText());
        else if (status_->text() == UpdatingText())
            setStatus(QString()); // what is shown is the service's now
    });
    connect(&tray_->newMail(), &NewMailWatch::changed, this, &TfmMain::checksChanged);
    connect(bridge_, &EngineBridge::storeState, this, [this](const engine::report::StoreState& state) {
        // Another account's sign-in opened its own store: nothing of the other stays on screen.
        if (!storeUser_.empty() && !state.user.empty() && state.user != storeUser_)
            threadList_->showNothing(true);
        if (!state.user.empty())
            storeUser_ = state.user;
        if (!state.setAside.empty())
            setStatus(QString::fromStdString(state.setAside));
        else if (!state.error.empty())
            setStatus(QString::fromStdString(state.error));
    });
    new WaitingMarks(*bridge_, *threadList_->model(), Explorer, statusBar(), this);
    connect(bridge_, &EngineBridge::keeping, this, [this](std::int64_t done, std::int64_t of, bool stopped) {
        if (stopped || done >= of) {
            offers_->withdraw(QStringLiteral("keeping"));
            if (IsKeepingText(status_->text()))
                setStatus(QString());
            return;
        }
        // Background work: an action's summary with its Undo stays until that offer goes.
        if (offers_->offering() && !offers_->offered(QStringLiteral("keeping")))
            return;
        setStatus(KeepingText(done, of));
        if (!offers_->offering())
            offers_->offer(QStringLiteral("keeping"), QStringLiteral("Stop"),
                           [this] { bridge_->engine().stopKeeping(); });
    });
}

void TfmMain::storedListed(const protocol::ListTarget& target, std::int64_t asOf)
{
    if (target.kind == protocol::ListTarget::Kind::Search)
        return; // its own line says what was searched
    const QString asOfText = MailAsOfText(asOf);
    if (workOffline_)
        setStatus(asOfText.isEmpty() ? WorkingOfflineText() : asOfText); // the offline line stays beside it
    else if (!session_->connected())
        setStatus(NotConnectedText(asOf));
    else
        setStatus(asOfText.isEmpty() ? UnreachableText() : UnreachableText() + QLatin1Char(' ') + asOfText);
}

void TfmMain::checksChanged()
{
    // Three checks in a row found no service: offline by itself until a check is answered.
    const bool failing = tray_->newMail().offline();
    if (failing == checksFail_)
        return;
    checksFail_ = failing;
    if (!workOffline_)
        status_->setOffline(failing ? QStringLiteral("Offline: the mail service does not answer.") : QString());
    if (!failing && serviceAnswers()) {
        threadList_->updateShown();
        reader_->updateShown();
    }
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
