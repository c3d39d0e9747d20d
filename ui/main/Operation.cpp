/*
 * Ties the life of an operation's handle to the engine call behind it, and turns the way a call
 * ended into what the user and the session are told. Both the destructor and cancel() go through
 * the bridge and ask Cancellable() first, so a sign-in or a send is never stopped halfway. The
 * free functions read nothing but the kind and the outcome they are given.
 */
#include "Operation.h"

#include "EngineBridge.h"

namespace tarnbox::ui {

Operation::Operation(EngineBridge* bridge, engine::OperationId id, engine::OperationKind kind)
    : bridge_(bridge), id_(id), kind_(kind)
{}

Operation::~Operation()
{
    // bridge_ is a QPointer, so it is null once the bridge has been destroyed; a handle that
    // outlives the bridge has nobody left to tell.
    if (!bridge_)
        return;
    bridge_->forget(this);
    if (!ended_ && Cancellable(kind_))
        bridge_->cancel(*this);
}

bool Operation::Cancellable(engine::OperationKind kind)
{
    using Kind = engine::OperationKind;
    // There is no default case, so a compiler can warn when a new kind is not placed in either
    // group; such a kind would count as not cancellable.
    switch (kind) {
    case Kind::List:
    case Kind::OpenConversation:
    case Kind::OpenMessage:
    case Kind::Download:
    case Kind::Original:
    case Kind::InvitePage:
    case Kind::InvitePoll:
    case Kind::HistoryPage:
    case Kind::Contacts:
    case Kind::StoredList:
    case Kind::StoredConversation:
        return true;
    case Kind::SignIn:
    case Kind::ThreadAction:
    case Kind::Send:
    case Kind::Disconnect:
    case Kind::Flush:
    case Kind::ContactEdit:
    case Kind::StoreInfo:
    case Kind::Prefetch:
        break;
    }
    return false;
}

QString FailureText(const engine::Outcome& outcome)
{
    const QString message = QString::fromStdString(outcome.message);
    switch (outcome.kind) {
    case engine::Outcome::Kind::Failed:
        if (outcome.reason == engine::Outcome::Reason::Unreachable)
            return UnreachableText();
        if (outcome.reason == engine::Outcome::Reason::Offline || outcome.reason == engine::Outcome::Reason::NotStored)
            return message; // "Working offline.", "This conversation is not on this computer yet. ..."
        return QStringLiteral("The mail service's answer could not be used: ") + message;
    case engine::Outcome::Kind::Refused:
        return QStringLiteral("The mail service refused: ") + message;
    default:
        return message;
    }
}

QString UnreachableText()
{
    return QStringLiteral("Cannot reach the mail service. Tarnbox will try again at the next check.");
}

std::optional<bool> ServiceAnswered(engine::OperationKind kind, const engine::Outcome& outcome)
{
    using Kind = engine::OperationKind;
    switch (kind) {
    case Kind::SignIn:
    case Kind::List:
    case Kind::OpenConversation:
    case Kind::OpenMessage:
    case Kind::ThreadAction:
    case Kind::Send:
    case Kind::Download:
    case Kind::Original:
    case Kind::Contacts:
    case Kind::ContactEdit:
        break;
    case Kind::Disconnect:
    case Kind::InvitePage:
    case Kind::InvitePoll:
    case Kind::HistoryPage:
    case Kind::Flush:
    case Kind::StoredList:
    case Kind::StoredConversation:
    case Kind::StoreInfo:
    case Kind::Prefetch:
        return std::nullopt;
    }
    using Outcome = engine::Outcome;
    // A failure with HttpStatus or Unreadable still passes this test and gives true, since
    // something did answer. Failed with Unreachable gives false, and Failed with Offline or
    // NotStored gives none.
    if (outcome.kind == Outcome::Kind::Cancelled ||
        (outcome.kind == Outcome::Kind::Failed && outcome.reason != Outcome::Reason::Unreachable &&
         outcome.reason != Outcome::Reason::HttpStatus && outcome.reason != Outcome::Reason::Unreadable))
        return std::nullopt; // nothing was asked of the service, or a file here failed
    return !(outcome.kind == Outcome::Kind::Failed && outcome.reason == Outcome::Reason::Unreachable);
}

bool Tells(const engine::Outcome& outcome)
{
    using Kind = engine::Outcome::Kind;
    return !outcome.ok() && outcome.kind != Kind::Cancelled && outcome.kind != Kind::SignedOut;
}

void Operation::cancel()
{
    // After the end there is nothing to stop, so a late or repeated call does nothing.
    if (bridge_ && !ended_ && Cancellable(kind_))
        bridge_->cancel(*this);
}

} // namespace tarnbox::ui
