/*
 * Produces the values that list cells show: record texts with their entities decoded, the bold
 * font, the icon for unsent actions, and the pictures and words of the flag columns. The functions
 * hold no state and work from their arguments, the application's style and the icon theme.
 */
#include "ui/main/RowCells.h"

#include "ui/common/Icons.h"
#include "ui/main/HtmlEntities.h"

#include <QApplication>
#include <QFont>
#include <QIcon>
#include <QStyle>

namespace tarnbox::ui::cells {

QString DecodedText(const std::string& utf8)
{
    const QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    return DecodeEntities(text);
}

QString DecodedText(const std::u16string& utf16)
{
    // The view borrows the record's UTF-16 units without copying them, so it must not outlive this
    // call.
    return DecodeEntities(QStringView(utf16.data(), static_cast<qsizetype>(utf16.size())));
}

QVariant UnsentIcon()
{
    // The first name the icon theme has wins; a theme with none of them gets the style's reload
    // picture below.
    for (const char* name : {"mail-queued", "appointment-soon", "view-refresh"})
        if (QIcon::hasThemeIcon(QLatin1String(name)))
            return QIcon::fromTheme(QLatin1String(name));
    return QApplication::style()->standardIcon(QStyle::SP_BrowserReload);
}

QVariant BoldFont()
{
    QFont font;
    font.setBold(true);
    return font;
}

QVariant FlagCell(int column, int role, bool starred, bool hasAttachments)
{
    // Stays false for columns other than 0 and 1, so these get neither picture nor tool tip.
    const bool set = (column == 0 && starred) || (column == 1 && hasAttachments);
    switch (role) {
    case Qt::DecorationRole:
        if (!set)
            return {};
        return column == 0 ? StarIcon() : ClipIcon();
    case Qt::ToolTipRole:
        if (!set)
            return {};
        return column == 0 ? QStringLiteral("Starred") : QStringLiteral("Has attachments");
    case Qt::AccessibleTextRole:
        // Words for a screen reader in place of the pictures and the cell text. Never empty: Qt reads the
        // display text ("Node") when this text is empty.
        switch (column) {
        case 0:
            return starred ? QStringLiteral("Starred") : QStringLiteral("Not starred");
        case 1:
            return hasAttachments ? QStringLiteral("Has attachments") : QStringLiteral("No attachments");
        case 2:
            return QStringLiteral(" ");
        default:
            return {};
        }
    default:
        return {};
    }
}

} // namespace tarnbox::ui::cells
