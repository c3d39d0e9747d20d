#include "ConversationLoad.h"

#include "DataPack.h"
#include "UrlEncode.h"

namespace tarnbox::protocol {

const char* const kNoConversation = "The mail service sent a page without its conversation.";

namespace {

// A conversation page always opens with its header; one with packs but no "cs" is not one.
std::size_t Checked(std::size_t packs, const SeenPacks& seen, const std::stop_token& stop)
{
    if (packs > 0 && !stop.stop_requested() && !seen.conversation)
        throw PageError(kNoConversation);
    return packs;
}

} // namespace

std::string PrintViewAddress(std::string_view mailBaseUrl, std::string_view threadId)
{
    std::string address(mailBaseUrl);
    address += "?view=pt&th=";
    address += PercentEncode(threadId);
    return address;
}

std::string ConversationAddress(std::string_view mailBaseUrl, std::string_view threadId, std::string_view messageId)
{
    // Ids are encoded so that a hostile id cannot add parameters; the service's own ids are
    // letters and digits and pass unchanged.
    std::string address(mailBaseUrl);
    // With thread 1a and message 2b, the base is followed by
    // "?search=inbox&view=cv&th=1a&msgs=2b".
    address += "?search=inbox&view=cv&th=";
    address += PercentEncode(threadId);
    if (!messageId.empty()) {
        address += "&msgs=";
        address += PercentEncode(messageId);
    }
    return address;
}

std::size_t LoadConversationPage(std::string_view page, const LoadSinks& sinks, const core::CodePage& codePage,
                                 std::stop_token stop)
{
    const DataPackLines lines = SplitDataPackLines(page, sinks.status);
    DataPackParser parser(PackContext{sinks.packSinks(), codePage});
    SeenPacks seen;
    return Checked(ParseDataPackLines(lines, parser, /*wrapThreadPacks=*/false, {}, stop, &seen), seen, stop);
}

std::size_t LoadConversationBodyPage(std::string_view page, BodyLinesSink* body, StatusTextSink* status,
                                     std::stop_token stop)
{
    const DataPackLines lines = SplitDataPackLines(page, status);
    DataPackParser parser(PackContext{PackSinks{nullptr, nullptr, body}});
    SeenPacks seen;
    return Checked(ParseDataPackLines(lines, parser, /*wrapThreadPacks=*/false, "mb", stop, &seen), seen, stop);
}

void getconv(core::TDM& dm, std::string_view threadId, std::string_view messageId, const std::string& cookieBuffer,
             const LoadSinks& sinks)
{
    const std::string page =
        dm.FetchPage(ConversationAddress(dm.MailBaseURL, threadId, messageId), false, false, {}, {}, cookieBuffer);
    // No stop token is passed, so no stop request can end this load early.
    LoadConversationPage(page, sinks, dm.codePage());
}

void getconv2(core::TDM& dm, std::string_view threadId, std::string_view messageId, const std::string& cookieBuffer,
              BodyLinesSink* body, StatusTextSink* status)
{
    core::TransferRequest request;
    request.url = ConversationAddress(dm.MailBaseURL, threadId, messageId);
    request.cookie = cookieBuffer;
    request.userAgent = dm.UserAgent;
    request.reportProgress = false;
    const core::RawResponse response = dm.Perform(request); // the status is not judged: no packs, no lines
    const std::string page = core::JoinLines(core::ReadResponseText(response.bytes, dm.codePage()));
    LoadConversationBodyPage(page, body, status);
}

} // namespace tarnbox::protocol
