// What a service or a page says is shown as the characters it is, never as markup: the status bar,
// the message boxes and the labels that show such text.
#include "tests/ui/FindChild.h"
#include "ui/common/MessageBox.h"
#include "ui/compose/tbSendMsg.h"
#include "ui/invite/tbInvite.h"
#include "ui/main/EngineBridge.h"
#include "ui/main/tbMain.h"
#include "ui/update/tbAutoUpdate.h"

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QTimer>

#include <algorithm>

using tarnbox::testing::Find;
using tarnbox::ui::MessageBox;

namespace {

const QString kHostile = QStringLiteral("<img src=\"/etc/x\"> <b>refused</b>");

// Every label of `window` that holds the hostile text shows it as plain text.
bool AllPlain(QWidget& window)
{
    const auto labels = window.findChildren<QLabel*>();
    return std::all_of(labels.begin(), labels.end(), [](const QLabel* label) {
        return !label->text().contains(QStringLiteral("<img")) || label->textFormat() == Qt::PlainText;
    });
}

} // namespace

class TestPlainText : public QObject
{
    Q_OBJECT

private slots:
    void statusTextsArePlain()
    {
        tarnbox::ui::TfmMain main{tarnbox::engine::EngineConfig{}};
        emit main.bridge().statusText(0, kHostile);
        auto* status = Find<QLabel>(main, "StatusText");
        QCOMPARE(status->text(), kHostile);
        QCOMPARE(status->textFormat(), Qt::PlainText);
        QVERIFY(AllPlain(main));

        // The compose window's progress line and the invite window's status line.
        tarnbox::ui::TfmSendMsg compose(main.bridge());
        Find<QLabel>(compose, "Label4")->setText(kHostile);
        QVERIFY(AllPlain(compose));
        tarnbox::ui::TfmInvite invite(main.bridge());
        Find<QLabel>(invite, "StatusText")->setText(kHostile);
        QVERIFY(AllPlain(invite));
        tarnbox::ui::TfmAutoUpdate update(main.bridge());
        for (QLabel* label : update.findChildren<QLabel*>())
            if (label->textInteractionFlags() & Qt::TextSelectableByMouse)
                label->setText(kHostile);
        QVERIFY(AllPlain(update));
    }

    void messageBoxesArePlain()
    {
        QMessageBox* shown = MessageBox::open(nullptr, QMessageBox::Warning, QStringLiteral("Send Failed"), kHostile);
        QCOMPARE(shown->textFormat(), Qt::PlainText);
        delete shown;

        Qt::TextFormat format = Qt::AutoText;
        QTimer::singleShot(0, [&format] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box != nullptr);
            format = box->textFormat();
            box->reject();
        });
        MessageBox::warning(nullptr, kHostile);
        QCOMPARE(format, Qt::PlainText);
    }
};

QTEST_MAIN(TestPlainText)
#include "test_plain_text.moc"
