/*
 * Opens the compose windows for new mail, replies, forwards and kept drafts, and answers whether
 * the program may quit while one is sending. Every window is made as a child of the main window,
 * and no list is kept here: findChildren() on the main window tells which are open. Replies and
 * forwards start from the focused thread and the reader's cards, are turned into a ReplyTarget and
 * pass through answer(). Drafts come from the draft store, less those that a window already has
 * open.
 */
#include "ComposeWindows.h"

#include "ConversationCards.h"
#include "EngineBridge.h"
#include "ReaderController.h"
#include "ReplyText.h"
#include "ThreadListController.h"
#include "WindowSettings.h"
#include "ui/common/MessageBox.h"
#include "ui/common/Windows.h"
#include "ui/compose/DraftStore.h"
#include "ui/compose/tbSendMsg.h"

#include <QAction>

#include <algorithm>

namespace tarnbox::ui {

// The references are kept, so the bridge, settings, list and reader must outlive this object. The
// item stays hidden until showUnsentItem() has counted the drafts.
ComposeWindows::ComposeWindows(EngineBridge& bridge, const WindowSettings& settings, const ThreadListController& list,
                               const ReaderController& reader, QWidget* window, QAction* unsentItem, StatusFn status)
    : QObject(window), bridge_(bridge), settings_(settings), list_(list), reader_(reader), window_(window),
      unsentItem_(unsentItem), status_(std::move(status))
{
    unsentItem_->setVisible(false);
}

// Starts from the focused row, unlike replyAll() and forward(), which need a card and open nothing
// without one. Returns null when no row is focused.
TfmSendMsg* ComposeWindows::reply()
{
    const protocol::ThreadRow* row = list_.focusedRow();
    if (row == nullptr)
        return nullptr;
    const std::string message = reader_.answeredMessage(row->ThreadId);
    return answer(ReplyToThread(*row, message, reader_.cards().card(message)), true);
}

// Null when no thread is focused or the reader has no card to answer in it; callers must test for
// both through this one result.
const protocol::MessageCard* ComposeWindows::answeredCard() const
{
    const auto& focused = list_.focusedThread();
    return focused ? reader_.answeredCard(*focused) : nullptr;
}

TfmSendMsg* ComposeWindows::replyAll()
{
    const protocol::MessageCard* card = answeredCard();
    if (card == nullptr)
        return nullptr;
    const QStringList me =
        MyAddresses(reader_.cards().cards(), settings_.userName(), bridge_.engine().service().mailHost);
    return answer(ReplyToMessage(*card, reader_.currentThreadId(), true, me), false);
}

TfmSendMsg* ComposeWindows::forward()
{
    const protocol::MessageCard* card = answeredCard();
    if (card == nullptr)
        return nullptr;
    // The attachments are handed over after answer(), so the window is already prepared and shown
    // by then.
    TfmSendMsg* window = answer(ForwardOf(*card, reader_.currentThreadId()), false);
    window->CarryAttachments(card->messageId, card->attachments);
    return window;
}

TfmSendMsg* ComposeWindows::newMail()
{
    auto* window = new TfmSendMsg(bridge_, window_);
    ShowCentred(window);
    return window;
}

// The target is filled in before the window appears, so it never shows empty. Only reply() asks
// for centring.
TfmSendMsg* ComposeWindows::answer(const ReplyTarget& target, bool centred)
{
    auto* window = new TfmSendMsg(bridge_, window_);
    window->PrepareReply(target);
    if (centred)
        ShowCentred(window);
    else
        window->show();
    return window;
}

// With drafts a, b and c on disk and b open in a window, the result is a and c. Paths are compared
// as written, so draftFile() and the store must spell a file the same way.
std::vector<std::filesystem::path> ComposeWindows::unsentNotOpen() const
{
    std::vector<std::filesystem::path> open;
    for (const TfmSendMsg* window : window_->findChildren<TfmSendMsg*>())
        open.push_back(window->draftFile());
    std::vector<std::filesystem::path> closed;
    for (std::filesystem::path& file : drafts::List())
        if (std::find(open.begin(), open.end(), file) == open.end())
            closed.push_back(std::move(file));
    return closed;
}

void ComposeWindows::offerUnsent()
{
    const std::size_t kept = showUnsentItem();
    if (kept == 0)
        return;
    // One draft gives "1 unsent message kept", three give "3 unsent messages kept".
    status_(kept == 1 ? QStringLiteral("1 unsent message kept")
                      : QString::number(kept) + QStringLiteral(" unsent messages kept"));
}

std::size_t ComposeWindows::showUnsentItem()
{
    // Also drafts kept while the program runs: a window closed with "Keep as draft" opens again here.
    const std::size_t kept = unsentNotOpen().size();
    unsentItem_->setText(QStringLiteral("Unsent Messages (%1)").arg(kept));
    unsentItem_->setVisible(kept > 0);
    return kept;
}

std::vector<TfmSendMsg*> ComposeWindows::openUnsent()
{
    std::vector<TfmSendMsg*> opened;
    // The list is complete before the first window opens, so windows made in the loop do not alter
    // it.
    for (const std::filesystem::path& file : unsentNotOpen()) {
        const auto draft = drafts::Load(file);
        // An unreadable draft is reported and passed over, so that it does not keep the others
        // from opening.
        if (!draft) {
            status_(QStringLiteral("An unsent message could not be read: ") + QString::fromStdString(file.string()));
            continue;
        }
        auto* window = new TfmSendMsg(bridge_, window_);
        window->RestoreDraft(file, *draft);
        ShowCentred(window);
        opened.push_back(window);
    }
    unsentItem_->setVisible(false);
    return opened;
}

// True at once when nothing is being sent; otherwise the user decides.
bool ComposeWindows::mayQuit()
{
    QList<TfmSendMsg*> sending;
    for (TfmSendMsg* window : window_->findChildren<TfmSendMsg*>())
        if (window->sending())
            sending << window;
    if (sending.isEmpty())
        return true;
    const auto answer = MessageBox::ask(
        window_, QStringLiteral("Tarnbox"), QStringLiteral("A message is still being sent. Quit anyway?"),
        {{QMessageBox::Cancel, QStringLiteral("Wait")}, {QMessageBox::Discard, QStringLiteral("Quit anyway")}},
        QMessageBox::Cancel, QMessageBox::Cancel);
    // Any answer but Discard counts as waiting, so closing the question does not quit.
    if (answer != QMessageBox::Discard) {
        for (TfmSendMsg* window : sending)
            window->showSending();
        return false;
    }
    // Whether the service got it is not known: it stays on this computer as a draft.
    for (TfmSendMsg* window : sending)
        window->keepDraft();
    return true;
}

} // namespace tarnbox::ui
