#include "InviteAnswer.h"

namespace tarnbox::ui {

namespace {

QString WithoutLineBreaks(QString text)
{
    text.remove(QLatin1Char('\r'));
    text.remove(QLatin1Char('\n'));
    return text;
}

} // namespace

InviteAnswer ClassifyInviteAnswer(const QString& text)
{
    if (text.contains(QLatin1String("not enough invites available")))
        return InviteAnswer::NotEnough;
    if (text.contains(QLatin1String("flood")))
        return InviteAnswer::Flood;
    // The apostrophe between the two pieces is left out, so every spelling of it matches.
    if (text.contains(QLatin1String("Our records show that we")) &&
        text.contains(QLatin1String("ve already sent you an invite")))
        return InviteAnswer::AlreadySent;
    if (text.contains(QLatin1String("Error")))
        return InviteAnswer::Error;
    return InviteAnswer::Invited;
}

InviteReply ReadInviteReply(const QString& raw)
{
    // Each header block of the chain (a "100 Continue" may come before the answer) ends at its first
    // empty line; the last block's first line is the answer's status line.
    QString status;
    qsizetype body = 0;
    while (QStringView(raw).mid(body).startsWith(QLatin1String("HTTP/"))) {
        qsizetype end = raw.indexOf(QLatin1Char('\n'), body);
        status = raw.mid(body, end < 0 ? -1 : end - body);
        while (end >= 0) {
            const qsizetype next = raw.indexOf(QLatin1Char('\n'), end + 1);
            const QStringView line = QStringView(raw).mid(end + 1, next < 0 ? -1 : next - end - 1);
            end = next;
            if (line.isEmpty() || line == QLatin1String("\r"))
                break;
        }
        body = end < 0 ? raw.size() : end + 1;
    }
    InviteReply reply{WithoutLineBreaks(raw), WithoutLineBreaks(raw.mid(body))};
    if (!status.isEmpty())
        reply.shown = WithoutLineBreaks(status) + QLatin1Char('\n') + reply.shown;
    return reply;
}

} // namespace tarnbox::ui
