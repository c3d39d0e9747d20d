#include "InviteAnswer.h"

namespace tarnbox::ui {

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

} // namespace tarnbox::ui
