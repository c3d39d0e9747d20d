#include "Outcome.h"

#include <ostream>

namespace tarnbox::engine {

std::string_view OperationName(OperationKind kind)
{
    switch (kind) {
    case OperationKind::SignIn:
        return "sign-in";
    case OperationKind::List:
        return "list";
    case OperationKind::OpenConversation:
        return "conversation";
    case OperationKind::OpenMessage:
        return "message";
    case OperationKind::ThreadAction:
        return "thread action";
    case OperationKind::Send:
        return "send";
    case OperationKind::Disconnect:
        return "disconnect";
    case OperationKind::InvitePage:
        return "invitation page";
    case OperationKind::InvitePoll:
        return "invitation poll";
    case OperationKind::HistoryPage:
        return "history page";
    case OperationKind::Download:
        return "download";
    case OperationKind::Original:
        return "original";
    case OperationKind::Flush:
        return "flush";
    case OperationKind::Contacts:
        return "contacts";
    case OperationKind::ContactEdit:
        return "contact edit";
    case OperationKind::StoredList:
        return "stored list";
    case OperationKind::StoredConversation:
        return "stored conversation";
    case OperationKind::StoreInfo:
        return "store info";
    case OperationKind::Prefetch:
        return "prefetch";
    }
    return "operation";
}

std::string_view OutcomeName(Outcome::Kind kind)
{
    switch (kind) {
    case Outcome::Kind::Done:
        return "done";
    case Outcome::Kind::Refused:
        return "refused";
    case Outcome::Kind::Failed:
        return "failed";
    case Outcome::Kind::SignedOut:
        return "signed out";
    case Outcome::Kind::Cancelled:
        return "cancelled";
    }
    return "?";
}

void PrintTo(const Outcome& outcome, std::ostream* os)
{
    *os << OutcomeName(outcome.kind) << " (reason " << static_cast<int>(outcome.reason) << ", HTTP "
        << outcome.httpStatus << "): \"" << outcome.message << '"';
}

} // namespace tarnbox::engine
