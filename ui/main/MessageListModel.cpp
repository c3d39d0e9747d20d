/*
 * Names the message list's columns and gives each cell its text, while the base class holds the
 * rows.
 */
#include "ui/main/MessageListModel.h"

#include "ui/main/RowCells.h"

namespace tarnbox::ui {

// The labels stand in the order of the Column enum, StarColumn (0) to DateColumn (7); a column
// added or moved there must be added or moved here too.
MessageListModel::MessageListModel(QObject* parent)
    : RowTableModel({QStringLiteral(" "), QStringLiteral(" "), QStringLiteral(" "), QStringLiteral("Sender"),
                     QStringLiteral("Receiver"), QStringLiteral("Subject"), QStringLiteral("Snipper"),
                     QStringLiteral("Date")},
                    parent)
{}

QVariant MessageListModel::displayText(const protocol::MessageRow& row, int column) const
{
    switch (column) {
    case SenderColumn:
        return cells::DecodedText(row.Sender);
    case ReceiverColumn:
        return cells::DecodedText(row.Receiver);
    case SubjectColumn:
        return cells::DecodedText(row.Subject);
    case SnippetColumn:
        return cells::DecodedText(row.Snippet);
    case DateColumn:
        return cells::DecodedText(row.Date);
    // The star, clip and blank columns carry no text of the row.
    default:
        return QStringLiteral(" ");
    }
}

} // namespace tarnbox::ui
