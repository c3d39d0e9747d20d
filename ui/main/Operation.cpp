#include "Operation.h"

#include "EngineBridge.h"

namespace tarnbox::ui {

Operation::Operation(EngineBridge* bridge, engine::OperationId id, engine::OperationKind kind)
    : bridge_(bridge), id_(id), kind_(kind)
{}

Operation::~Operation()
{
    if (!bridge_)
        return;
    bridge_->forget(this);
    if (!ended_ && Cancellable(kind_))
        bridge_->cancel(*this);
}

bool Operation::Cancellable(engine::OperationKind kind)
{
    using Kind = engine::OperationKind;
    switch (kind) {
    case Kind::List:
    case Kind::OpenConversation:
    case Kind::OpenMessage:
    case Kind::Download:
    case Kind::Original:
    case Kind::InvitePage:
    case Kind::InvitePoll:
    case Kind::HistoryPage:
        return true;
    case Kind::SignIn:
    case Kind::ThreadAction:
    case Kind::Send:
    case Kind::Disconnect:
        break;
    }
    return false;
}

void Operation::cancel()
{
    if (bridge_ && !ended_ && Cancellable(kind_))
        bridge_->cancel(*this);
}

} // namespace tarnbox::ui
