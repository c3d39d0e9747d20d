/*
 * Shows the Outbox as the store last reported it and runs the user's commands on the selected
 * message. refresh() asks the bridge for a listing, whose answer arrives in showMessages() and
 * replaces both the messages_ copy and the tree. Send Again, Open and Delete start an operation
 * through whenDone() and list again once it ends, so the dialog does not change its rows on a
 * guess. Opening a message first saves it as a draft and then takes it out of the Outbox, so that
 * it exists in at least one place throughout.
 */
#include "ui/main/OutboxDialog.h"

#include "ui/common/MessageBox.h"
#include "ui/common/Windows.h"
#include "ui/compose/DraftStore.h"
#include "ui/compose/tbSendMsg.h"
#include "ui/main/EngineBridge.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace tarnbox::ui {

namespace {

namespace fs = std::filesystem;

QString Wide(const std::u16string& text)
{
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// The message as an unsent message of the compose windows; its file kept with it as it came.
Draft DraftOf(const store::OutboxMessage& m, const fs::path& file)
{
    // threadId and messageId go along, so the draft keeps the thread and the identity the message
    // had in the Outbox.
    Draft d;
    d.to = QString::fromStdString(m.to);
    d.cc = QString::fromStdString(m.cc);
    d.bcc = QString::fromStdString(m.bcc);
    d.subject = Wide(m.subject);
    d.body = Wide(m.body);
    d.threadId = m.threadId;
    d.messageId = m.messageId;
    if (m.attachmentName) {
        // The scratch folder and the file in it are deleted when this block ends, so KeepWith has
        // to be done with them by the time it returns.
        QTemporaryDir scratch;
        if (!scratch.isValid())
            throw drafts::SaveError("The Outbox's file could not be kept with the message", "no temporary folder");
        // The last part of the stored name is used, so the file cannot land outside the scratch
        // folder: "../../report.pdf" becomes "report.pdf". A name ending in a slash leaves an
        // empty part, and "." or ".." would name a folder, so these become "attachment".
        std::string name = fs::path(*m.attachmentName).filename().string();
        if (name.empty() || name == "." || name == "..")
            name = "attachment";
        const fs::path bytes = fs::path(scratch.path().toStdString()) / name;
        {
            // The inner block closes the stream, and so flushes it, before KeepWith is given the
            // path.
            std::ofstream out(bytes, std::ios::binary);
            out.write(m.attachment.data(), static_cast<std::streamsize>(m.attachment.size()));
            if (!out)
                throw drafts::SaveError("The Outbox's file could not be kept with the message", "write failed");
        }
        const QString kept = QStringLiteral("c0/") + QString::fromStdString(name);
        drafts::KeepWith(file, bytes, kept.toStdString());
        // carried and carriedTypes grow together, the type at the same position as its file.
        d.carried << kept;
        d.carriedTypes << QString::fromStdString(m.attachmentType);
    }
    return d;
}

} // namespace

// Builds the dialog with an empty list: nothing is asked of the bridge here, so the caller has to
// call refresh() to fill it. The three command buttons are made without a parent and belong to the
// button box once added to it.
OutboxDialog::OutboxDialog(EngineBridge& bridge, QWidget* parent)
    : QDialog(parent), bridge_(bridge), list_(new QTreeWidget(this)), open_(new QPushButton(QStringLiteral("Open"))),
      sendAgain_(new QPushButton(QStringLiteral("Send Again"))), delete_(new QPushButton(QStringLiteral("Delete")))
{
    setObjectName(QStringLiteral("OutboxDialog"));
    setWindowTitle(QStringLiteral("Outbox"));
    list_->setObjectName(QStringLiteral("OutboxList"));
    list_->setHeaderLabels({QStringLiteral("Subject"), QStringLiteral("To"), QStringLiteral("State")});
    list_->setRootIsDecorated(false);
    list_->header()->setStretchLastSection(true);
    open_->setObjectName(QStringLiteral("btnOpen"));
    sendAgain_->setObjectName(QStringLiteral("btnSendAgain"));
    sendAgain_->setToolTip(QStringLiteral("Send the message as it is, once Tarnbox is connected"));
    delete_->setObjectName(QStringLiteral("btnDelete"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->addButton(open_, QDialogButtonBox::ActionRole);
    buttons->addButton(sendAgain_, QDialogButtonBox::ActionRole);
    buttons->addButton(delete_, QDialogButtonBox::DestructiveRole);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_);
    layout->addWidget(buttons);
    resize(560, 260);

    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(open_, &QPushButton::clicked, this, [this] { openSelected(); });
    connect(sendAgain_, &QPushButton::clicked, this, &OutboxDialog::sendSelectedAgain);
    connect(delete_, &QPushButton::clicked, this, &OutboxDialog::deleteSelected);
    connect(list_, &QTreeWidget::currentItemChanged, this, &OutboxDialog::refreshButtons);
    // What the replay sends or refuses changes the list too.
    connect(&bridge_, &EngineBridge::waiting, this, [this] {
        // A hidden dialog is left as it is, so it may show old rows until refresh() is called
        // again.
        if (isVisible())
            refresh();
    });
    // No row is selected yet, so this disables the three command buttons.
    refreshButtons();
}

QString OutboxDialog::StateText(const store::OutboxMessage& message)
{
    switch (message.state) {
    case store::OutboxMessage::State::Waiting:
        break;
    case store::OutboxMessage::State::Posting:
        return QStringLiteral("Being sent");
    case store::OutboxMessage::State::Refused:
        return QStringLiteral("Not sent: ") + QString::fromStdString(message.reason);
    }
    return QStringLiteral("Waiting to be sent");
}

void OutboxDialog::refresh()
{
    // Replacing listing_ deletes the handle of an earlier listing, so a slower old answer can no
    // longer overwrite a newer one.
    listing_ = bridge_.outbox();
    connect(listing_.get(), &Operation::outboxListed, this, &OutboxDialog::showMessages);
}

void OutboxDialog::refreshButtons()
{
    const store::OutboxMessage* m = selected();
    // One being sent may already be the service's: it is asked about, never taken back or sent twice.
    const bool mine = m != nullptr && m->state != store::OutboxMessage::State::Posting;
    open_->setEnabled(mine);
    delete_->setEnabled(mine);
    // A waiting message goes out without the user's help, so Send Again is offered for a refused
    // one alone.
    sendAgain_->setEnabled(mine && m->state == store::OutboxMessage::State::Refused);
}

void OutboxDialog::showMessages(const std::vector<store::OutboxMessage>& messages)
{
    // messages_ is replaced before the tree is touched, because clearing and selecting can fire
    // currentItemChanged, which reads messages_ through selected(). Tree row n must stand for
    // messages_[n], so the tree may not be sorted or filtered by itself.
    messages_ = messages;
    list_->clear();
    for (const store::OutboxMessage& m : messages_) {
        auto* item = new QTreeWidgetItem(list_);
        item->setText(0, Wide(m.subject));
        item->setText(1, QString::fromStdString(m.to));
        item->setText(2, StateText(m));
        item->setToolTip(2, StateText(m));
    }
    // The selection goes back to the first row after each listing, whichever row was chosen
    // before.
    if (!messages_.empty())
        list_->setCurrentItem(list_->topLevelItem(0));
    // An empty list selects nothing, so the buttons are brought up to date here as well.
    refreshButtons();
    emit listed();
}

// Null when no row is current, as the index is then -1. The pointer leads into messages_ and lasts
// until the next showMessages().
const store::OutboxMessage* OutboxDialog::selected() const
{
    const int row = list_->indexOfTopLevelItem(list_->currentItem());
    return row >= 0 && row < static_cast<int>(messages_.size()) ? &messages_[static_cast<std::size_t>(row)] : nullptr;
}

// Takes ownership of the operation and keeps it in pending_ until it ends; without that the handle
// would be deleted on return and its answer never heard. Several operations can be under way at
// once, each found again by its address.
void OutboxDialog::whenDone(OperationPtr operation, std::function<void(const engine::Outcome&)> then)
{
    Operation* op = operation.get();
    connect(op, &Operation::finished, this, [this, op, then = std::move(then)](const engine::Outcome& outcome) {
        const auto it =
            std::find_if(pending_.begin(), pending_.end(), [op](const OperationPtr& p) { return p.get() == op; });
        OperationPtr ended = std::move(*it); // let go of once `then` has run
        // The entry is erased before `then` runs, since `then` may start another operation and
        // grow pending_, which would make the iterator invalid.
        pending_.erase(it);
        then(outcome);
    });
    pending_.push_back(std::move(operation));
}

void OutboxDialog::sendSelectedAgain()
{
    const store::OutboxMessage* m = selected();
    if (m == nullptr)
        return;
    // The outcome is not looked at here: the new listing shows the message's state, with the
    // reason if it was refused again.
    whenDone(bridge_.sendFromOutbox(*m), [this](const engine::Outcome&) { refresh(); });
}

// Returns the compose window while it is still hidden, or null when nothing is selected or the
// draft could not be saved. If the removal then fails, the returned window is deleted, so a caller
// should not hold on to it unguarded.
TfmSendMsg* OutboxDialog::openSelected()
{
    const store::OutboxMessage* m = selected();
    if (m == nullptr)
        return nullptr;
    // Kept as an unsent message first, so nothing is lost whatever happens next.
    const fs::path file = drafts::NewPath();
    Draft draft;
    try {
        draft = DraftOf(*m, file);
        drafts::Save(file, draft);
    } catch (const drafts::SaveError& e) {
        // The bridge has not been asked for anything yet, so the message is still in the Outbox,
        // as the warning says.
        drafts::Remove(file);
        MessageBox::warning(this, QString::fromStdString(e.what()) + QStringLiteral(": ") +
                                      QString::fromStdString(e.reason()) + QStringLiteral(". It stays in the Outbox."));
        return nullptr;
    }
    auto* window = new TfmSendMsg(bridge_, parentWidget());
    window->RestoreDraft(file, draft);
    window->hide(); // shown once the Outbox has let it go
    whenDone(bridge_.removeFromOutbox(m->seq), [this, window, file](const engine::Outcome& outcome) {
        if (!outcome.ok()) {
            // The Outbox still holds the message, so the window and the draft go; otherwise it
            // could be sent from both places.
            window->deleteLater();
            drafts::Remove(file);
            MessageBox::warning(this, QString::fromStdString(outcome.message));
        } else {
            ShowCentred(window);
        }
        refresh();
    });
    return window;
}

void OutboxDialog::deleteSelected()
{
    const store::OutboxMessage* m = selected();
    if (m == nullptr)
        return;
    const QString question = QStringLiteral("Delete '%1' from the Outbox? It will not be sent.").arg(Wide(m->subject));
    // Closing the box counts as No, so the message stays unless Yes is pressed.
    if (MessageBox::warning(this, question, QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    whenDone(bridge_.removeFromOutbox(m->seq), [this](const engine::Outcome& outcome) {
        if (!outcome.ok())
            MessageBox::warning(this, QString::fromStdString(outcome.message));
        refresh();
    });
}

} // namespace tarnbox::ui
