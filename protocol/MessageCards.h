#pragma once

#include "core/CodePage.h"

#include <functional>
#include <iosfwd>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

// A fuller reading of a conversation page beside the message rows: one card per "mi" pack with the
// addresses, the long date and the attachments, and the body chunks of the "mb" packs that follow
// it. The texts are plain (tags stripped, character references decoded) in the code page; the body
// chunks stay HTML, through CleanBody.
namespace tarnbox::protocol {

struct CardAttachment
{
    std::string id;   // unique within the message (and, on this service, within the thread)
    std::string name; // as the page gives it: never a path to trust (see SafeFileName)
    std::string type; // content type
    std::string size; // as the page words it ("12k")

    friend bool operator==(const CardAttachment&, const CardAttachment&) = default;
};

struct MessageCard
{
    std::string messageId;
    bool unread = false;
    bool starred = false;
    std::string fromName;
    std::string fromAddress;
    std::string to;
    std::string cc;
    std::string replyTo;
    std::string shortDate;
    std::string date; // the long date
    std::string subject;
    std::string snippet;
    std::vector<CardAttachment> attachments;
    std::vector<std::string> body; // the body chunks; none when the page left the message collapsed

    bool collapsed() const { return body.empty(); }
    friend bool operator==(const MessageCard&, const MessageCard&) = default;
};
void PrintTo(const MessageCard& card, std::ostream* os);

// Tags removed, then the character references decoded (named &amp; &lt; &gt; &quot; &apos; &nbsp;,
// decimal and hex). An unknown or unterminated reference stays as written.
std::string PlainText(std::string_view html, const core::CodePage& codePage = core::CodePage::system());

// Every card of a fetched conversation page, in page order. A "mi" pack that cannot be read gives no
// card; what came before it stays. Stops between packs once stop is requested, without the card
// it was reading.
std::vector<MessageCard> ReadMessageCards(std::string_view page,
                                          const core::CodePage& codePage = core::CodePage::system(),
                                          std::stop_token stop = {});
// The same cards handed over one by one, each once the page shows it whole (at the next "mi" or
// "ce" pack, or at the page's end), so a caller can pass the first on before the rest are read.
void ReadMessageCards(std::string_view page, const std::function<void(MessageCard&&)>& take,
                      const core::CodePage& codePage = core::CodePage::system(), std::stop_token stop = {});

// The user labels of a fetched conversation page: the label list of its "cs" pack without the
// system labels ("^i", "^t", ...), in page order, spelt as the page's label list ("ct") spells them.
// None when the page holds no readable "cs" pack or its label list is not a list. *shownUnread, when
// given, says whether the list held the unread label ("^u"): the page showed unread mail.
std::optional<std::vector<std::string>> ReadConversationLabels(std::string_view page, bool* shownUnread = nullptr);

} // namespace tarnbox::protocol
