#pragma once
// The compose window's fields as a test types and reads them, and the outcome box of a send.
#include "tests/ui/FindChild.h"
#include "ui/compose/tbSendMsg.h"

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QString>

namespace tarnbox::testing {

// The outcome box a send left open (on the window, or on its own once the window closed).
inline QMessageBox* OutcomeBox()
{
    for (QWidget* w : QApplication::allWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            return box;
    return nullptr;
}

inline void CloseBoxes()
{
    while (QMessageBox* box = OutcomeBox())
        box->close();
}

struct Typed
{
    QString to, cc, subject, body;
};

inline void Type(ui::TfmSendMsg& w, const Typed& t)
{
    Find<QLineEdit>(w, "edtTo")->setText(t.to);
    Find<QLineEdit>(w, "edtCC")->setText(t.cc);
    Find<QLineEdit>(w, "edtSubject")->setText(t.subject);
    Find<QPlainTextEdit>(w, "Memo1")->setPlainText(t.body);
}

inline Typed Shown(ui::TfmSendMsg& w)
{
    return {Find<QLineEdit>(w, "edtTo")->text(), Find<QLineEdit>(w, "edtCC")->text(),
            Find<QLineEdit>(w, "edtSubject")->text(), Find<QPlainTextEdit>(w, "Memo1")->toPlainText()};
}

} // namespace tarnbox::testing
