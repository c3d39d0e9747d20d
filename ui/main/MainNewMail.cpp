// TfmMain and new mail: background checks of the inbox, the tray's state and hint, desktop
// notifications, and connecting at start.
#include "tbMain.h"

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

#include <algorithm>
#include <utility>

namespace tarnbox::ui {

namespace {

constexpr int kTagRole = Qt::UserRole + 1;
constexpr int kInboxTag = 0x210001;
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
    // The refresh timer's listings count as checks that went well.
    connect(this, &TfmMain::inboxListed, this, &TfmMain::inboxSeen);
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
    if (!connected_ || checkOp_ != 0)
        return; // the check on its way serves
    checkRows_.clear();
    checkOp_ = bridge_->engine().list("inbox");
}

bool TfmMain::takeCheckRows(engine::OperationId id, std::vector<protocol::ThreadRow>& rows)
{
    if (id != checkOp_ || id == 0)
        return false;
    checkRows_.insert(checkRows_.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    return true;
}

void TfmMain::listingFinished(engine::OperationId id, const engine::Outcome& outcome)
{
    if (id == checkOp_ && id != 0) {
        checkOp_ = 0;
        std::vector<protocol::ThreadRow> fresh = std::exchange(checkRows_, {});
        if (outcome.ok()) {
            inboxSeen(fresh);
            // The inbox on screen is refreshed in place; any other folder is left alone.
            if (inboxOnScreen() && !awaitingRows_)
                refreshInPlace(std::move(fresh));
        } else if (outcome.kind != engine::Outcome::Kind::Cancelled) {
            setStatus(FailureText(outcome));
        }
        newMail_->checkFinished(outcome.ok(), FailureText(outcome));
    } else if (id == listOp_ && outcome.ok() && listFolder_ == "inbox") {
        inboxShown();
    }
}

void TfmMain::inboxSeen(const std::vector<protocol::ThreadRow>& rows)
{
    inboxUnread_ = static_cast<int>(std::count_if(rows.begin(), rows.end(), [](const auto& r) { return r.Unread; }));
    newMail_->inboxListed(rows, userSeesInbox());
    if (pendingOpen_ && inboxOnScreen()) {
        if (const int row = threads_->rowOf(*pendingOpen_); row >= 0)
            ListMsg->selectionModel()->setCurrentIndex(threads_->index(row, ThreadListModel::FromColumn),
                                                       QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        pendingOpen_.reset();
    }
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
    const auto inbox = Explorer->findItems(QStringLiteral("Inbox"), Qt::MatchExactly | Qt::MatchRecursive);
    QTreeWidgetItem* node = inbox.isEmpty() ? nullptr : inbox.first();
    if (node != nullptr && node->data(0, kTagRole).toInt() == kInboxTag && Explorer->currentItem() != node) {
        Explorer->setCurrentItem(node); // its listing opens the thread
        return;
    }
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
    std::vector<protocol::ThreadRow> rows;
    rows.reserve(static_cast<std::size_t>(threads_->rowCount()));
    for (int i = 0; i < threads_->rowCount(); ++i)
        rows.push_back(*threads_->rowAt(i));
    inboxSeen(rows);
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
        if (inboxUnread_ > 0)
            hint += QStringLiteral(" - ") + QString::number(inboxUnread_) + QStringLiteral(" unread");
    }
    CoolTrayIcon1->setIcon(TrayIcon(state));
    CoolTrayIcon1->setToolTip(hint);
}

} // namespace tarnbox::ui
