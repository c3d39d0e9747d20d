/*
 * Opens the windows beside the main one: about, invitation, update check, labels and account. Each
 * is created as a child of the main window, and signals from the labels and account dialogs are
 * passed on as this object's own. Shown makes a window delete itself on closing, so callers must
 * not count on a returned pointer after that. The start-up check differs in staying hidden until
 * its result is known.
 */
#include "SideWindows.h"

#include "EngineBridge.h"
#include "LabelsDialog.h"
#include "WindowSettings.h"
#include "ui/about/tbAbout.h"
#include "ui/account/tbAccount.h"
#include "ui/common/MessageBox.h"
#include "ui/common/Windows.h"
#include "ui/invite/tbInvite.h"
#include "ui/update/tbAutoUpdate.h"

namespace tarnbox::ui {

namespace {

// Operations a window asked for, ended with it.
class HeldOperations : public QObject
{
public:
    using QObject::QObject;
    // Keeps the handle until its operation finishes; those still running are released when this
    // object is destroyed. The raw pointer is taken first, as the handle is moved into the list
    // afterwards.
    void keep(OperationPtr op)
    {
        Operation* raw = op.get();
        connect(raw, &Operation::finished, this,
                [this, raw] { std::erase_if(held_, [raw](const OperationPtr& mine) { return mine.get() == raw; }); });
        held_.push_back(std::move(op));
    }

private:
    std::vector<OperationPtr> held_;
};

template <typename W> W* Shown(W* window)
{
    window->setAttribute(Qt::WA_DeleteOnClose); // a week in the tray held every window it had opened
    ShowCentred(window);
    return window;
}

} // namespace

SideWindows::SideWindows(EngineBridge& bridge, const WindowSettings& settings, QWidget* window)
    : QObject(window), bridge_(bridge), settings_(settings), window_(window)
{}

void SideWindows::about(const QString& version)
{
    auto* about = new TfmAbout(window_);
    about->SetVersion(version);
    Shown(about);
}

void SideWindows::invite()
{
    Shown(new TfmInvite(bridge_, window_));
}

void SideWindows::checkForUpdate(const QString& banner)
{
    auto* update = new TfmAutoUpdate(bridge_, window_);
    update->BeginCheck(banner);
    Shown(update); // the answer fills it in when it comes
}

LabelsDialog* SideWindows::labels(const std::vector<std::string>& names, const std::string& chosen)
{
    auto* dialog = new LabelsDialog(bridge_, names, window_);
    // An empty name means no label was asked for, and the dialog keeps its own initial choice.
    if (!chosen.empty())
        dialog->choose(chosen);
    connect(dialog, &LabelsDialog::labelChanged, this, &SideWindows::labelChanged);
    Shown(dialog);
    // Showing alone may leave the dialog behind other windows; raising and activating bring it
    // forward and ask for the keyboard focus.
    dialog->raise();
    dialog->activateWindow();
    return dialog;
}

TfmAccount* SideWindows::account()
{
    // The settings path is settled before the window is built: if it cannot be had, the user is
    // told why and the caller gets null.
    std::filesystem::path file;
    try {
        file = settings_.file();
    } catch (const core::SettingsError& e) {
        MessageBox::warning(window_, QString::fromStdString(e.what()));
        return nullptr;
    }
    auto* window = new TfmAccount(std::move(file), settings_.passwordStores(), window_);
    connect(window, &TfmAccount::hotKeyPressed, this, &SideWindows::hotKeyPressed);
    connect(window, &TfmAccount::saved, this, &SideWindows::accountSaved);
    connect(window, &TfmAccount::zoneChanged, this, &SideWindows::zoneChanged);
    if (settings_.keepMail()) {
        // Its size, asked now and told again after a removal; the handles live as long as the window.
        connect(&bridge_, &EngineBridge::storeState, window, [window](const engine::report::StoreState& state) {
            if (state.open)
                window->showStoreSize(state.bytes);
        });
        // A child of the account window, so Qt destroys it and the handles it holds along with
        // that window.
        auto* held = new HeldOperations(window);
        held->keep(bridge_.storeInfo());
        connect(window, &TfmAccount::removeStoreAsked, held, [this, held] { held->keep(bridge_.removeStore()); });
    }
    Shown(window);
    window->raise();
    window->activateWindow();
    return window;
}

TfmAutoUpdate* SideWindows::startupCheck() const
{
    return startupCheck_;
}

void SideWindows::checkAtStart(const QString& banner)
{
    startupCheck_ = new TfmAutoUpdate(bridge_, window_);
    // Connected before BeginCheck, so that the result cannot arrive unheard.
    connect(startupCheck_, &TfmAutoUpdate::checkFinished, this, [this](bool differs) {
        if (differs)
            Shown(startupCheck_.data());
        else
            startupCheck_->deleteLater(); // no news, or no page: nothing to show
    });
    startupCheck_->BeginCheck(banner);
}

} // namespace tarnbox::ui
