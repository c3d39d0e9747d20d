/*
 * Picks and orders the contacts that match a typed part, and formats one as the text put into a
 * recipient field. RankOffers computes each match's weight and word-start flag once, sorts on them
 * and copies out the first few. Contacts never mailed weigh 0, so they follow those with a
 * positive weight and are ordered among themselves by word start and name.
 */
#include "AddressRanking.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace tarnbox::ui {

namespace {

constexpr double kHalfLifeSeconds = 30.0 * 24 * 3600;

double Weight(const protocol::Contact& c, std::int64_t now)
{
    if (c.timesMailed <= 0 || c.lastMailed <= 0)
        return 0;
    // A last mailing later than now counts as age 0, so a clock difference cannot raise the weight
    // above the count. Eight mails, the last 60 days ago, weigh 8 / 4 = 2 and rank below three
    // mailed just now.
    const double age = static_cast<double>(std::max<std::int64_t>(0, now - c.lastMailed));
    return static_cast<double>(c.timesMailed) * std::exp2(-age / kHalfLifeSeconds);
}

// A word of the name, or the address, starts with the typed text.
bool StartsAWord(const QString& name, const QString& address, const QString& typed)
{
    if (address.startsWith(typed, Qt::CaseInsensitive))
        return true;
    const QStringList words = name.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return std::any_of(words.begin(), words.end(),
                       [&](const QString& w) { return w.startsWith(typed, Qt::CaseInsensitive); });
}

} // namespace

std::vector<protocol::Contact> RankOffers(const std::vector<protocol::Contact>& contacts, const QString& typed,
                                          std::int64_t now, std::size_t limit)
{
    const QString part = typed.trimmed();
    struct Candidate
    {
        // Points into the caller's vector, which stays unchanged during the call, so sorting moves
        // no whole contacts.
        const protocol::Contact* contact;
        double weight;
        bool starts;
        QString name;
    };
    std::vector<Candidate> found;
    if (part.isEmpty())
        return {};
    for (const protocol::Contact& c : contacts) {
        const QString name = QString::fromStdString(c.name);
        const QString address = QString::fromStdString(c.address);
        if (!name.contains(part, Qt::CaseInsensitive) && !address.contains(part, Qt::CaseInsensitive))
            continue;
        // A contact without a name is sorted by its address.
        found.push_back({&c, Weight(c, now), StartsAWord(name, address, part), name.isEmpty() ? address : name});
    }
    // Being stable, the sort keeps contacts that tie on all three keys in the order they were
    // given.
    std::stable_sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
        if (a.weight != b.weight)
            return a.weight > b.weight;
        if (a.starts != b.starts)
            return a.starts;
        return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
    });
    std::vector<protocol::Contact> offers;
    for (std::size_t i = 0; i < found.size() && i < limit; ++i)
        offers.push_back(*found[i].contact);
    return offers;
}

QString OfferText(const protocol::Contact& contact)
{
    const QString address = QString::fromStdString(contact.address);
    QString name = QString::fromStdString(contact.name).trimmed();
    if (name.isEmpty())
        return address;
    static const QString kSpecial = QStringLiteral(",;<>\"()[]@:");
    if (std::any_of(name.begin(), name.end(), [](QChar ch) { return kSpecial.contains(ch); })) {
        // Inner quotes are removed, not escaped, so the outer pair is the only one and a count of
        // quotes stays even. The name Doe, Ann becomes "Doe, Ann" before its address.
        name.remove(QLatin1Char('"'));
        name = QLatin1Char('"') + name + QLatin1Char('"');
    }
    return name + QStringLiteral(" <") + address + QLatin1Char('>');
}

} // namespace tarnbox::ui
