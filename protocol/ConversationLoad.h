#pragma once

#include "Failure.h"
#include "Sinks.h"
#include "core/tbDM.h"

#include <string>
#include <string_view>

// The conversation of one thread, and the body of one of its messages. The caller keeps the
// thread id of the last getconv, empties the views before a load and shows the body lines
// once a load returns. Failures pass on; the caller drops them silently.
namespace tarnbox::protocol {

// MailBaseURL + "?search=inbox&view=cv&th=" + thread id, then "&msgs=" + message id when there is
// one; both ids percent-encoded.
std::string ConversationAddress(std::string_view mailBaseUrl, std::string_view threadId, std::string_view messageId);

// MailBaseURL + "?view=pt&th=" + thread id: the print view, every message's body in the same packs;
// showing it marks nothing read.
std::string PrintViewAddress(std::string_view mailBaseUrl, std::string_view threadId);

extern const char* const kNoConversation;

// A fetched conversation page with every pack type parsed ("mi" rows, "mb" lines, "cs" header,
// and "t" rows should the page hold one). Throws PageError (kNoConversation) for a page with data
// packs but no "cs"; this and the body page below.
// Stops between packs once stop is requested. Returns how many data packs the page held.
std::size_t LoadConversationPage(std::string_view page, const LoadSinks& sinks,
                                 const core::CodePage& codePage = core::CodePage::system(), std::stop_token stop = {});

// A fetched conversation page with only its "mb" packs parsed. Returns how many data packs the
// page held, of every type.
std::size_t LoadConversationBodyPage(std::string_view page, BodyLinesSink* body, StatusTextSink* status,
                                     std::stop_token stop = {});

// Opens a conversation: FetchPage GET with the cookie buffer, then LoadConversationPage.
void getconv(core::TDM& dm, std::string_view threadId, std::string_view messageId, const std::string& cookieBuffer,
             const LoadSinks& sinks);

// Shows one message's body: a transfer of its own (User-Agent sent, no progress reports),
// read back as FetchPage does, then LoadConversationBodyPage.
void getconv2(core::TDM& dm, std::string_view threadId, std::string_view messageId, const std::string& cookieBuffer,
              BodyLinesSink* body, StatusTextSink* status);

} // namespace tarnbox::protocol
