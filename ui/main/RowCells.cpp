#include "ui/main/RowCells.h"

#include "ui/common/Icons.h"
#include "ui/main/HtmlEntities.h"

#include <QFont>

namespace tarnbox::ui::cells {

QString DecodedText(const std::string& utf8)
{
    const QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    return DecodeEntities(text);
}

QString DecodedText(const std::u16string& utf16)
{
    return DecodeEntities(QStringView(utf16.data(), static_cast<qsizetype>(utf16.size())));
}

QVariant BoldFont()
{
    QFont font;
    font.setBold(true);
    return font;
}

QVariant FlagCell(int column, int role, bool starred, bool hasAttachments)
{
    const bool set = (column == 0 && starred) || (column == 1 && hasAttachments);
    switch (role) {
    case Qt::DecorationRole:
        if (!set)
            return {};
        return column == 0 ? StarIcon() : ClipIcon();
    case Qt::ToolTipRole:
    case Qt::AccessibleTextRole:
        // Speakable words in place of the pictures, so that a screen reader does not read the cell text.
        if (column > 2)
            return {};
        if (!set)
            return QString();
        return column == 0 ? QStringLiteral("Starred") : QStringLiteral("Has attachments");
    default:
        return {};
    }
}

} // namespace tarnbox::ui::cells
