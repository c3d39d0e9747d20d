// TfmMain: the windows it opens beside itself (invite requester, update check, About).
#include "tbMain.h"

#include "ui/about/tbAbout.h"
#include "ui/common/Windows.h"
#include "ui/invite/tbInvite.h"
#include "ui/update/tbAutoUpdate.h"

namespace tarnbox::ui {

// The windows are the main window's children: they close with it and never keep the program alive.
// Each command makes a new one, freed when it is closed.
void TfmMain::GetNewAccount()
{
    auto* invite = new TfmInvite(*bridge_, this);
    invite->setAttribute(Qt::WA_DeleteOnClose);
    ShowCentred(invite);
}

void TfmMain::About()
{
    auto* about = new TfmAbout(this);
    about->setAttribute(Qt::WA_DeleteOnClose);
    about->SetVersion(ProgramVersion);
    ShowCentred(about);
}

void TfmMain::CheckforUpdate()
{
    auto* update = new TfmAutoUpdate(*bridge_, this);
    update->setAttribute(Qt::WA_DeleteOnClose);
    update->BeginCheck(VersionBanner);
    ShowCentred(update); // the answer fills it in when it comes
}

TfmAutoUpdate* TfmMain::startupCheck() const
{
    return startupCheck_;
}

void TfmMain::startUpdateCheck()
{
    startupCheck_ = new TfmAutoUpdate(*bridge_, this);
    connect(startupCheck_, &TfmAutoUpdate::checkFinished, this, [this](bool differs) {
        if (differs) {
            startupCheck_->setAttribute(Qt::WA_DeleteOnClose);
            ShowCentred(startupCheck_);
        } else
            startupCheck_->deleteLater(); // no news, or no page: nothing to show
    });
    startupCheck_->BeginCheck(VersionBanner);
}

} // namespace tarnbox::ui
