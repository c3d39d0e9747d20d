#pragma once

#include <QRegularExpression>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

namespace tarnbox::testing {

// A folder tree node by its caption, with or without the count after it ("Spam (3)"); null when
// there is none.
inline QTreeWidgetItem* FolderNode(QTreeWidget* tree, const QString& caption)
{
    const QRegularExpression counted(QStringLiteral("^") + QRegularExpression::escape(caption) +
                                     QStringLiteral("( \\(\\d+\\))?$"));
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        if (counted.match((*it)->text(0)).hasMatch())
            return *it;
    return nullptr;
}

} // namespace tarnbox::testing
