#pragma once

#include "engine/Engine.h"
#include "ui/main/Operation.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <optional>

class QLabel;
class QProgressBar;

namespace tarnbox::ui {

class EngineBridge;

// What keeps a message from being posted: an entry of To, CC or Bcc that is no address, or no
// recipient at all.
struct AddressProblem
{
    int field = 0; // 0 To, 1 CC, 2 Bcc
    QString entry; // the entry that is no address; empty when nobody is named
    QString text;  // what the box says
};
// The first problem of the fields To, CC and Bcc in that order; none when every entry is an address.
std::optional<AddressProblem> CheckAddresses(const QStringList& fields);

// One compose window's send: the engine's operation, its progress shown in the window's bar and
// label, and the address book told whom it went to.
class ComposeSend : public QObject
{
    Q_OBJECT
public:
    ComposeSend(EngineBridge& bridge, QObject* parent);

    // False when a send is on its way already or the engine is gone.
    bool start(protocol::MailMessage message, QProgressBar* bar, QLabel* label);
    bool active() const { return send_ != nullptr; }
    // The progress display ends, whichever window bound it.
    void unbindProgress();

signals:
    void finished(const engine::Outcome& outcome);

private:
    void ended(const engine::Outcome& outcome);

    QPointer<EngineBridge> bridge_;
    OperationPtr send_;
    QStringList sentFields_; // the recipients of the send on its way
};

} // namespace tarnbox::ui
