#pragma once

#include "protocol/MessageCards.h"
#include "protocol/tbComponent.h"

#include <QString>
#include <QStringList>

// What a reply, a reply to all and a forward put in the compose window, from a message's card.
namespace tarnbox::ui {

// The address inside an entry ("Ann <ann@x>" gives "ann@x"), lower-cased.
QString AddressOf(const QString& entry);

struct Recipients
{
    QString to;
    QString cc;
    friend bool operator==(const Recipients&, const Recipients&) = default;
};

// Reply all: To the sender (its reply-to address when it has one), CC every other recipient of To
// and CC; none of me, none twice. A message I sent goes back to its own recipients.
Recipients ReplyAllRecipients(const protocol::MessageCard& card, const QStringList& me);

// The body as text: line and paragraph ends kept, tags dropped, references decoded.
QString BodyPlainText(const protocol::MessageCard& card);

// "On DATE, NAME wrote:" then the body, each line after "> ".
QString QuotedReply(const protocol::MessageCard& card);

// The original's header block (From, Date, Subject, To, Cc) and its body.
QString ForwardedText(const protocol::MessageCard& card);

struct ReplyTarget;

// What each answer starts its compose window with. Reply: to the thread row's reply address,
// about its subject, quoting the message answered when its card is loaded (messageId: that
// message, empty when none of the thread is loaded).
ReplyTarget ReplyToThread(const protocol::ThreadRow& row, const std::string& messageId,
                          const protocol::MessageCard* card);
// Reply all (or to the sender alone) from the card; me: the account's own addresses.
ReplyTarget ReplyToMessage(const protocol::MessageCard& card, const std::string& threadId, bool all,
                           const QStringList& me);
// Forward: the original below, its first attachment carried along and the others named.
ReplyTarget ForwardOf(const protocol::MessageCard& card, const std::string& threadId);
// The account's own addresses: those of the cards it wrote ("me"), and the user name at the mail
// service's host (the name itself when it holds an '@').
QStringList MyAddresses(const std::vector<protocol::MessageCard>& cards, const std::string& user,
                        const std::string& mailHost);

} // namespace tarnbox::ui
