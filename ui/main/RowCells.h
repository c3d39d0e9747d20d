#pragma once

#include <QString>
#include <QVariant>

#include <string>

// Cell helpers shared by the thread list and the conversation list.
namespace tarnbox::ui::cells {

// A narrow record text (UTF-8) as a cell shows it, entities decoded.
QString DecodedText(const std::string& utf8);
// A wide record text as a cell shows it, entities decoded.
QString DecodedText(const std::u16string& utf16);

// The font of a row that is filled and unread: bold.
QVariant BoldFont();

// The mark of a thread whose action waits to reach the mail service.
QVariant UnsentIcon();

// Decoration, tool tip and accessible text of the picture columns 0 (star), 1 (paper clip) and 2; an
// invalid QVariant for other columns and roles.
QVariant FlagCell(int column, int role, bool starred, bool hasAttachments);

} // namespace tarnbox::ui::cells
