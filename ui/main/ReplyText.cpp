/*
 * Turns a message card or thread row into what a compose window starts with: recipients, subject,
 * quoted or forwarded text, and the ids of the thread and message answered. ReplyToMessage and
 * ForwardOf work from a card, while ReplyToThread takes address and subject from the row and needs
 * the card just for its quote. The text paths meet in BodyPlainText, which flattens the HTML body
 * before QuotedReply or ForwardedText wraps it. MyAddresses supplies the list by which
 * ReplyAllRecipients leaves the user out. The functions keep no state between calls beyond two
 * compiled patterns.
 */
#include "ReplyText.h"

#include "HtmlEntities.h"
#include "ui/compose/tbSendMsg.h"

#include <QRegularExpression>

namespace tarnbox::ui {

namespace {

QString Text(const std::string& text)
{
    return QString::fromStdString(text);
}

// Splits a recipient list at commas and semicolons, trims the pieces and drops blank ones: "a@x, ;
// b@x" gives "a@x" and "b@x".
QStringList Entries(const std::string& list)
{
    QStringList out;
    for (const QString& entry : Text(list).split(QRegularExpression(QStringLiteral("[,;]")), Qt::SkipEmptyParts)) {
        const QString trimmed = entry.trimmed();
        if (!trimmed.isEmpty())
            out << trimmed;
    }
    return out;
}

// A card named "me" falls back to its address, since "me" would mean nothing to the person who
// receives the quote.
QString Sender(const protocol::MessageCard& card)
{
    return card.fromName.empty() || card.fromName == "me" ? Text(card.fromAddress) : Text(card.fromName);
}

} // namespace

QString AddressOf(const QString& entry)
{
    // For "Ann <ann@x>" the brackets are at 4 and 10, so five characters from 5 are taken:
    // "ann@x". An entry without a proper pair is taken whole, so a bare address works too.
    const qsizetype open = entry.lastIndexOf(QLatin1Char('<'));
    const qsizetype close = entry.lastIndexOf(QLatin1Char('>'));
    const QString address = open >= 0 && close > open ? entry.mid(open + 1, close - open - 1) : entry;
    return address.trimmed().toLower();
}

Recipients ReplyAllRecipients(const protocol::MessageCard& card, const QStringList& me)
{
    QStringList mine;
    for (const QString& address : me)
        mine << AddressOf(address);
    QStringList seen = mine; // me is never added
    // Compares by bare lower-cased address but stores the entry as written, so the display name
    // survives. What is taken goes into seen at once, which drops a later repeat in either list.
    auto take = [&](const QString& entry, QStringList& into) {
        const QString address = AddressOf(entry);
        if (address.isEmpty() || seen.contains(address))
            return;
        seen << address;
        into << entry;
    };
    QStringList to, cc;
    const QString sender = card.replyTo.empty() ? Text(card.fromAddress) : Text(card.replyTo);
    // The test uses the From address, not the reply-to one: a message of mine with another
    // reply-to address still goes back to the people it was sent to.
    if (mine.contains(AddressOf(Text(card.fromAddress)))) {
        for (const QString& entry : Entries(card.to))
            take(entry, to);
    } else {
        take(sender, to);
        for (const QString& entry : Entries(card.to))
            take(entry, cc);
    }
    // CC comes last, so an address already placed from To or as the sender keeps its earlier
    // place.
    for (const QString& entry : Entries(card.cc))
        take(entry, cc);
    return Recipients{to.join(QStringLiteral(", ")), cc.join(QStringLiteral(", "))};
}

QString BodyPlainText(const protocol::MessageCard& card)
{
    std::string html;
    for (const std::string& chunk : card.body)
        html += chunk;
    // Line ends of the source are blanks in HTML; the tags that end lines become line ends.
    static const QRegularExpression breaks(QStringLiteral("\\s*(<br\\s*/?>|</p>|</div>|</tr>|</li>)\\s*"),
                                           QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression blanks(QStringLiteral("[ \\t\\r\\n]+"));
    QString text = Text(html);
    // Blanks must be collapsed before the tags are replaced; the other way round, the line ends
    // just put in would be turned into blanks again. "a\n b<br>c" becomes "a b<br>c", then "a b"
    // and "c" on two lines.
    text.replace(blanks, QStringLiteral(" "));
    text.replace(breaks, QStringLiteral("\n"));
    // Held in a named variable because the string_view below only borrows its bytes.
    const QByteArray bytes = text.toUtf8();
    return Text(protocol::PlainText(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()))))
        .replace(QChar(0xA0), QLatin1Char(' '))
        .trimmed();
}

QString QuotedReply(const protocol::MessageCard& card)
{
    QString quote = QStringLiteral("On %1, %2 wrote:\n").arg(Text(card.date), Sender(card));
    // An empty body still splits into one empty line, so the quote then ends with a single "> "
    // line.
    for (const QString& line : BodyPlainText(card).split(QLatin1Char('\n')))
        quote += QStringLiteral("> ") + line + QLatin1Char('\n');
    return quote;
}

QString ForwardedText(const protocol::MessageCard& card)
{
    QString text = QStringLiteral("---------- Forwarded message ----------\n");
    // The service keeps no name for mail sent from here: its address then stands alone.
    const QString sender = Sender(card);
    // Sender gives back this same address when the name is empty or "me"; the comparison below
    // then avoids "ann@x <ann@x>".
    const QString address = Text(card.fromAddress);
    text +=
        QStringLiteral("From: %1\n").arg(sender == address ? address : QStringLiteral("%1 <%2>").arg(sender, address));
    text += QStringLiteral("Date: %1\n").arg(Text(card.date));
    text += QStringLiteral("Subject: %1\n").arg(Text(card.subject));
    text += QStringLiteral("To: %1\n").arg(Text(card.to));
    if (!card.cc.empty())
        text += QStringLiteral("Cc: %1\n").arg(Text(card.cc));
    return text + QLatin1Char('\n') + BodyPlainText(card) + QLatin1Char('\n');
}

ReplyTarget ReplyToThread(const protocol::ThreadRow& row, const std::string& messageId,
                          const protocol::MessageCard* card)
{
    ReplyTarget target;
    // The row's texts go through DecodeEntities here, while the functions that start from a card
    // use its texts as they are.
    target.to = DecodeEntities(Text(row.ReplyTo));
    target.subject = DecodeEntities(Text(row.Subject));
    target.threadId = row.ThreadId;
    target.messageId = messageId;
    // Without a card the quote stays empty, and the answer still has its address, subject and ids.
    if (card != nullptr)
        target.quote = QuotedReply(*card);
    return target;
}

ReplyTarget ReplyToMessage(const protocol::MessageCard& card, const std::string& threadId, bool all,
                           const QStringList& me)
{
    ReplyTarget target;
    target.threadId = threadId;
    target.messageId = card.messageId;
    target.subject = Text(card.subject);
    // A reply to the sender alone gets empty Recipients, which leaves CC empty below; To then
    // comes from the reply-to address or, lacking one, the From address.
    const Recipients recipients = all ? ReplyAllRecipients(card, me) : Recipients{};
    target.to = all ? recipients.to : Text(card.replyTo.empty() ? card.fromAddress : card.replyTo);
    target.cc = recipients.cc;
    target.quote = QuotedReply(card);
    return target;
}

ReplyTarget ForwardOf(const protocol::MessageCard& card, const std::string& threadId)
{
    ReplyTarget target;
    target.threadId = threadId;
    target.messageId = card.messageId;
    target.subject = Text(card.subject);
    // To and CC stay empty, as a forward has no recipient until the user enters one.
    target.forward = true;
    target.quote = ForwardedText(card);
    return target;
}

QStringList MyAddresses(const std::vector<protocol::MessageCard>& cards, const std::string& user,
                        const std::string& mailHost)
{
    QStringList me;
    for (const auto& c : cards)
        if (c.fromName == "me")
            me << Text(c.fromAddress);
    const QString name = Text(user);
    me << (name.contains(QLatin1Char('@')) ? name
                                           : name + QLatin1Char('@') + Text(mailHost.substr(0, mailHost.find(':'))));
    return me;
}

} // namespace tarnbox::ui
