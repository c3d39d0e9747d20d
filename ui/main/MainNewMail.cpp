// TfmMain and new mail: background checks of the inbox, the tray's state and hint, desktop
// notifications, and connecting at start.
#include "tbMain.h"

#include "FolderFacts.h"
#include "ThreadListModel.h"
#include "core/Options.h"
#include "core/Paths.h"
#include "core/Settings.h"
#include "ui/common/Icons.h"
#include "ui/notify/NewMailWatch.h"

#include <QSystemTrayIcon>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <utility>

namespace tarnbox::ui {

namespace {

// The inbox as last listed, kept beside the window's layout so that the next run knows it.
constexpr std::string_view kWindowSection = "Window";
constexpr std::string_view kSeenKey = "InboxSeen";

} // namespace

void TfmMain::buildNewMail()
{
    newMail_ = new NewMailWatch(this);
    newMail_->setObjectName(QStringLiteral("NewMailWatch"));
    connect(newMail_, &NewMailWatch::checkDue, this, &TfmMain::checkInbox);
    connect(newMail_, &NewMailWatch::changed, this, &TfmMain::showTrayState);
    connect(newMail_, &NewMailWatch::showThread, this, &TfmMain::openNewThread);
    // Every background listing of the inbox (the refresh timer's too) is looked through.
    connect(this, &TfmMain::inboxListed, this, &TfmMain::inboxSeen);
    connect(facts_, &FolderFacts::inboxUnreadChanged, this, &TfmMain::showTrayState);
}

void TfmMain::applyOptions(bool atStart)
{
    core::IniFile::Snapshot file;
    try {
        file = core::IniFile(settingsPath()).Read();
    } catch (const std::exception&) {
        return; // every option off, as before
    }
    const core::Options options = core::ReadOptions(file);
    newMail_->setInterval(std::chrono::minutes(options.CheckMinutes));
    if (!atStart)
        return;
    newMail_->tracker().restore(file.ReadString(kWindowSection, kSeenKey, ""));
    const bool stored = !file.ReadString(core::LoginSection, "Username", "").empty() &&
                        !file.ReadString(core::LoginSection, "Password", "").empty();
    // After the window has shown: the sign-in never holds it up.
    if (options.ConnectAtStart && stored)
        QTimer::singleShot(0, this, [this] {
            if (!connected_)
                Connect();
        });
}

void TfmMain::saveNewMailState()
{
    const std::string seen = newMail_->tracker().saved();
    if (seen.empty())
        return;
    try {
        core::IniFile(settingsPath()).WriteString(kWindowSection, kSeenKey, seen);
    } catch (const std::exception&) {
        // The next start compares with nothing: it only misses what came meanwhile.
    }
}

NewMailWatch& TfmMain::newMail()
{
    return *newMail_;
}

void TfmMain::checkInbox()
{
    if (connected_)
        listInboxInBackground();
}

void TfmMain::refreshFinished(const engine::Outcome& outcome)
{
    using Kind = engine::Outcome::Kind;
    if (outcome.kind != Kind::Cancelled && outcome.kind != Kind::SignedOut)
        newMail_->checkFinished(outcome.ok(), FailureText(outcome));
}

void TfmMain::inboxSeen(const std::vector<protocol::ThreadRow>& rows)
{
    newMail_->inboxListed(rows, userSeesInbox());
    showTrayState();
}

bool TfmMain::userSeesInbox() const
{
    return isVisible() && !isMinimized() && isActiveWindow() && inboxOnScreen();
}

bool TfmMain::inboxOnScreen() const
{
    return shownFolder_ == "inbox";
}

void TfmMain::windowLookChanged()
{
    if (!isVisible() || isMinimized() || !isActiveWindow())
        return;
    newMail_->windowShown();
    if (userSeesInbox())
        newMail_->inboxViewed();
}

void TfmMain::openNewThread(const QString& threadId)
{
    restoreFromTray();
    pendingOpen_ = threadId.toStdString();
    // The inbox's own listing opens the thread, whatever was on screen.
    QTreeWidgetItem* inbox = nullptr;
    for (QTreeWidgetItemIterator it(Explorer); *it && inbox == nullptr; ++it)
        if (FolderOfTag((*it)->data(0, FolderFacts::kTagRole).toInt()) == "inbox")
            inbox = *it;
    if (inbox != nullptr)
        selectNodeQuietly(inbox);
    RefreshInbox();
}

void TfmMain::StartMinimized()
{
    if (QSystemTrayIcon::isSystemTrayAvailable())
        return; // hidden: only the tray icon shows
    showMinimized();
}

void TfmMain::inboxShown()
{
    // Read where the list keeps them: a copy of 100,000 rows held the window for tens of milliseconds.
    newMail_->inboxListed(
        static_cast<std::size_t>(threads_->rowCount()),
        [this](std::size_t i) -> const protocol::ThreadRow& { return *threads_->rowAt(static_cast<int>(i)); },
        userSeesInbox());
    showTrayState();
    // The thread a notification was chosen for opens once its inbox listing is on screen.
    if (const auto open = std::exchange(pendingOpen_, std::nullopt))
        if (const int row = threads_->rowOf(*open); row >= 0)
            ListMsg->selectionModel()->setCurrentIndex(threads_->index(row, ThreadListModel::FromColumn),
                                                       QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void TfmMain::showTrayState()
{
    TrayState state = TrayState::NotConnected;
    QString hint = QStringLiteral("Tarnbox not connected");
    if (connected_ && newMail_->offline()) {
        hint = QStringLiteral("Tarnbox not connected: ") + newMail_->failure();
    } else if (connected_) {
        state = newMail_->newMail() ? TrayState::NewMail : TrayState::Connected;
        hint = QStringLiteral("Tarnbox is connected");
        if (const auto unread = facts_->inboxUnread(); unread && *unread > 0)
            hint += QStringLiteral(" - ") + QString::number(*unread) + QStringLiteral(" unread");
    }
    CoolTrayIcon1->setIcon(TrayIcon(state));
    CoolTrayIcon1->setToolTip(hint);
}

} // namespace tarnbox::ui
