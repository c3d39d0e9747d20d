#include "PageLine.h"

#include <QLocale>

#include <algorithm>

namespace tarnbox::ui {

QString PageLineText(bool listing, int rows, std::optional<std::int64_t> total, bool estimate)
{
    if (!listing && rows <= 0)
        return {};
    // Thousands grouped by commas whatever the desktop's language, as the 2004 pages wrote them.
    QLocale grouped = QLocale::c();
    grouped.setNumberOptions({});
    QString text = rows > 0 ? QStringLiteral("1\u2013") + grouped.toString(rows) : QStringLiteral("0");
    if (total)
        text += (estimate ? QStringLiteral(" of about ") : QStringLiteral(" of ")) +
                grouped.toString(static_cast<qlonglong>(std::max<std::int64_t>(*total, rows)));
    return text;
}

} // namespace tarnbox::ui
