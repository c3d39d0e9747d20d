#pragma once

#include <QObject>
#include <QString>

#include "protocol/MessageCards.h"

#include <filesystem>
#include <functional>
#include <vector>

class QAction;
class QWidget;

namespace tarnbox::ui {

class EngineBridge;
class ReaderController;
class TfmSendMsg;
class ThreadListController;
class WindowSettings;
struct ReplyTarget;

// The compose windows the main window opens (each its child, each a window of its own), the
// unsent messages kept from an earlier run, and a send still on its way when the program ends.
class ComposeWindows : public QObject
{
    Q_OBJECT
public:
    using StatusFn = std::function<void(const QString&)>;

    // unsentItem: File -> "Unsent Messages (N)", shown while N is above 0. The answers are to the
    // list's focused thread, as the reader shows it.
    ComposeWindows(EngineBridge& bridge, const WindowSettings& settings, const ThreadListController& list,
                   const ReaderController& reader, QWidget* window, QAction* unsentItem, StatusFn status);

    TfmSendMsg* newMail();
    // Reply only for a focused thread; reply all and forward of the message focused in the
    // conversation list, else the newest (none while its card is not loaded).
    TfmSendMsg* reply();
    TfmSendMsg* replyAll();
    TfmSendMsg* forward();
    // Opens each unsent message kept from an earlier run in a compose window of its own.
    std::vector<TfmSendMsg*> openUnsent();
    // Says in the status bar how many wait, when any do.
    void offerUnsent();
    // N, as the File menu shows it now.
    std::size_t showUnsentItem();
    // The program may end: no send on its way, or the user chose to quit anyway (it is then kept
    // as a draft).
    bool mayQuit();

private:
    const protocol::MessageCard* answeredCard() const;
    TfmSendMsg* answer(const ReplyTarget& target, bool centred);
    // The kept drafts no compose window has open.
    std::vector<std::filesystem::path> unsentNotOpen() const;

    EngineBridge& bridge_;
    const WindowSettings& settings_;
    const ThreadListController& list_;
    const ReaderController& reader_;
    QWidget* window_;
    QAction* unsentItem_;
    StatusFn status_;
};

} // namespace tarnbox::ui
