#include "ui/main/MessageListModel.h"

#include "ui/main/RowCells.h"


namespace tarnbox::ui {

MessageListModel::MessageListModel(QObject* parent)
    : RowTableModel({QStringLiteral(" "), QStringLiteral(" "), QStringLiteral(" "), QStringLiteral("Sender"),
                     QStringLiteral("Receiver"), QStringLiteral("Subject"), QStringLiteral("Snipper"),
                     QStringLiteral("Date")},
                    parent)
{}

QVariant MessageListModel::data(const QModelIndex& index, int role) const
{
    const protocol::MessageRow* found = rowOfIndex(index);
    if (!found)
        return {};
    const protocol::MessageRow& row = *found;
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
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
        default:
            return QStringLiteral(" ");
        }
    case Qt::FontRole:
        return row.Filled && row.Unread ? cells::BoldFont() : QVariant();
    default:
        return cells::FlagCell(column, role, row.Starred, row.HasAttachments);
    }
}

} // namespace tarnbox::ui
