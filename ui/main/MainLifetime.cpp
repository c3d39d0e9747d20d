// TfmMain: how the program ends (Exit, the window manager's close, a send still on its way) and the
// unsent messages kept from an earlier run.
#include "tbMain.h"

#include "ui/common/MessageBox.h"
#include "ui/common/Windows.h"
#include "ui/compose/DraftStore.h"
#include "ui/compose/tbSendMsg.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>

#include <algorithm>

namespace tarnbox::ui {

void TfmMain::ExitProgram()
{
    // Hidden in the tray, closing the window alone would leave the program running unseen.
    if (close())
        QCoreApplication::quit();
}

void TfmMain::closeEvent(QCloseEvent* event)
{
    QList<TfmSendMsg*> sending;
    for (TfmSendMsg* window : findChildren<TfmSendMsg*>())
        if (window->sending())
            sending << window;
    if (!sending.isEmpty()) {
        const auto answer = MessageBox::ask(
            this, QStringLiteral("Tarnbox"), QStringLiteral("A message is still being sent. Quit anyway?"),
            {{QMessageBox::Cancel, QStringLiteral("Wait")}, {QMessageBox::Discard, QStringLiteral("Quit anyway")}},
            QMessageBox::Cancel, QMessageBox::Cancel);
        if (answer != QMessageBox::Discard) {
            for (TfmSendMsg* window : sending)
                window->showSending();
            event->ignore();
            return;
        }
        // Whether the service got it is not known: it stays on this computer as a draft.
        for (TfmSendMsg* window : sending)
            window->keepDraft();
    }
    saveLayout();
    event->accept();
}

void TfmMain::offerUnsentMessages()
{
    const std::size_t kept = showUnsentItem();
    if (kept == 0)
        return;
    setStatus(kept == 1 ? QStringLiteral("1 unsent message kept")
                        : QString::number(kept) + QStringLiteral(" unsent messages kept"));
}

std::vector<std::filesystem::path> TfmMain::unsentNotOpen() const
{
    std::vector<std::filesystem::path> open;
    for (const TfmSendMsg* window : findChildren<TfmSendMsg*>())
        open.push_back(window->draftFile());
    std::vector<std::filesystem::path> closed;
    for (std::filesystem::path& file : drafts::List())
        if (std::find(open.begin(), open.end(), file) == open.end())
            closed.push_back(std::move(file));
    return closed;
}

std::size_t TfmMain::showUnsentItem()
{
    // Also drafts kept while the program runs: a window closed with "Keep as draft" opens again here.
    const std::size_t kept = unsentNotOpen().size();
    UnsentMessages1->setText(QStringLiteral("Unsent Messages (%1)").arg(kept));
    UnsentMessages1->setVisible(kept > 0);
    return kept;
}

std::vector<TfmSendMsg*> TfmMain::OpenUnsentMessages()
{
    std::vector<TfmSendMsg*> opened;
    for (const std::filesystem::path& file : unsentNotOpen()) {
        const auto draft = drafts::Load(file);
        if (!draft) {
            setStatus(QStringLiteral("An unsent message could not be read: ") + QString::fromStdString(file.string()));
            continue;
        }
        auto* window = new TfmSendMsg(*bridge_, this);
        window->RestoreDraft(file, *draft);
        ShowCentred(window);
        opened.push_back(window);
    }
    UnsentMessages1->setVisible(false);
    return opened;
}

} // namespace tarnbox::ui
