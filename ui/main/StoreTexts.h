#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

namespace tarnbox::ui {

// What the status bar says about the mail kept on this computer.

// "Mail as of 10:42." for a time of today, "Mail as of 2 Jan 10:42." for another day (local time);
// empty for 0, never listed. asOf and now: ms since 1970 UTC.
QString MailAsOfText(std::int64_t asOf, const QDateTime& now = QDateTime::currentDateTime());
// At start, or after the session ended, with the stored inbox on screen.
QString NotConnectedText(std::int64_t asOf, const QDateTime& now = QDateTime::currentDateTime());
// While the service's answer for a view shown from the store is on its way.
QString UpdatingText();
// "Searched on this computer: 2,140 of 96,000 conversations held." (without the total when it is
// not known).
QString StoredSearchText(std::int64_t held, std::optional<std::int64_t> total);
// "Keeping mail for offline reading: 120 of 500".
QString KeepingText(std::int64_t done, std::int64_t of);
bool IsKeepingText(const QString& text);
// "12.4 MB kept on this computer".
QString StoreSizeText(std::int64_t bytes);

} // namespace tarnbox::ui
