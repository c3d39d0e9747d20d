#pragma once

#include <QString>
#include <QStringView>

namespace tarnbox::ui {

// Decodes HTML character references in one pass: the HTML 4 named set (and &apos;), decimal &#233; and
// hex &#x1F600;. A reference that is unknown or lacks its ";" stays as typed; code point 0, surrogates and
// values above U+10FFFF become U+FFFD. The records keep the pages' text; only the views decode.
QString DecodeEntities(QStringView text);

} // namespace tarnbox::ui
