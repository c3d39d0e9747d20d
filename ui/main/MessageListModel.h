#pragma once

#include "protocol/tbComponent.h"

#include "ui/main/RowTableModel.h"

namespace tarnbox::ui {

// The message rows of the open conversation, in the order they were added (no sorting).
class MessageListModel : public RowTableModel<protocol::MessageRow>
{
    Q_OBJECT

public:
    enum Column {
        StarColumn,
        ClipColumn,
        BlankColumn,
        SenderColumn,
        ReceiverColumn,
        SubjectColumn,
        SnippetColumn,
        DateColumn
    };

    explicit MessageListModel(QObject* parent = nullptr);

private:
    QVariant displayText(const protocol::MessageRow& row, int column) const override;
};

} // namespace tarnbox::ui
