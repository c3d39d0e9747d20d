#include "ThreadActions.h"

#include "SignIn.h"
#include "UrlEncode.h"

namespace tarnbox::protocol {

std::string_view ThreadActionCode(ThreadAction action)
{
    switch (action) {
    case ThreadAction::Trash:
        return "tr";
    case ThreadAction::MarkRead:
        return "rd";
    case ThreadAction::MarkUnread:
        return "ur";
    case ThreadAction::Star:
        return "st";
    case ThreadAction::Unstar:
        return "xst";
    case ThreadAction::Archive:
        return "rc_^i";
    case ThreadAction::MoveToInbox:
        return "ib";
    case ThreadAction::Spam:
        return "sp";
    case ThreadAction::NotSpam:
        return "us";
    case ThreadAction::DeleteForever:
        return "dl";
    case ThreadAction::Untrash:
        return "untrash";
    case ThreadAction::AddLabel:
        return "ac_";
    case ThreadAction::RemoveLabel:
        return "rc_";
    }
    return {};
}

std::string LabelNameProblem(std::string_view name)
{
    if (name.empty())
        return "A label needs a name.";
    if (name.size() > 40)
        return "A label name can be at most 40 characters long.";
    if (name.front() == '^')
        return "A label name cannot start with \"^\".";
    return {};
}

std::string ThreadActionURL(std::string_view mailBaseUrl)
{
    return std::string(mailBaseUrl) + "?search=query&q=&viewtl&start=0";
}

std::string ThreadActionForm(ThreadAction action, std::string_view threadId, std::string_view token,
                             std::string_view label)
{
    std::string form = "act=";
    form += ThreadActionCode(action);
    if (action == ThreadAction::AddLabel || action == ThreadAction::RemoveLabel)
        form += PercentEncode(label);
    form += "&t=";
    form += PercentEncode(threadId);
    form += "&vp=&at=";
    form += token;
    return form;
}

ThreadActionOutcome PostThreadAction(core::TDM& dm, ThreadAction action, std::string_view threadId,
                                     const core::TransferControl& control, std::string_view label)
{
    return PostActionForm(dm, ThreadActionURL(dm.MailBaseURL),
                          ThreadActionForm(action, threadId, ExtractActionToken(dm.CookieString), label), control);
}

ThreadActionOutcome PostActionForm(core::TDM& dm, std::string url, std::string fields,
                                   const core::TransferControl& control)
{
    core::TransferRequest request;
    request.url = std::move(url);
    request.post = true;
    request.includeHeaders = true;
    request.postFields = std::move(fields);
    request.referer = dm.LoginBoxURL;
    request.cookie = dm.CookieString;
    request.sessionPage = true;

    ThreadActionOutcome outcome;
    core::FetchedPage page;
    try {
        page = dm.Fetch(request, control);
    } catch (const core::TransferError& e) {
        outcome.failure = e.limit() == core::TransferLimit::None ? Failure::Unreachable : Failure::Unreadable;
        outcome.message = e.what();
        return outcome;
    } catch (const core::EncodingError& e) {
        outcome.failure = Failure::Unreadable;
        outcome.message = e.what();
        return outcome;
    }
    outcome.status = page.status;
    const AnswerVerdict verdict = JudgeAnswer(dm, page, "ar", request.url);
    outcome.failure = verdict.failure;
    outcome.message = verdict.message;
    switch (verdict.kind) {
    case AnswerVerdict::Kind::Done:
        outcome.kind = ThreadActionOutcome::Kind::Applied;
        break;
    case AnswerVerdict::Kind::Refused:
        outcome.kind = ThreadActionOutcome::Kind::Refused;
        break;
    case AnswerVerdict::Kind::Failed:
        outcome.kind = ThreadActionOutcome::Kind::Failed;
        break;
    case AnswerVerdict::Kind::SignedOut:
        outcome.kind = ThreadActionOutcome::Kind::SignedOut;
        break;
    }
    return outcome;
}

std::optional<ThreadAction> OppositeAction(ThreadAction action)
{
    switch (action) {
    case ThreadAction::Archive:
        return ThreadAction::MoveToInbox;
    case ThreadAction::Trash:
        return ThreadAction::Untrash;
    case ThreadAction::Spam:
        return ThreadAction::NotSpam;
    case ThreadAction::AddLabel:
        return ThreadAction::RemoveLabel;
    case ThreadAction::RemoveLabel:
        return ThreadAction::AddLabel;
    case ThreadAction::Star:
        return ThreadAction::Unstar;
    case ThreadAction::Unstar:
        return ThreadAction::Star;
    case ThreadAction::MarkRead:
        return ThreadAction::MarkUnread;
    case ThreadAction::MarkUnread:
        return ThreadAction::MarkRead;
    case ThreadAction::MoveToInbox:
    case ThreadAction::NotSpam:
    case ThreadAction::Untrash:
    case ThreadAction::DeleteForever:
        break;
    }
    return std::nullopt;
}

} // namespace tarnbox::protocol
