#pragma once

#include "protocol/tbComponent.h"

#include <QAbstractTableModel>

#include <vector>

namespace tarnbox::ui {

// The message rows of the open conversation, in the order they were added (no sorting).
class MessageListModel : public QAbstractTableModel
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
    static constexpr int kColumnCount = 8;

    explicit MessageListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Appends a batch with one rowsInserted signal.
    void appendRows(std::vector<protocol::MessageRow> rows);
    void clear();

    // Null when row is out of range.
    const protocol::MessageRow* rowAt(int row) const;

private:
    std::vector<protocol::MessageRow> rows_;
};

} // namespace tarnbox::ui
