/*
 * Turns connection, reachability, offline mode and new mail into one tray icon and hint, and moves
 * the window between screen and tray. Signals and setters change a flag or feed the watch, then
 * call showState, which works out icon and hint afresh from all sources instead of patching them.
 * Inbox listings pass through the watch first, so showState already sees their result. Window
 * events come back through windowChanged, which tells the watch what the user has seen and
 * finishes a minimise by hiding the window.
 */
#include "TrayPresenter.h"

#include "FolderTree.h"
#include "Operation.h"
#include "SessionController.h"
#include "ThreadListModel.h"
#include "WindowSettings.h"
#include "core/HotKeyText.h"
#include "ui/account/GlobalHotKey.h"
#include "ui/common/Icons.h"
#include "ui/notify/NewMailWatch.h"

#include <QAction>
#include <QEvent>
#include <QMainWindow>
#include <QSystemTrayIcon>
#include <QTimer>

namespace tarnbox::ui {

// The session and the folder tree are held by reference and must outlive this object, which the
// window owns as its QObject parent. The tray icon doesn't take ownership of the menu.
TrayPresenter::TrayPresenter(const SessionController& session, const FolderTree& folders, QMenu* menu,
                             QAction* showRestore, QMainWindow* window, StatusFn status)
    : QObject(window), session_(session), folders_(folders), showRestore_(showRestore), window_(window),
      status_(std::move(status)), icon_(new QSystemTrayIcon(this)), watch_(new NewMailWatch(this)),
      hotKey_(new GlobalHotKey(window))
{
    icon_->setObjectName(QStringLiteral("CoolTrayIcon1"));
    icon_->setContextMenu(menu);
    watch_->setObjectName(QStringLiteral("NewMailWatch"));
    hotKey_->setObjectName(QStringLiteral("HotKeyManager1"));
    hotKey_->setYielding(true);
    connect(hotKey_, &GlobalHotKey::pressed, this, &TrayPresenter::hotKeyPressed);
    // A single click arrives with another reason and does nothing.
    connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick)
            toggleShown();
    });
    connect(watch_, &NewMailWatch::changed, this, &TrayPresenter::showState);
    connect(&folders_, &FolderTree::inboxUnreadChanged, this, &TrayPresenter::showState);
    // The watch learns of the change before showState, which asks it for its offline state and new
    // mail.
    connect(&session_, &SessionController::connectedChanged, this, [this](bool connected) {
        watch_->setConnected(connected);
        showState();
    });
    // The signals report only later changes, so the first picture is set here, and before show(),
    // since a tray icon needs an icon to appear.
    showState();
    if (QSystemTrayIcon::isSystemTrayAvailable())
        icon_->show();
}

void TrayPresenter::inboxListed(const std::vector<protocol::ThreadRow>& rows, bool userSeesInbox)
{
    watch_->inboxListed(rows, userSeesInbox);
    showState();
}

void TrayPresenter::inboxShown(const ThreadListModel& rows, bool userSeesInbox)
{
    // The lambda borrows rows and dereferences rowAt unchecked, so each index below rowCount must
    // have a row, and the watch may use the lambda only during this call.
    watch_->inboxListed(
        static_cast<std::size_t>(rows.rowCount()),
        [&rows](std::size_t i) -> const protocol::ThreadRow& { return *rows.rowAt(static_cast<int>(i)); },
        userSeesInbox);
    showState();
}

void TrayPresenter::checkEnded(const engine::Outcome& outcome)
{
    using Kind = engine::Outcome::Kind;
    // A cancelled or signed-out check is kept from the watch, so it can't count there as a failed
    // one. Other failures are passed on with their text.
    if (outcome.kind != Kind::Cancelled && outcome.kind != Kind::SignedOut)
        watch_->checkFinished(outcome.ok(), FailureText(outcome));
}

void TrayPresenter::toggleShown()
{
    // Testing for minimised alone isn't enough: after a start hidden in the tray the window was
    // never minimised, yet it has to be restored.
    if (window_->isMinimized() || window_->isHidden())
        restore();
    else
        window_->showMinimized();
}

void TrayPresenter::restore()
{
    // Unminimised before it is shown: a hidden window shown while still minimised is mapped
    // iconic, and without a window manager stays so.
    window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
    window_->show();
    window_->setWindowState(window_->windowState() | Qt::WindowActive);
    window_->raise();
    window_->activateWindow();
    // Set here too, so the caption is right even if the return brings no state change to
    // windowChanged.
    showRestore_->setText(QStringLiteral("&Minimize"));
}

void TrayPresenter::hotKeyPressed()
{
    // What shows decides, not the focus: a grabbed key leaves the focus where it was, and a
    // window manager may not hand it over on a restore, so asking for it made every other
    // press a second restore.
    if (window_->isVisible() && !window_->isMinimized())
        window_->showMinimized();
    else
        restore();
}

bool TrayPresenter::registerHotKey(const std::string& text)
{
    const auto hotKey = core::ParseHotKey(text);
    if (!hotKey)
        return false;
    // Text that doesn't parse fails silently above; only a key that parsed but couldn't be added
    // is reported. status_ must hold a callable, as an empty std::function throws.
    if (hotKey_->Add(*hotKey))
        return true;
    status_(QString::fromStdString(core::FormatHotKey(*hotKey)) + QStringLiteral(" couldn't be assigned to a hotkey."));
    return false;
}

void TrayPresenter::startMinimized()
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        window_->showMinimized(); // with a tray, hidden: only the tray icon shows
}

// Both event types are looked at because either may be the one that finds the window visible, not
// minimised and active. The hide at the end waits for a zero timer, so it runs after the current
// event is handled, and is dropped if the window is destroyed first.
void TrayPresenter::windowChanged(const QEvent* event, bool userSeesInbox)
{
    const bool state = event->type() == QEvent::WindowStateChange;
    if ((state || event->type() == QEvent::ActivationChange) && window_->isVisible() && !window_->isMinimized() &&
        window_->isActiveWindow()) {
        watch_->windowShown();
        if (userSeesInbox)
            watch_->inboxViewed();
    }
    // An activation change ends here; caption and hiding depend on the window state alone.
    if (!state)
        return;
    showRestore_->setText(window_->isMinimized() ? QStringLiteral("&Restore") : QStringLiteral("&Minimize"));
    // Only the tray icon remains; without a tray the window stays on the task bar.
    if (window_->isMinimized() && QSystemTrayIcon::isSystemTrayAvailable())
        QTimer::singleShot(0, window_, &QWidget::hide);
}

bool TrayPresenter::applyOptions(const WindowSettings& settings, bool atStart)
{
    const auto options = settings.options();
    if (!options)
        return false; // every option off, as before
    // Applied at start and on later calls; what follows is for the start only, when the tracker
    // has nothing newer than the stored text.
    watch_->setInterval(std::chrono::minutes(options->CheckMinutes));
    if (!atStart)
        return false;
    watch_->tracker().restore(settings.inboxSeen());
    return options->ConnectAtStart && settings.hasStoredLogin();
}

void TrayPresenter::saveSeen(const WindowSettings& settings)
{
    // With nothing to save, the text stored by an earlier run stays in the file.
    const std::string seen = watch_->tracker().saved();
    if (seen.empty())
        return;
    try {
        settings.setInboxSeen(seen);
    } catch (const std::exception&) {
        // The next start compares with nothing: it only misses what came meanwhile.
    }
}

void TrayPresenter::serviceReached(bool reached)
{
    // The flag is the negation of the argument: reached = true with unreachable_ = false is no
    // change, so a run of answered operations doesn't redraw the icon each time.
    if (unreachable_ == !reached)
        return;
    unreachable_ = !reached;
    showState();
}

void TrayPresenter::setWorkingOffline(bool offline)
{
    workingOffline_ = offline;
    showState();
}

QString WorkingOfflineText()
{
    return QStringLiteral("Working offline.");
}

void TrayPresenter::showState()
{
    // The order of the tests is the priority: Work Offline hides all else, and an unreachable
    // service comes before the watch's own failure. The icon leaves NotConnected only in the last
    // branch.
    TrayState state = TrayState::NotConnected;
    QString hint = QStringLiteral("Tarnbox not connected");
    if (workingOffline_) {
        hint = WorkingOfflineText();
    } else if (session_.connected() && unreachable_) {
        hint = QStringLiteral("Tarnbox not connected: ") + UnreachableText();
    } else if (session_.connected() && watch_->offline()) {
        hint = QStringLiteral("Tarnbox not connected: ") + watch_->failure();
    } else if (session_.connected()) {
        state = watch_->newMail() ? TrayState::NewMail : TrayState::Connected;
        hint = QStringLiteral("Tarnbox is connected");
        // An unknown count and a count of zero both add nothing; 3 gives "Tarnbox is connected - 3
        // unread".
        if (const auto unread = folders_.inboxUnread(); unread && *unread > 0)
            hint += QStringLiteral(" - ") + QString::number(*unread) + QStringLiteral(" unread");
    }
    icon_->setIcon(TrayIcon(state));
    icon_->setToolTip(hint);
}

} // namespace tarnbox::ui
