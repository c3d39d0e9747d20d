/*
 * Builds the status bar's sentences about stored mail from plain counts and times. The English
 * locale writes the numbers and dates whatever the system's own, and a time of 0 or less leaves
 * the "Mail as of" part out.
 */
#include "StoreTexts.h"

#include <QLocale>
#include <QTimeZone>

namespace tarnbox::ui {

namespace {

QString Count(std::int64_t n)
{
    return QLocale(QLocale::English).toString(static_cast<qlonglong>(n)); // "2,140"
}

} // namespace

QString MailAsOfText(std::int64_t asOf, const QDateTime& now)
{
    if (asOf <= 0)
        return {};
    // Taken in now's time zone, so that the two dates compared below belong to one zone.
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(asOf, now.timeZone());
    const QLocale english(QLocale::English);
    const QString time = english.toString(at.time(), QStringLiteral("HH:mm"));
    if (at.date() == now.date())
        return QStringLiteral("Mail as of %1.").arg(time);
    // On 3 Jan 2025, mail of 30 Dec 2024 reads "30 Dec 2024" and mail of 2 Jan just "2 Jan".
    const QString day = english.toString(
        at.date(), at.date().year() == now.date().year() ? QStringLiteral("d MMM") : QStringLiteral("d MMM yyyy"));
    return QStringLiteral("Mail as of %1 %2.").arg(day, time);
}

QString NotConnectedText(std::int64_t asOf, const QDateTime& now)
{
    const QString asOfText = MailAsOfText(asOf, now);
    return asOfText.isEmpty() ? QStringLiteral("Not connected.") : QStringLiteral("Not connected. ") + asOfText;
}

QString UpdatingText()
{
    return QStringLiteral("Updating\u2026");
}

QString StoredSearchText(std::int64_t held, std::optional<std::int64_t> total)
{
    if (!total)
        return QStringLiteral("Searched on this computer: %1 conversations held.").arg(Count(held));
    return QStringLiteral("Searched on this computer: %1 of %2 conversations held.").arg(Count(held), Count(*total));
}

QString KeepingText(std::int64_t done, std::int64_t of)
{
    return QStringLiteral("Keeping mail for offline reading: %1 of %2").arg(Count(done), Count(of));
}

bool IsKeepingText(const QString& text)
{
    // Spelled as in KeepingText(): change both together, or its texts are no longer recognised.
    return text.startsWith(QStringLiteral("Keeping mail for offline reading: "));
}

QString StoreSizeText(std::int64_t bytes)
{
    // Counts in steps of 1024 under the usual names: 1572864 bytes read "1.5 MB".
    return QLocale(QLocale::English).formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat) +
           QStringLiteral(" kept on this computer");
}

} // namespace tarnbox::ui
