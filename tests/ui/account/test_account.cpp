// The account window on the offscreen platform: what it reads, what Save, Cancel and Esc leave in
// setting.ini, the hot-key edit, Add without an X server, and how the main window opens it.
#include "engine/Engine.h"
#include "tests/support/Files.h"
#include "tests/ui/AccountFixture.h"
#include "tests/ui/FindChild.h"
#include "ui/account/HotKeyEdit.h"
#include "ui/main/tbMain.h"

#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using tarnbox::core::IniFile;
using tarnbox::core::PasswordStore;
using tarnbox::testing::Find;
using tarnbox::testing::ReadFileBytes;
using tarnbox::testing::ScopedEnv;
using tarnbox::testing::WriteFileBytes;
using tarnbox::ui::MessageBox;
using tarnbox::ui::PasswordStoreFactory;
using tarnbox::ui::TfmAccount;
using tarnbox::ui::TfmMain;

// Runs the account window against a settings file in the test's folder: a test writes the file,
// opens the window on it, works the widgets by object name, and reads the file back. Save finishes
// after the click has returned, so a test waits for the saved signal before it looks at the file.
// Most tests come as a table of rows and a body that fetches one row. The last test goes one level
// up and lets the main window open the account windows, both from its menu and after a sign-in
// that fails.
class TestAccount : public QObject, private tarnbox::testing::AccountFixture
{
    Q_OBJECT

private slots:
    // Qt Test calls init and cleanup around each test function, and around each row of a table
    // too, so setUp and tearDown run once per row and no row builds on what the one before it
    // left.
    void init() { setUp(); }
    void cleanup() { tearDown(); }

    // A new file takes this computer's zone (it said +8 wherever the computer was).
    void freshFolderShowsEmptyFieldsThisComputersZoneAndNoHotKey()
    {
        // POSIX writes the offset with the sign turned round: JST-9 is nine hours east of UTC,
        // which the window shows as +9. It is set before the window is built, and being declared
        // first it outlives the window.
        const ScopedEnv zone("TZ", "JST-9");
        TfmAccount w(Ini(), Stores());
        Open(w);
        QCOMPARE(w.windowTitle(), QStringLiteral("Account Setup"));
        // 458 by 290 as designed, taller by what the new-mail group needs.
        QCOMPARE(w.width(), 458);
        // The height follows the font and style in use, so it is held against the window's own
        // minimum hint; just the lower bound of 290 is a fixed number.
        QVERIFY(w.height() >= 290 && w.height() == w.minimumSizeHint().height());
        QCOMPARE(Find<QLineEdit>(w, "edtName")->text(), QString());
        QCOMPARE(Find<QLineEdit>(w, "edtPW")->text(), QString());
        QCOMPARE(Find<QLineEdit>(w, "edtPW")->echoMode(), QLineEdit::Password);
        QVERIFY(Find<QCheckBox>(w, "cbSavePW")->isChecked());
        auto* zones = Find<QComboBox>(w, "ComboBox1");
        QCOMPARE(zones->currentText(), QStringLiteral("+9"));
        QVERIFY(Find<QCheckBox>(w, "cbLocalZone")->isChecked());
        // While the computer's zone is used the list is locked, though it still shows the zone
        // that applies.
        QVERIFY(!zones->isEnabled());
        QStringList items;
        for (int i = 0; i < zones->count(); ++i)
            items << zones->itemText(i);
        // The order of the items matters to the other tests, which select by index: the index is
        // 11 minus the zone. So +11 is 0, +0 is 11, -5 is 16 and -11 is 22, which makes 23 items.
        QCOMPARE(items, QStringLiteral("+11 +10 +9 +8 +7 +6 +5 +4 +3 +2 +1 +0 -1 -2 -3 -4 -5 -6 -7 -8 -9 -10 -11")
                            .split(QLatin1Char(' ')));
        QVERIFY(!Find<tarnbox::ui::HotKeyEdit>(w, "HotKey1")->hotKey());
        QCOMPARE(Find<QLineEdit>(w, "HotKey1")->text(), QString());
        // The new-mail options start off; the interval offered is 5 minutes.
        QVERIFY(!Find<QCheckBox>(w, "cbCheckMail")->isChecked());
        QVERIFY(!Find<QSpinBox>(w, "seCheckMinutes")->isEnabled());
        QCOMPARE(Find<QSpinBox>(w, "seCheckMinutes")->value(), 5);
        QCOMPARE(Find<QSpinBox>(w, "seCheckMinutes")->text(), QStringLiteral("5 minutes"));
        // The unit follows the number, singular for 1 and plural for 5. The box can be set from
        // code even while it is disabled for the user.
        Find<QSpinBox>(w, "seCheckMinutes")->setValue(1);
        QCOMPARE(Find<QSpinBox>(w, "seCheckMinutes")->text(), QStringLiteral("1 minute"));
        Find<QSpinBox>(w, "seCheckMinutes")->setValue(5);
        QVERIFY(!Find<QCheckBox>(w, "cbConnectAtStart")->isChecked());
        QVERIFY(!Find<QCheckBox>(w, "cbAutostart")->isChecked());
        QVERIFY2(!fs::exists(Ini()), "opening writes nothing");

        // Screen readers name each edit by its label (the label relation; on Linux a combo box's
        // own name is its text); Tab walks the window top to bottom.
        const std::pair<const char*, const char*> names[] = {
            {"edtName", "UserName"}, {"edtPW", "Password"}, {"ComboBox1", "Time Zone"}, {"HotKey1", "Hot Key"}};
        for (const auto& [name, label] : names) {
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(Find<QWidget>(w, name));
            QStringList labels; // the edit's own label, and the title of its group
            for (const auto& [other, relation] : a->relations(QAccessible::Label))
                labels << other->text(QAccessible::Name);
            QVERIFY2(labels.contains(QLatin1String(label)), qPrintable(labels.join(QLatin1Char('|'))));
            if (qstrcmp(name, "ComboBox1") != 0)
                QCOMPARE(a->text(QAccessible::Name), QLatin1String(label));
        }
        const char* order[] = {"edtName",     "edtPW",      "cbSavePW",     "ComboBox1",      "cbLocalZone",
                               "HotKey1",     "BtnAdd",     "cbCheckMail",  "seCheckMinutes", "cbConnectAtStart",
                               "cbAutostart", "cbKeepMail", "seKeepNewest", "btnRemoveStore", "memSignature",
                               "btnSave",     "btnCancel"};
        // nextInFocusChain also returns widgets that are disabled or hidden, unlike a real Tab
        // press. That is why the locked zone list, the disabled minutes box and the hidden remove
        // button can all be checked in their places here.
        QWidget* at = Find<QWidget>(w, order[0]);
        for (std::size_t i = 1; i < std::size(order); ++i) {
            at = at->nextInFocusChain();
            while (at->focusProxy() != nullptr || at->focusPolicy() == Qt::NoFocus || at->parent() == zones)
                at = at->nextInFocusChain(); // the combo box's own line edit, labels, group boxes
            QCOMPARE(at->objectName(), QLatin1String(order[i]));
        }
    }

    void openingShowsStoredValues_data()
    {
        // The file column is the text of setting.ini, except for the word "sealed", which tells
        // the body to store a sealed password through the fixture. The zone column is the index in
        // the list: 16 for -5, since 11 - (-5) = 16.
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("zone");
        QTest::addColumn<QString>("zoneText");
        QTest::addColumn<QString>("hotKey");
        QTest::newRow("sealed password, -5, hotkey in other letter case") << "sealed"
                                                                          << "ann"
                                                                          << "s3cret &%" << 16 << "-5"
                                                                          << "Ctrl+Alt+G";
        QTest::newRow("plain password of an old file") << "[Login]\r\nUsername=bob\r\nPassword=legacy\r\nTZ=+0\r\n"
                                                       << "bob"
                                                       << "legacy" << 11 << "+0"
                                                       << "";
        // The list ends at +11, so no item matches and the index is -1, but the stored text stays
        // in view. What Save makes of that state is checked in
        // saveWithoutASelectedZoneWritesNothing.
        QTest::newRow("stored +12 selects nothing") << "[Login]\r\nUsername=cy\r\nTZ=+12\r\n"
                                                    << "cy"
                                                    << "" << -1 << "+12"
                                                    << "";
        // The section and key names are in lower case here and must still be found, so reading
        // them does not depend on letter case. Foo is no modifier, and G by itself is not accepted
        // as a hot key.
        QTest::newRow("hotkey text naming no modifier reads as none")
            << "[login]\r\nusername=dee\r\ntz=-11\r\nhotkey=Foo+G\r\n"
            << "dee"
            << "" << 22 << "-11"
            << "";
    }
    void openingShowsStoredValues()
    {
        QFETCH(QString, file);
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(int, zone);
        QFETCH(QString, zoneText);
        QFETCH(QString, hotKey);
        if (file == QLatin1String("sealed")) {
            Store("ann", "-5", std::string("s3cret &%"));
            // Mixed case on purpose: the window must show the combination in its standard
            // spelling, Ctrl+Alt+G, and not the stored text.
            IniFile(Ini()).WriteString("Login", "HotKey", "ctrl+ALT+g");
        } else {
            WriteFileBytes(Ini(), file.toStdString());
        }
        TfmAccount w(Ini(), Stores());
        Open(w);
        QCOMPARE(Find<QLineEdit>(w, "edtName")->text(), name);
        QCOMPARE(Find<QLineEdit>(w, "edtPW")->text(), password);
        QCOMPARE(Find<QComboBox>(w, "ComboBox1")->currentIndex(), zone);
        QCOMPARE(Find<QComboBox>(w, "ComboBox1")->currentText(), zoneText);
        QCOMPARE(Find<QLineEdit>(w, "HotKey1")->text(), hotKey);
        // The box is checked in all rows, also in those whose file holds no password, so its state
        // at opening is not taken from whether one is stored.
        QVERIFY(Find<QCheckBox>(w, "cbSavePW")->isChecked());
    }

    // What Save, Cancel and Esc leave in the file, starting from a file that holds "first".
    void closingWritesOnlyOnSave_data()
    {
        // The last three columns are what the file must hold after closing. An empty password has
        // a second use: together with a checked box it tells the body to leave the password field
        // empty.
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("savePassword");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("tz");
        QTest::addColumn<QString>("password");
        QTest::newRow("save with the box: all three") << "save" << true << "ann"
                                                      << "-5"
                                                      << "second";
        // The body still types "second" in this row, so finding "first" afterwards proves that the
        // typed password was dropped and the stored one left alone.
        QTest::newRow("save without the box keeps the old password") << "save" << false << "ann"
                                                                     << "-5"
                                                                     << "first";
        QTest::newRow("save with the box and an emptied field") << "save" << true << "ann"
                                                                << "-5"
                                                                << "";
        QTest::newRow("cancel writes nothing") << "cancel" << true << "old"
                                               << "+3"
                                               << "first";
        QTest::newRow("esc writes nothing") << "esc" << true << "old"
                                            << "+3"
                                            << "first";
    }
    void closingWritesOnlyOnSave()
    {
        QFETCH(QString, button);
        QFETCH(bool, savePassword);
        QFETCH(QString, user);
        QFETCH(QString, tz);
        QFETCH(QString, password);
        Store("old", "+3", std::string("first"));
        // Taken after Store and before the window opens, so the comparison at the end covers
        // opening the window as well as closing it.
        const std::string before = ReadFileBytes(Ini());

        TfmAccount w(Ini(), Stores());
        Open(w);
        QCOMPARE(Find<QLineEdit>(w, "edtPW")->text(), QStringLiteral("first"));
        auto* name = Find<QLineEdit>(w, "edtName");
        name->clear();
        QTest::keyClicks(name, QStringLiteral("ann"));
        auto* pw = Find<QLineEdit>(w, "edtPW");
        pw->selectAll();
        QTest::keyClick(pw, Qt::Key_Delete);
        // Nothing is typed just for the row with a checked box and an empty expected password. In
        // the row without the box "first" is expected and "second" is typed; cancel and esc type
        // it too, to have an edit that must be lost.
        if (!password.isEmpty() || !savePassword)
            QTest::keyClicks(pw, QStringLiteral("second"));
        Find<QComboBox>(w, "ComboBox1")->setCurrentIndex(16); // -5
        Find<QCheckBox>(w, "cbSavePW")->setChecked(savePassword);
        QSignalSpy saved(&w, &TfmAccount::saved);

        QCOMPARE(BoxOf([&] {
                     if (button == QLatin1String("save")) {
                         QTest::mouseClick(Find<QPushButton>(w, "btnSave"), Qt::LeftButton);
                         // wait counts signals that arrive while it is running, so this passes
                         // because saved is sent later, from the event loop, and not within the
                         // click. If Save were made to finish inside the click, this wait would
                         // time out.
                         QVERIFY(saved.wait(10000));
                     } else if (button == QLatin1String("cancel")) {
                         QTest::mouseClick(Find<QPushButton>(w, "btnCancel"), Qt::LeftButton);
                     } else {
                         QTest::keyClick(name, Qt::Key_Escape);
                     }
                 }),
                 QStringLiteral("<none>"));
        QVERIFY(!w.isVisible());
        QCOMPARE(Value("Username"), user.toStdString());
        QCOMPARE(Value("TZ"), tz.toStdString());
        QCOMPARE(StoredPassword(), password.toStdString());
        // Cancel and Esc are held to the same bytes, not just the same values, so a rewrite that
        // only changed order or line ends would fail here.
        if (button != QLatin1String("save"))
            QCOMPARE(ReadFileBytes(Ini()), before);
        // Checked in all rows. After the first one StoredPassword gives "second" while the raw
        // text does not contain it, so what lies in the file is the sealed form.
        const std::string text = ReadFileBytes(Ini());
        QVERIFY2(text.find("second") == std::string::npos, "never in the clear");
    }

    // "Use this computer's time zone": checked for a new file, clear for a file with a zone of its
    // own (its meaning kept); Save writes the box and the nearest whole hour, and tells the zone
    // the sign-in would now send, once it changed.
    void thisComputersZone_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("check");
        QTest::addColumn<bool>("checkedAtOpen");
        QTest::addColumn<QString>("shownAtOpen");
        QTest::addColumn<QString>("savedTZ");
        QTest::addColumn<QString>("savedLocal");
        // The arguments expected from zoneChanged, in minutes and counted west of UTC, so zones to
        // the east are negative. An empty list means the signal must not come at all.
        QTest::addColumn<QList<int>>("told");
        // The half hour goes up: +5:30 is shown and saved as +6. The exact -330 minutes applied
        // before Save and apply after it, so nothing is told.
        QTest::newRow("new file") << QByteArray() << true << true << "+6"
                                  << "+6"
                                  << "1" << QList<int>{};
        QTest::newRow("file with a zone, kept") << QByteArray("[Login]\nTZ=+8\n") << false << false << "+8"
                                                << "+8"
                                                << "0" << QList<int>{};
        // The zone in use goes from +8 to the computer's own, which is told exactly as -(5 * 60 +
        // 30) = -330, while the file gets the whole hour +6.
        QTest::newRow("file with a zone, box checked") << QByteArray("[Login]\nTZ=+8\n") << true << false << "+8"
                                                       << "+6"
                                                       << "1" << QList<int>{-330};
        // The text stays +6, but its meaning changes: with the box checked it stood for the
        // computer's -330 minutes, and once cleared it is a plain +6, which is -6 * 60 = -360.
        // That is why a signal comes although TZ is the same.
        QTest::newRow("box cleared") << QByteArray("[Login]\nTZ=+6\n[Options]\nLocalTimeZone=1\n") << false << true
                                     << "+6"
                                     << "+6"
                                     << "0" << QList<int>{-360};
    }
    void thisComputersZone()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, check);
        QFETCH(bool, checkedAtOpen);
        QFETCH(QString, shownAtOpen);
        QFETCH(QString, savedTZ);
        QFETCH(QString, savedLocal);
        QFETCH(QList<int>, told);
        const ScopedEnv zone("TZ", "IST-5:30");
        // An empty column leaves setting.ini absent, as on a first start, and does not create a
        // file with no bytes.
        if (!file.isEmpty())
            WriteFileBytes(Ini(), file.toStdString());
        TfmAccount w(Ini(), Stores());
        Open(w);
        auto* box = Find<QCheckBox>(w, "cbLocalZone");
        auto* zones = Find<QComboBox>(w, "ComboBox1");
        QCOMPARE(box->isChecked(), checkedAtOpen);
        QCOMPARE(zones->currentText(), shownAtOpen);
        QCOMPARE(zones->isEnabled(), !checkedAtOpen);
        box->setChecked(check);
        QCOMPARE(zones->isEnabled(), !check);
        QTest::keyClicks(Find<QLineEdit>(w, "edtName"), QStringLiteral("ann"));
        // Made after the box has been set, so the list compared with told holds what came from
        // Save and nothing from the click on the box.
        QSignalSpy changed(&w, &TfmAccount::zoneChanged);
        QSignalSpy saved(&w, &TfmAccount::saved);
        QTest::mouseClick(Find<QPushButton>(w, "btnSave"), Qt::LeftButton);
        QVERIFY(saved.wait(10000));
        QCOMPARE(Value("TZ"), savedTZ.toStdString());
        QCOMPARE(IniFile(Ini()).ReadString("Options", "LocalTimeZone", ""), savedLocal.toStdString());
        QList<int> got;
        // Read straight after the wait for saved, so zoneChanged has to be sent no later than
        // that.
        for (const QList<QVariant>& call : changed)
            got << call.at(0).toInt();
        QCOMPARE(got, told);
    }

    // "Keep mail on this computer" and how many conversations: off and 500 for a file without them,
    // "all" kept as -1; a damaged count reads as the default; Save writes both.
    void keepMail_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("shownOn");
        QTest::addColumn<QString>("shownCount");
        QTest::addColumn<QString>("typed"); // into the count box; empty: left as shown
        QTest::addColumn<QString>("savedOn");
        QTest::addColumn<QString>("savedCount");
        QTest::newRow("new file: off, 500 offered") << QByteArray() << false << "500"
                                                    << ""
                                                    << "0"
                                                    << "500";
        // -1 in the file and "all" in the count box are the same setting, in both directions: this
        // row reads it, and the row "typed all" writes it. 0 is a setting of its own and keeps
        // none.
        QTest::newRow("on, all") << QByteArray("[Options]\nKeepMail=1\nKeepNewest=-1\n") << true << "all"
                                 << ""
                                 << "1"
                                 << "-1";
        QTest::newRow("none kept") << QByteArray("[Options]\nKeepMail=1\nKeepNewest=0\n") << true << "0"
                                   << ""
                                   << "1"
                                   << "0";
        // Save writes back what the box shows, so the damaged "lots" is replaced by 500 even
        // though the user did not touch the count.
        QTest::newRow("damaged count") << QByteArray("[Options]\nKeepMail=1\nKeepNewest=lots\n") << true << "500"
                                       << ""
                                       << "1"
                                       << "500";
        QTest::newRow("typed all") << QByteArray("[Options]\nKeepMail=1\n") << true << "500"
                                   << "all"
                                   << "1"
                                   << "-1";
        QTest::newRow("typed a count") << QByteArray("[Options]\nKeepMail=1\n") << true << "500"
                                       << "1200"
                                       << "1"
                                       << "1200";
    }
    void keepMail()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, shownOn);
        QFETCH(QString, shownCount);
        QFETCH(QString, typed);
        QFETCH(QString, savedOn);
        QFETCH(QString, savedCount);
        if (!file.isEmpty())
            WriteFileBytes(Ini(), file.toStdString());
        TfmAccount w(Ini(), Stores());
        Open(w);
        auto* keep = Find<QCheckBox>(w, "cbKeepMail");
        auto* count = Find<QSpinBox>(w, "seKeepNewest");
        QCOMPARE(keep->text(), QStringLiteral("&Keep mail on this computer"));
        QCOMPARE(keep->isChecked(), shownOn);
        QCOMPARE(count->text(), shownCount);
        // The count can be edited just while mail is kept. The rows that type into it therefore
        // all start from a file with KeepMail=1.
        QCOMPARE(count->isEnabled(), shownOn);
        // Without a store's size (none told yet) there is nothing to remove.
        QVERIFY(!Find<QPushButton>(w, "btnRemoveStore")->isVisible());
        if (!typed.isEmpty()) {
            // Selecting first makes the typed text replace the shown 500 instead of joining it.
            // Tab then leaves the box, which ends the edit and turns the text into a value: "all"
            // becomes -1.
            count->selectAll();
            QTest::keyClicks(count, typed);
            QTest::keyClick(count, Qt::Key_Tab);
        }
        QTest::keyClicks(Find<QLineEdit>(w, "edtName"), QStringLiteral("ann"));
        QSignalSpy saved(&w, &TfmAccount::saved);
        QTest::mouseClick(Find<QPushButton>(w, "btnSave"), Qt::LeftButton);
        QVERIFY(saved.wait(10000));
        QCOMPARE(IniFile(Ini()).ReadString("Options", "KeepMail", ""), savedOn.toStdString());
        QCOMPARE(IniFile(Ini()).ReadString("Options", "KeepNewest", ""), savedCount.toStdString());
    }

    // Told the store's size, the window shows it and the button; Remove asks first, and only a yes
    // asks for the removal.
    void removeStoreAsksFirst()
    {
        WriteFileBytes(Ini(), "[Options]\nKeepMail=1\n");
        TfmAccount w(Ini(), Stores());
        Open(w);
        // The size is given in bytes and shown in units of 1024 * 1024: 13002342 / 1048576 is
        // 12.4. Counted in millions it would read 13.0.
        w.showStoreSize(13002342);
        QCOMPARE(Find<QLabel>(w, "lblStoreSize")->text(), QStringLiteral("12.4 MB kept on this computer"));
        auto* remove = Find<QPushButton>(w, "btnRemoveStore");
        QVERIFY(remove->isVisible());
        QCOMPARE(remove->text(), QStringLiteral("&Remove the mail kept on this computer"));
        QSignalSpy asked(&w, &TfmAccount::removeStoreAsked);
        // The answer must be in place before the click, since the question comes up during it and
        // there is no user to close it. lastText then gives the text that was asked.
        MessageBox::setNextAnswer(QMessageBox::Cancel);
        remove->click();
        QVERIFY(MessageBox::lastText().startsWith(QStringLiteral("Remove the mail kept on this computer?")));
        QCOMPARE(asked.count(), 0);
        MessageBox::setNextAnswer(QMessageBox::Yes);
        remove->click();
        // The spy adds up over both clicks: Cancel left it at 0, so the one signal comes from Yes.
        QCOMPARE(asked.count(), 1);
        // Turned off, the size and the button go with it.
        Find<QCheckBox>(w, "cbKeepMail")->setChecked(false);
        QVERIFY(!remove->isVisible());
    }

    // The mended fault: without a selected zone Save wrote the user name and then failed.
    void saveWithoutASelectedZoneWritesNothing_data()
    {
        QTest::addColumn<QString>("stored");
        // An empty entry leaves the zone as it was opened, while "<empty>" makes the body clear
        // the field and type nothing. The two must stay apart, because the first row has to test
        // the stored +12 untouched.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("message");
        QTest::newRow("stored +12") << "+12"
                                    << ""
                                    << "'+12' is not a time zone";
        QTest::newRow("typed text") << "+8"
                                    << "8 east"
                                    << "'8 east' is not a time zone";
        // The list does have -5, but the text must equal an item exactly. A leading space is
        // enough for Save to refuse it, and the message quotes the space.
        QTest::newRow("item text in other spacing") << "+8"
                                                    << " -5"
                                                    << "' -5' is not a time zone";
        QTest::newRow("emptied") << "+8"
                                 << "<empty>"
                                 << "No time zone is selected";
    }
    void saveWithoutASelectedZoneWritesNothing()
    {
        QFETCH(QString, stored);
        QFETCH(QString, typed);
        QFETCH(QString, message);
        WriteFileBytes(Ini(), "[Login]\r\nUsername=old\r\nTZ=" + stored.toStdString() + "\r\n");
        const std::string before = ReadFileBytes(Ini());
        TfmAccount w(Ini(), Stores());
        Open(w);
        auto* zones = Find<QComboBox>(w, "ComboBox1");
        if (!typed.isEmpty()) {
            zones->lineEdit()->clear();
            if (typed != QLatin1String("<empty>"))
                QTest::keyClicks(zones->lineEdit(), typed);
            // Return is the key on which an editable QComboBox by default adds the typed text to
            // its list, so this is the press that could break the count of 23.
            QTest::keyClick(zones->lineEdit(), Qt::Key_Return);
        }
        QCOMPARE(zones->count(), 23); // typing never adds an item
        // These edits give Save something it could write by mistake. The x lands behind the stored
        // name, so "old" becomes "oldx".
        QTest::keyClicks(Find<QLineEdit>(w, "edtName"), QStringLiteral("x"));
        QTest::keyClicks(Find<QLineEdit>(w, "edtPW"), QStringLiteral("pw"));

        const QString box = BoxOf([&] { QTest::mouseClick(Find<QPushButton>(w, "btnSave"), Qt::LeftButton); });
        QVERIFY2(box.startsWith(message), qPrintable(box));
        QVERIFY(w.isVisible());
        // No wait is needed here: the refusal comes within the click and leaves no store work
        // running, so the unchanged bytes are not just a write that is still to come.
        QVERIFY(!w.storeBusy());
        QCOMPARE(ReadFileBytes(Ini()), before);
        QCOMPARE(Find<QLineEdit>(w, "edtName")->text(), QStringLiteral("oldx"));

        // Choosing a zone then saves everything.
        zones->setCurrentIndex(0);
        // The same window is used after the refusal, so this also shows that the name typed
        // earlier was kept and is saved now. Index 0 is +11.
        QSignalSpy saved(&w, &TfmAccount::saved);
        QTest::mouseClick(Find<QPushButton>(w, "btnSave"), Qt::LeftButton);
        QVERIFY(saved.wait(10000));
        QCOMPARE(Value("TZ"), std::string("+11"));
        QCOMPARE(Value("Username"), std::string("oldx"));
    }

    // The three new-mail choices: Save writes them ([Options], the autostart entry), a new window
    // reads them back, and unchecking removes them again.
    void newMailOptionsSavedAndReadBack()
    {
        // A full login is stored first so the checks further down can show that saving the options
        // leaves the user name and password readable as before.
        Store("bob", "+1", "pw");
        const fs::path entry = dir->path() / "xdg" / "autostart" / "org.example.tarnbox.desktop";
        // Returns after saved has come, so the caller may read the files or destroy the window
        // straight away.
        const auto save = [](TfmAccount& w) {
            QSignalSpy saved(&w, &TfmAccount::saved);
            QTest::mouseClick(Find<QPushButton>(w, "btnSave"), Qt::LeftButton);
            QVERIFY(saved.wait(10000));
        };
        {
            // The window lives in a block of its own and is gone before the next one opens, so the
            // second can know the choices only from what was written.
            TfmAccount w(Ini(), Stores());
            Open(w);
            Find<QCheckBox>(w, "cbCheckMail")->setChecked(true);
            QVERIFY(Find<QSpinBox>(w, "seCheckMinutes")->isEnabled());
            Find<QSpinBox>(w, "seCheckMinutes")->setValue(12);
            Find<QCheckBox>(w, "cbConnectAtStart")->setChecked(true);
            Find<QCheckBox>(w, "cbAutostart")->setChecked(true);
            save(w);
        }
        // The same object is asked again after the second save and must then give the new values,
        // so this relies on ReadString looking at the file at each call and not at a copy from
        // when the object was made.
        const IniFile ini(Ini());
        // One key holds both the check box and the interval: 12 means checked with 12 minutes, and
        // 0 means off. There is no separate on-off entry to keep in step.
        QCOMPARE(ini.ReadString("Options", "CheckMinutes", ""), std::string("12"));
        QCOMPARE(ini.ReadString("Options", "ConnectAtStart", ""), std::string("1"));
        QCOMPARE(Value("Username"), std::string("bob"));
        QCOMPARE(StoredPassword(), std::string("pw"));
        QVERIFY(fs::exists(entry));
        const std::string text = ReadFileBytes(entry);
        // The line breaks on both sides make this match the whole Exec line. The program named is
        // the running one, which here is the test itself.
        QVERIFY2(text.find("\nExec=" + QCoreApplication::applicationFilePath().toStdString() + " --minimized\n") !=
                     std::string::npos,
                 text.c_str());
        // Needs desktop-file-validate on the machine: if it cannot be started, waitForFinished
        // returns false and the test fails. A remark on standard output fails it too, even with
        // exit code 0.
        QProcess validate;
        validate.start(QStringLiteral("desktop-file-validate"), {QString::fromStdString(entry.string())});
        QVERIFY(validate.waitForFinished(10000));
        QVERIFY2(validate.exitCode() == 0 && validate.readAll().isEmpty(), text.c_str());
        {
            TfmAccount w(Ini(), Stores());
            Open(w);
            QVERIFY(Find<QCheckBox>(w, "cbCheckMail")->isChecked());
            QCOMPARE(Find<QSpinBox>(w, "seCheckMinutes")->value(), 12);
            QVERIFY(Find<QCheckBox>(w, "cbConnectAtStart")->isChecked());
            QVERIFY(Find<QCheckBox>(w, "cbAutostart")->isChecked());
            for (const char* box : {"cbCheckMail", "cbConnectAtStart", "cbAutostart"})
                Find<QCheckBox>(w, box)->setChecked(false);
            save(w);
        }
        // The interval of 12 is not kept when the box is cleared, as 0 takes its place in the same
        // key.
        QCOMPARE(ini.ReadString("Options", "CheckMinutes", ""), std::string("0"));
        QCOMPARE(ini.ReadString("Options", "ConnectAtStart", ""), std::string("0"));
        // Switching autostart off deletes the entry; it is not left behind with a mark that
        // disables it.
        QVERIFY(!fs::exists(entry));
    }

    void hotKeyEditTakesOnlyCombinationsWithAModifier_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        // The body first enters Ctrl+Q, so "Ctrl+Q" in this column means that the key was refused
        // and the earlier combination stayed. An empty text means it was cleared.
        QTest::addColumn<QString>("shown");
        const int ctrlAlt = int(Qt::ControlModifier | Qt::AltModifier);
        QTest::newRow("Ctrl+Alt+G") << int(Qt::Key_G) << ctrlAlt << "Ctrl+Alt+G";
        // The modifiers are given as Alt, Shift, Ctrl and shown as Ctrl, Shift, Alt: the text has
        // a fixed order of its own.
        QTest::newRow("modifiers in their order")
            << int(Qt::Key_F5) << int(Qt::AltModifier | Qt::ShiftModifier | Qt::ControlModifier) << "Ctrl+Shift+Alt+F5";
        QTest::newRow("Win") << int(Qt::Key_Home) << int(Qt::MetaModifier) << "Win+Home";
        QTest::newRow("Alt+S is a hotkey, not Save") << int(Qt::Key_S) << int(Qt::AltModifier) << "Alt+S";
        QTest::newRow("keypad") << int(Qt::Key_Plus) << int(Qt::ControlModifier | Qt::KeypadModifier) << "Ctrl+Num +";
        // With Shift held Qt may report the sign and not the key, here the exclamation mark for 1.
        // The edit goes back to the key, so that Shift is not counted twice.
        QTest::newRow("shifted sign maps to its key")
            << int(Qt::Key_Exclam) << int(Qt::ControlModifier | Qt::ShiftModifier) << "Ctrl+Shift+1";
        QTest::newRow("no modifier refused") << int(Qt::Key_G) << 0 << "Ctrl+Q";
        QTest::newRow("Shift alone refused") << int(Qt::Key_G) << int(Qt::ShiftModifier) << "Ctrl+Q";
        QTest::newRow("a modifier key alone") << int(Qt::Key_Control) << int(Qt::ControlModifier) << "Ctrl+Q";
        QTest::newRow("Backspace clears") << int(Qt::Key_Backspace) << 0 << "";
    }
    void hotKeyEditTakesOnlyCombinationsWithAModifier()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, shown);
        TfmAccount w(Ini(), Stores());
        Open(w);
        auto* edit = Find<tarnbox::ui::HotKeyEdit>(w, "HotKey1");
        edit->setFocus();
        // Without this combination a refused key and a cleared field would both end as an empty
        // text.
        QTest::keyClick(edit, Qt::Key_Q, Qt::ControlModifier);
        QCOMPARE(edit->text(), QStringLiteral("Ctrl+Q"));
        QCOMPARE(BoxOf([&] { QTest::keyClick(edit, static_cast<Qt::Key>(key), Qt::KeyboardModifiers(modifiers)); }),
                 QStringLiteral("<none>"));
        QCOMPARE(edit->text(), shown);
        // Mostly for the Alt+S row: had the key reached the Save button, the window would have
        // closed or setting.ini would have been written.
        QVERIFY(w.isVisible());
        QVERIFY(!fs::exists(Ini()));
    }

    // Without an X server nothing can be grabbed: Add says so and writes nothing.
    void addWithoutX11_data()
    {
        QTest::addColumn<bool>("withKey");
        QTest::addColumn<QString>("message");
        QTest::newRow("a combination") << true << "Ctrl+Alt+G couldn't be assigned to a hotkey.";
        QTest::newRow("none") << false << "No hotkey specified.";
    }
    void addWithoutX11()
    {
        QFETCH(bool, withKey);
        QFETCH(QString, message);
        TfmAccount w(Ini(), Stores());
        Open(w);
        auto* edit = Find<tarnbox::ui::HotKeyEdit>(w, "HotKey1");
        // Without a key the edit stays empty, because there is no setting.ini to fill it from, and
        // Add must answer with the other message.
        if (withKey)
            QTest::keyClick(edit, Qt::Key_G, Qt::ControlModifier | Qt::AltModifier);
        QCOMPARE(BoxOf([&] { QTest::mouseClick(Find<QPushButton>(w, "BtnAdd"), Qt::LeftButton); }), message);
        QVERIFY(!fs::exists(Ini()));
    }

    // Setting -> Account opens a new window each time; a sign-in that finds no credentials (none
    // stored, or a password that cannot be read) opens one and ends "Login Failed.".
    void mainWindowOpensAccountWindows()
    {
        // Points the configuration folder at the test's own, so the key file is made as
        // tarnbox/password.key below it, where the second half of the test changes its
        // permissions.
        ScopedEnv configHome("XDG_CONFIG_HOME", dir->path().c_str());
        // Closed windows may still exist as children of the main window, so the ones on screen are
        // counted and not the objects.
        const auto countShown = [](TfmMain& w) {
            int shown = 0;
            for (auto* a : w.findChildren<TfmAccount*>())
                shown += a->isVisible() ? 1 : 0;
            return shown;
        };
        {
            tarnbox::engine::EngineConfig engine;
            // The engine and the window settings are given the same file. It does not exist yet,
            // so the sign-in finds no user name or password.
            engine.credentials = tarnbox::engine::SettingsCredentials(Ini());
            TfmMain w(std::move(engine), tarnbox::ui::WindowSettings(Ini(), Stores()));
            w.show();
            w.findChild<QAction*>(QStringLiteral("Account1"))->trigger();
            w.findChild<QAction*>(QStringLiteral("Account1"))->trigger();
            QCOMPARE(countShown(w), 2);
            QCOMPARE(w.findChildren<TfmAccount*>().first()->windowTitle(), QStringLiteral("Account Setup"));

            w.Connect();
            // Connect returns before the sign-in has ended, so the status and the number of
            // windows are polled. The two windows from the menu stay open, and the one the failed
            // sign-in opens makes three.
            QTRY_COMPARE(w.findChild<QLabel*>(QStringLiteral("StatusText"))->text(), QStringLiteral("Login Failed."));
            QTRY_COMPARE(countShown(w), 3);
            QVERIFY(!w.connected());

            // The stored hotkey cannot be had without X11: the status bar says so.
            QVERIFY(!w.RegisterHotKey("ctrl+alt+g"));
            QCOMPARE(w.findChild<QLabel*>(QStringLiteral("StatusText"))->text(),
                     QStringLiteral("Ctrl+Alt+G couldn't be assigned to a hotkey."));
        }
        {
            // A sealed password whose key now refuses: the sign-in asks for the account again.
            WriteFileBytes(Ini(), "");
            IniFile ini(Ini());
            // The order matters: saving makes the key and seals the password with it while it is
            // still accepted. The permissions are changed after that, so the login is complete but
            // can no longer be read.
            tarnbox::core::SaveLoginSettings(ini, *PasswordStore::Create(), "demo", "+8", std::string("tarnbox"));
            // 0644 lets the group and others read the key, and a key open to them is refused. This
            // call throws if the file is not there, so a key stored elsewhere would show up here.
            fs::permissions(dir->path() / "tarnbox" / "password.key", static_cast<fs::perms>(0644));
            tarnbox::engine::EngineConfig engine;
            engine.credentials = tarnbox::engine::SettingsCredentials(Ini());
            TfmMain w(std::move(engine), tarnbox::ui::WindowSettings(Ini(), Stores()));
            w.Connect();
            QTRY_COMPARE(w.findChild<QLabel*>(QStringLiteral("StatusText"))->text(), QStringLiteral("Login Failed."));
            // This main window is new and its menu was not used, so the one account window comes
            // from the failed sign-in.
            QTRY_COMPARE(countShown(w), 1);
        }
    }
};

QTEST_MAIN(TestAccount)
#include "test_account.moc"
