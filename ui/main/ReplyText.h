#pragma once

#include "protocol/MessageCards.h"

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

} // namespace tarnbox::ui
