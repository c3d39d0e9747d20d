/*
 * Checks a message's recipients and runs one send at a time, from the click to the address book.
 * start() ties the window's bar and label to the engine, remembers the recipients and hands the
 * message to the bridge. When the operation finishes, ended() frees the slot for another send,
 * notes the recipients if it went well, and emits finished().
 */
#include "ComposeSend.h"

#include "AddressBook.h"
#include "core/Transfer.h"
#include "protocol/Addresses.h"
#include "ui/common/QueuedCall.h"
#include "ui/main/EngineBridge.h"

#include <QApplication>
#include <QDateTime>
#include <QLabel>
#include <QProgressBar>

#include <algorithm>

namespace tarnbox::ui {

namespace {

// The engine reports progress on its worker; these hand it to the widgets on the GUI thread.
// The widgets may be gone by then: the QPointer is only read there.
class BarDisplay final : public core::ProgressBar
{
public:
    explicit BarDisplay(QProgressBar* bar) : bar_(bar) {}
    void setRange(std::int64_t maximum, std::int64_t position) override
    {
        // A position of 512 in a maximum of 2048 shows 25. A maximum of zero or less shows 0,
        // which also avoids a division by zero.
        const int percent =
            maximum > 0 ? static_cast<int>(std::clamp<std::int64_t>(position * 100 / maximum, 0, 100)) : 0;
        // The lambda takes its own copy of the pointer, not `this`, so the call may run after this
        // display object is destroyed.
        QueueCall(qApp, [bar = bar_, percent] {
            if (bar)
                bar->setValue(percent);
        });
    }

private:
    QPointer<QProgressBar> bar_;
};

class LabelDisplay final : public core::ProgressLabel
{
public:
    explicit LabelDisplay(QLabel* label) : label_(label) {}
    void setText(const std::string& text) override
    {
        QueueCall(qApp, [label = label_, text = QString::fromStdString(text)] {
            if (label)
                label->setText(text);
        });
    }

private:
    QPointer<QLabel> label_;
};

} // namespace

std::optional<AddressProblem> CheckAddresses(const QStringList& fields)
{
    bool any = false;
    for (int i = 0; i < fields.size(); ++i) {
        const std::string field = fields[i].toStdString();
        any = any || !protocol::SplitAddressList(field).empty();
        // The first bad entry ends the search, so it is reported even when no field names a
        // recipient.
        if (const auto bad = protocol::BadAddressEntry(field))
            return AddressProblem{i, QString::fromStdString(*bad),
                                  QString::fromStdString(protocol::NotAnAddressText(*bad))};
    }
    if (!any)
        return AddressProblem{0, {}, QStringLiteral("Please specify at least one recipient.")};
    return std::nullopt;
}

ComposeSend::ComposeSend(EngineBridge& bridge, QObject* parent) : QObject(parent), bridge_(&bridge) {}

bool ComposeSend::start(protocol::MailMessage message, QProgressBar* bar, QLabel* label)
{
    // send_ is set from here until ended() runs; bridge_ turns null by itself when the bridge is
    // destroyed.
    if (send_ || !bridge_)
        return false;
    bar->setValue(0);
    label->clear();
    bridge_->engine().bindProgress(std::make_shared<BarDisplay>(bar), std::make_shared<LabelDisplay>(label));
    // Copied before the message is moved into send() below; ended() has no other source for the
    // recipients.
    sentFields_ = {QString::fromStdString(message.To), QString::fromStdString(message.Cc),
                   QString::fromStdString(message.Bcc)};
    send_ = bridge_->send(std::move(message));
    connect(send_.get(), &Operation::finished, this, &ComposeSend::ended);
    return true;
}

void ComposeSend::unbindProgress()
{
    if (bridge_)
        bridge_->engine().unbindProgress();
}

void ComposeSend::ended(const engine::Outcome& outcome)
{
    // Emptying send_ first lets a slot on finished() call start() again, while the local keeps the
    // operation alive until this function returns.
    const OperationPtr ended = std::move(send_); // it is telling its end just now
    if (outcome.ok() && bridge_)
        AddressBook::of(*bridge_).noteSent(sentFields_, QDateTime::currentSecsSinceEpoch());
    emit finished(outcome);
}

} // namespace tarnbox::ui
