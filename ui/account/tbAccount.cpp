// TfmAccount: the fields of the "Login" section, the password through the protected store (off
// the GUI thread), and the global hotkey.
#include "tbAccount.h"

#include "GlobalHotKey.h"
#include "HotKeyEdit.h"
#include "core/LoginSettings.h"
#include "core/Options.h"
#include "core/Settings.h"
#include "core/TimeZone.h"
#include "ui/common/MessageBox.h"
#include "ui/main/StoreTexts.h"
#include "ui/main/WindowSettings.h"
#include "ui/notify/Autostart.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFutureWatcher>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <vector>

namespace tarnbox::ui {

namespace {

// Carries the outcome of reading the saved password from the pool thread to passwordRead, which
// treats a missing password as unreadable and shows a box if there is also an error text.
struct PasswordResult
{
    std::optional<std::string> password;
    QString error;
};

// Runs work on the thread pool and hands its result to done on context's thread, queued; nothing
// is delivered once context is gone.
template <typename T, typename Work, typename Done> void RunOffGui(QObject* context, Work work, Done done)
{
    // The watcher is a child of context, so it goes when the window goes, while the work itself
    // still runs to its end. Work must therefore own copies of what it uses and touch no widget.
    // It must also catch its own exceptions, because result() would throw them again in the
    // handler below.
    auto* watcher = new QFutureWatcher<T>(context);
    // Connected before setFuture, so that work which ends at once cannot finish unnoticed.
    QObject::connect(watcher, &QFutureWatcher<T>::finished, context, [watcher, done = std::move(done)] {
        done(watcher->result());
        // The watcher is still emitting its own signal here, so it is deleted from the event loop
        // and not on the spot.
        watcher->deleteLater();
    });
    watcher->setFuture(QtConcurrent::run(std::move(work)));
}

QString FromStd(const std::string& text)
{
    return QString::fromStdString(text);
}

// How many conversations are kept: 0 up to a top step that reads "all" (kept as KeepAll).
class KeepCountBox : public QSpinBox
{
public:
    // The top step stands for "all" and is not a count: 99999 is the largest number the box can
    // mean literally.
    static constexpr int kAll = 100000;

    KeepCountBox()
    {
        setRange(0, kAll);
        // The last step is cut to the range: one step up from 99950 gives 100000, which shows as
        // "all", and one step down from there gives 99900.
        setSingleStep(100);
        setAccelerated(true);
        // The top reads "all": wide enough for the largest count instead.
        QSpinBox widest;
        // A spin box takes its width from the texts of its two ends, here "0" and "all", which
        // would cut off 99999. A plain box ending at 99999 gives the width needed.
        widest.setRange(0, kAll - 1);
        setMinimumWidth(widest.sizeHint().width());
    }
    // kept and setKept translate between the box's top step and kKeepAll, so callers need not know
    // kAll. A count of 500 passes through both unchanged.
    int kept() const { return value() == kAll ? WindowSettings::kKeepAll : value(); }
    // A negative count, or one of 100000 and more, becomes the top step and reads "all".
    void setKept(int n) { setValue(n < 0 || n >= kAll ? kAll : n); }

protected:
    QString textFromValue(int value) const override
    {
        return value == kAll ? QStringLiteral("all") : QSpinBox::textFromValue(value);
    }
    // The inverse of textFromValue, needed because the base class can read only numbers. Case and
    // outer spaces are ignored, so " ALL " gives kAll.
    int valueFromText(const QString& text) const override
    {
        return text.trimmed().compare(QStringLiteral("all"), Qt::CaseInsensitive) == 0 ? kAll
                                                                                       : QSpinBox::valueFromText(text);
    }
    // Lets the word be typed letter by letter: "a" and "al" are intermediate, "all" is acceptable.
    // Without this the base class would refuse the letters. Empty text and digits go on to the
    // base class.
    QValidator::State validate(QString& text, int& pos) const override
    {
        const QString t = text.trimmed();
        if (!t.isEmpty() && QStringLiteral("all").startsWith(t, Qt::CaseInsensitive))
            return t.size() == 3 ? QValidator::Acceptable : QValidator::Intermediate;
        return QSpinBox::validate(text, pos);
    }
};

} // namespace

PasswordStoreFactory DefaultPasswordStores()
{
    // Nothing is created here: Create runs when the returned function is called, which this window
    // does from its pool threads, once for each read or save.
    return [] { return core::PasswordStore::Create(); };
}

// These exact texts are what the combo box is searched for and what Save hands on as the zone, so
// "+8" is found while "8" is not. Changing a text would make values already stored in that form
// unknown to the list.
const QStringList TfmAccount::TimeZones = {
    QStringLiteral("+11"), QStringLiteral("+10"), QStringLiteral("+9"),  QStringLiteral("+8"), QStringLiteral("+7"),
    QStringLiteral("+6"),  QStringLiteral("+5"),  QStringLiteral("+4"),  QStringLiteral("+3"), QStringLiteral("+2"),
    QStringLiteral("+1"),  QStringLiteral("+0"),  QStringLiteral("-1"),  QStringLiteral("-2"), QStringLiteral("-3"),
    QStringLiteral("-4"),  QStringLiteral("-5"),  QStringLiteral("-6"),  QStringLiteral("-7"), QStringLiteral("-8"),
    QStringLiteral("-9"),  QStringLiteral("-10"), QStringLiteral("-11"),
};

// The order counts: the widgets must exist before FormCreate fills them, and the layout before its
// minimum height can be asked for. The hotkey manager is a child of the window, so its keys are
// held as long as the window exists, shown or hidden.
TfmAccount::TfmAccount(std::filesystem::path settingsFile, PasswordStoreFactory stores, QWidget* parent)
    : QWidget(parent, Qt::Window), settingsFile_(std::move(settingsFile)), stores_(std::move(stores))
{
    setObjectName(QStringLiteral("fmAccount"));
    setWindowTitle(QStringLiteral("Account Setup"));
    HotKeyManager1 = new GlobalHotKey(this);
    HotKeyManager1->setObjectName(QStringLiteral("HotKeyManager1"));
    connect(HotKeyManager1, &GlobalHotKey::pressed, this, &TfmAccount::hotKeyPressed);
    buildWidgets();
    // Must come before the move, which uses the final size. For a window of 458 by 290 the centre
    // is (228, 144), so a parent centred at (500, 400) puts the top left corner at (272, 256).
    resize(458, std::max(290, minimumSizeHint().height())); // as designed, with room for the new-mail group
    if (parent != nullptr)
        move(parent->geometry().center() - rect().center());
    FormCreate();
}

TfmAccount::~TfmAccount() = default;

// Creates the widgets, mostly without a parent: adding them to a layout gives them one, so a
// widget left out of the layouts would have no owner. Signals are connected here too, before
// FormCreate sets values, so the handlers also run while the form is filled.
void TfmAccount::buildWidgets()
{
    std::vector<QLabel*> labels;
    auto label = [this, &labels](const QString& text, QWidget* buddy) {
        auto* l = new QLabel(text, this);
        l->setBuddy(buddy); // the edit's accessible name is the label's text
        // Collected so that the labels of both groups can be given one width further down.
        labels.push_back(l);
        return l;
    };

    edtName = new QLineEdit;
    edtName->setObjectName(QStringLiteral("edtName"));
    edtPW = new QLineEdit;
    edtPW->setObjectName(QStringLiteral("edtPW"));
    edtPW->setEchoMode(QLineEdit::Password);
    cbSavePW = new QCheckBox(QStringLiteral("Save Password"));
    cbSavePW->setObjectName(QStringLiteral("cbSavePW"));
    cbSavePW->setChecked(true);
    ComboBox1 = new QComboBox;
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    // Editable so that a stored zone missing from the list can still be shown. It also lets any
    // text be typed, which is why btnSaveClick checks it against the list.
    ComboBox1->setEditable(true);
    ComboBox1->setInsertPolicy(QComboBox::NoInsert); // typing never adds a zone to the list
    ComboBox1->addItems(TimeZones);
    ComboBox1->setMaxVisibleItems(static_cast<int>(TimeZones.size()));
    HotKey1 = new HotKeyEdit;
    HotKey1->setObjectName(QStringLiteral("HotKey1"));
    BtnAdd = new QPushButton(QStringLiteral("Add"));
    BtnAdd->setObjectName(QStringLiteral("BtnAdd"));
    btnSave = new QPushButton(QStringLiteral("&Save"));
    btnSave->setObjectName(QStringLiteral("btnSave"));
    btnCancel = new QPushButton(QStringLiteral("&Cancel"));
    btnCancel->setObjectName(QStringLiteral("btnCancel"));

    auto* account = new QGroupBox(QStringLiteral("Account"));
    auto* grid = new QGridLayout(account);
    grid->addWidget(label(QStringLiteral("&UserName"), edtName), 0, 0);
    grid->addWidget(edtName, 0, 1, 1, 2);
    grid->addWidget(label(QStringLiteral("&Password"), edtPW), 1, 0);
    grid->addWidget(edtPW, 1, 1, 1, 2);
    grid->addWidget(cbSavePW, 2, 1, 1, 2);
    grid->addWidget(label(QStringLiteral("&Time Zone"), ComboBox1), 3, 0);
    grid->addWidget(ComboBox1, 3, 1);
    grid->addWidget(new QLabel(QStringLiteral("hours from UTC")), 3, 2);
    cbLocalZone = new QCheckBox(QStringLiteral("Use this computer's time &zone"));
    cbLocalZone->setObjectName(QStringLiteral("cbLocalZone"));
    cbLocalZone->setToolTip(QStringLiteral("Each sign-in sends this computer's offset from UTC at that moment, "
                                           "half hours and summer time included."));
    grid->addWidget(cbLocalZone, 4, 1, 1, 2);
    connect(cbLocalZone, &QCheckBox::toggled, this, &TfmAccount::localZoneToggled);
    grid->setColumnStretch(2, 1);

    auto* hotKeyBox = new QGroupBox(QStringLiteral("Hotkey"));
    auto* hotKeyRow = new QGridLayout(hotKeyBox);
    hotKeyRow->addWidget(label(QStringLiteral("Hot &Key"), HotKey1), 0, 0);
    hotKeyRow->addWidget(HotKey1, 0, 1);
    hotKeyRow->addWidget(BtnAdd, 0, 2);
    auto* hint = new QLabel(QStringLiteral("Shows or hides the Tarnbox window from any program."));
    hint->setWordWrap(true);
    hotKeyRow->addWidget(hint, 1, 1, 1, 2);
    hotKeyRow->setColumnStretch(1, 1);

    // The two groups' edits start at one line.
    int labelWidth = 0;
    // Each group has its own grid and would size its label column by itself, so the widest label
    // of both sets the minimum for all of them.
    for (const QLabel* l : labels)
        labelWidth = std::max(labelWidth, l->sizeHint().width());
    for (QLabel* l : labels)
        l->setMinimumWidth(labelWidth);

    cbCheckMail = new QCheckBox(QStringLiteral("Check for new mail &every"));
    cbCheckMail->setObjectName(QStringLiteral("cbCheckMail"));
    seCheckMinutes = new QSpinBox;
    seCheckMinutes->setObjectName(QStringLiteral("seCheckMinutes"));
    seCheckMinutes->setRange(core::Options::kMinCheckMinutes, core::Options::kMaxCheckMinutes);
    seCheckMinutes->setValue(5);
    seCheckMinutes->setSuffix(QStringLiteral(" minutes"));
    // The suffix follows the value: 1 reads "1 minute", 2 reads "2 minutes". Setting the suffix
    // leaves the value alone, so the signal does not call itself again.
    connect(seCheckMinutes, &QSpinBox::valueChanged, seCheckMinutes, [box = seCheckMinutes](int minutes) {
        box->setSuffix(minutes == 1 ? QStringLiteral(" minute") : QStringLiteral(" minutes"));
    });
    seCheckMinutes->setAccessibleName(QStringLiteral("Minutes between checks"));
    // The check box starts unticked and toggled comes only on a change, so the first state has to
    // be set by hand.
    seCheckMinutes->setEnabled(false);
    connect(cbCheckMail, &QCheckBox::toggled, seCheckMinutes, &QWidget::setEnabled);
    cbConnectAtStart = new QCheckBox(QStringLiteral("C&onnect when Tarnbox starts"));
    cbConnectAtStart->setObjectName(QStringLiteral("cbConnectAtStart"));
    cbAutostart = new QCheckBox(QStringLiteral("Start Tarnbox when I &log in"));
    cbAutostart->setObjectName(QStringLiteral("cbAutostart"));
    auto* newMail = new QGroupBox(QStringLiteral("New mail"));
    auto* newMailRows = new QGridLayout(newMail);
    newMailRows->addWidget(cbCheckMail, 0, 0);
    newMailRows->addWidget(seCheckMinutes, 0, 1);
    newMailRows->addWidget(cbConnectAtStart, 1, 0, 1, 3);
    newMailRows->addWidget(cbAutostart, 2, 0, 1, 3);
    newMailRows->setColumnStretch(2, 1);

    cbKeepMail = new QCheckBox(QStringLiteral("&Keep mail on this computer"));
    cbKeepMail->setObjectName(QStringLiteral("cbKeepMail"));
    cbKeepMail->setToolTip(QStringLiteral("The window opens with the mail of the last run and reads it without "
                                          "the service. Takes effect when Tarnbox starts next."));
    auto* keepCount = new KeepCountBox;
    // The member has the base type because KeepCountBox is known in this source file alone. The
    // static casts in FormCreate and btnSaveClick rely on the object being made here as a
    // KeepCountBox.
    seKeepNewest = keepCount;
    seKeepNewest->setObjectName(QStringLiteral("seKeepNewest"));
    seKeepNewest->setAccessibleName(QStringLiteral("Conversations kept"));
    keepCount->setKept(WindowSettings::kKeepNewestDefault);
    lblStoreSize = new QLabel;
    lblStoreSize->setObjectName(QStringLiteral("lblStoreSize"));
    btnRemoveStore = new QPushButton(QStringLiteral("&Remove the mail kept on this computer"));
    btnRemoveStore->setObjectName(QStringLiteral("btnRemoveStore"));
    auto* kept = new QGroupBox(QStringLiteral("Mail on this computer"));
    auto* keptRows = new QGridLayout(kept);
    keptRows->addWidget(cbKeepMail, 0, 0, 1, 3);
    keptRows->addWidget(new QLabel(QStringLiteral("Keep the newest")), 1, 0);
    keptRows->addWidget(seKeepNewest, 1, 1);
    keptRows->addWidget(new QLabel(QStringLiteral("conversations on this computer")), 1, 2);
    keptRows->addWidget(lblStoreSize, 2, 0, 1, 3);
    keptRows->addWidget(btnRemoveStore, 3, 0, 1, 3, Qt::AlignLeft);
    keptRows->setColumnStretch(2, 1);
    lblStoreSize->hide();
    btnRemoveStore->hide();
    connect(cbKeepMail, &QCheckBox::toggled, this, &TfmAccount::keepMailToggled);
    connect(btnRemoveStore, &QPushButton::clicked, this, &TfmAccount::btnRemoveStoreClick);
    // Brings the group in line with the unticked box, for which no toggled signal has been sent.
    keepMailToggled(false);

    memSignature = new QPlainTextEdit;
    memSignature->setObjectName(QStringLiteral("memSignature"));
    memSignature->setAccessibleName(QStringLiteral("Signature"));
    // Otherwise Tab would put a tab character into the signature and the keyboard could not move
    // on to Save.
    memSignature->setTabChangesFocus(true);
    // About four lines of text plus 12 pixels: a line spacing of 17 gives 80.
    memSignature->setFixedHeight(memSignature->fontMetrics().lineSpacing() * 4 + 12);
    auto* signature = new QGroupBox(QStringLiteral("Si&gnature"));
    auto* signatureRows = new QVBoxLayout(signature);
    signatureRows->addWidget(memSignature);
    auto* signatureHint = new QLabel(QStringLiteral("Put under new messages and above the quote of a reply or "
                                                    "forward, after a line \"-- \"."));
    signatureHint->setWordWrap(true);
    signatureRows->addWidget(signatureHint);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnSave);
    buttons->addWidget(btnCancel);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(account);
    layout->addWidget(hotKeyBox);
    layout->addWidget(newMail);
    layout->addWidget(kept);
    layout->addWidget(signature);
    layout->addStretch(1);
    layout->addLayout(buttons);

    // The chain follows the layout from top to bottom. It is set after the layouts have taken the
    // widgets, since tab order needs both widgets of a pair in the same window. A new field has to
    // be linked in between its neighbours.
    setTabOrder(edtName, edtPW);
    setTabOrder(edtPW, cbSavePW);
    setTabOrder(cbSavePW, ComboBox1);
    setTabOrder(ComboBox1, cbLocalZone);
    setTabOrder(cbLocalZone, HotKey1);
    setTabOrder(HotKey1, BtnAdd);
    setTabOrder(BtnAdd, cbCheckMail);
    setTabOrder(cbCheckMail, seCheckMinutes);
    setTabOrder(seCheckMinutes, cbConnectAtStart);
    setTabOrder(cbConnectAtStart, cbAutostart);
    setTabOrder(cbAutostart, cbKeepMail);
    setTabOrder(cbKeepMail, seKeepNewest);
    setTabOrder(seKeepNewest, btnRemoveStore);
    setTabOrder(btnRemoveStore, memSignature);
    setTabOrder(memSignature, btnSave);
    setTabOrder(btnSave, btnCancel);

    connect(btnSave, &QPushButton::clicked, this, &TfmAccount::btnSaveClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfmAccount::btnCancelClick);
    connect(BtnAdd, &QPushButton::clicked, this, &TfmAccount::BtnAddClick);
    // Esc closes wherever the focus is (the hot-key edit leaves Esc alone).
    auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    esc->setContext(Qt::WindowShortcut);
    connect(esc, &QShortcut::activated, this, &QWidget::close);
}

// Runs once, from the constructor, and not each time the window is shown. If the file cannot be
// read, the snapshot stays empty and the fields below get the values for an empty file.
void TfmAccount::FormCreate()
{
    core::IniFile::Snapshot file;
    try {
        file = core::IniFile(settingsFile_).Read();
    } catch (const core::SettingsError& e) {
        // The fields stay empty; the box comes once the window is up.
        QTimer::singleShot(0, this, [this, text = FromStd(e.what())] { MessageBox::warning(this, text); });
    }
    edtName->setText(FromStd(file.ReadString(core::LoginSection, "Username", "")));

    // A file without a zone is new here: it takes this computer's, and follows it.
    const QString tz = FromStd(core::ZoneForNewFile(file, "+8"));
    const int zone = ComboBox1->findText(tz, Qt::MatchExactly | Qt::MatchCaseSensitive);
    // With no match the index is -1, which also clears the edit line, so the stored text has to be
    // put back after this and not before.
    ComboBox1->setCurrentIndex(zone);
    if (zone < 0)
        ComboBox1->setEditText(tz); // no item selected, but the stored value stays in sight
    const bool localZone = !core::HasTimeZone(file) || core::ReadOptions(file).LocalTimeZone;
    cbLocalZone->setChecked(localZone);
    // setChecked(false) on a box that is already unticked sends no signal, so the list is brought
    // in line by a direct call.
    localZoneToggled(localZone);
    // Keeps the text from the file, not the one localZoneToggled may just have selected. If the
    // file says "+1" with the local zone on and the computer is now at "+2", the next Save sees a
    // difference and reports the zone as changed.
    openedZone_ = {tz, localZone};

    // Only shows the stored combination. Nothing is grabbed until the user presses Add.
    HotKey1->setHotKey(core::ParseHotKey(file.ReadString(core::LoginSection, "HotKey", "")));

    const core::Options options = core::ReadOptions(file);
    cbCheckMail->setChecked(options.CheckMinutes > 0);
    // Zero minutes means that checking is off. The box then keeps its 5, ready for when the check
    // is ticked.
    if (options.CheckMinutes > 0)
        seCheckMinutes->setValue(options.CheckMinutes);
    cbConnectAtStart->setChecked(options.ConnectAtStart);
    // Comes from the autostart entry itself and not from the settings read above.
    cbAutostart->setChecked(Autostart::IsOn());
    const WindowSettings keep(settingsFile_);
    cbKeepMail->setChecked(keep.keepMail());
    static_cast<KeepCountBox*>(seKeepNewest)->setKept(keep.keepNewest());
    memSignature->setPlainText(FromStd(options.Signature));
    // No widget shows this choice. It is carried along for chosenOptions, which starts from fresh
    // Options and would otherwise hand Save the default.
    sendFilesAsIs_ = options.SendFilesAsIs;

    const std::string stored = file.ReadString(core::LoginSection, "Password", "");
    if (stored.empty())
        return;
    if (!core::PasswordStore::IsProtected(stored)) {
        edtPW->setText(FromStd(stored)); // an old plain value; the next Save protects it
        return;
    }
    // Save stays disabled until passwordRead has run. A Save before that would find the edit empty
    // and take the empty text for the password.
    setStoreBusy(true);
    edtPW->setPlaceholderText(QStringLiteral("Reading the saved password..."));
    RunOffGui<PasswordResult>(
        this,
        [stores = stores_, stored]() -> PasswordResult {
            // Both making the store and unsealing can throw, so both are inside the try and a
            // failure reaches passwordRead as text.
            try {
                return {stores()->Unprotect(stored), {}};
            } catch (const std::exception& e) {
                return {std::nullopt, FromStd(e.what())};
            }
        },
        [this](const PasswordResult& result) { passwordRead(result.password, result.error); });
}

// Ends the busy state begun in FormCreate, whatever the outcome. A password typed during the read
// wins over the stored one; setText leaves the edit unmodified, so isModified later still means
// typed by the user.
void TfmAccount::passwordRead(std::optional<std::string> password, const QString& error)
{
    setStoreBusy(false);
    edtPW->setPlaceholderText(QString());
    if (password) {
        if (!edtPW->isModified())
            edtPW->setText(FromStd(*password));
        return;
    }
    // Save leaves the stored value alone unless a new password is typed.
    passwordUnread_ = true;
    edtPW->setPlaceholderText(QStringLiteral("Saved password unreadable here; type it again"));
    if (!error.isEmpty())
        MessageBox::warning(this, QStringLiteral("The saved password could not be read: ") + error);
}

// Checks the zone, copies the fields on the GUI thread, then seals and writes on a pool thread.
// The window stays open until saveFinished learns how it went.
void TfmAccount::btnSaveClick()
{
    if (storeBusy())
        return;
    const QString tz = ComboBox1->currentText();
    if (ComboBox1->findText(tz, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0) {
        // Nothing is written: a half-saved account would sign in with a zone the user never chose.
        MessageBox::warning(this, tz.trimmed().isEmpty()
                                      ? QStringLiteral("No time zone is selected. Choose one from the list.")
                                      : QStringLiteral("'") + tz +
                                            QStringLiteral("' is not a time zone. Choose one from the list "
                                                           "(+11 to -11)."));
        ComboBox1->setFocus();
        return;
    }
    std::optional<std::string> password;
    // No password is passed on if the box is unticked, or if the saved one was unreadable and
    // nothing new was typed. Someone who changes just the zone in that state does not replace the
    // stored password with an empty one.
    if (cbSavePW->isChecked() && !(passwordUnread_ && !edtPW->isModified()))
        password = edtPW->text().toStdString();

    setStoreBusy(true);
    RunOffGui<QString>(
        this,
        [file = settingsFile_, stores = stores_, user = edtName->text().toStdString(), zone = tz.toStdString(),
         password = std::move(password), options = chosenOptions(), autostart = cbAutostart->isChecked(),
         keep = WindowSettings::KeepMailValues(cbKeepMail->isChecked(),
                                               static_cast<const KeepCountBox*>(seKeepNewest)->kept()),
         program = QCoreApplication::applicationFilePath()]() -> QString {
            std::unique_ptr<core::PasswordStore> store;
            try {
                store = stores();
            } catch (const std::exception& e) {
                return QStringLiteral("Nothing was saved: ") + FromStd(e.what());
            }
            try {
                // The password is sealed before anything is written, and the account goes into the
                // file in one replace: a new user name is never paired with the old password.
                std::vector<core::IniValue> values = core::LoginValues(*store, user, zone, password);
                for (core::IniValue& value : core::OptionsValues(options))
                    values.push_back(std::move(value));
                values.insert(values.end(), keep.begin(), keep.end());
                core::IniFile(file).WriteStrings(values);
                // Reached only after the file is written, and the entry is touched only if it
                // differs from the box. An error from Set keeps the window open although
                // setting.ini already has the new values.
                if (autostart != Autostart::IsOn())
                    return Autostart::Set(autostart, program);
                return {};
            } catch (const core::PasswordStoreError& e) {
                return QStringLiteral("The password could not be sealed: ") + FromStd(e.what()) +
                       QStringLiteral("\n\nNothing was saved: setting.ini is as it was.");
            } catch (const std::exception& e) {
                return FromStd(e.what());
            }
        },
        [this](const QString& error) { saveFinished(error); });
}

core::Options TfmAccount::chosenOptions() const
{
    core::Options options;
    // Turning the check off stores 0, so 15 minutes with the box unticked is not remembered for
    // the next start.
    options.CheckMinutes = cbCheckMail->isChecked() ? seCheckMinutes->value() : 0;
    options.ConnectAtStart = cbConnectAtStart->isChecked();
    options.Signature = memSignature->toPlainText().toStdString();
    options.SendFilesAsIs = sendFilesAsIs_;
    options.LocalTimeZone = cbLocalZone->isChecked();
    return options;
}

void TfmAccount::localZoneToggled(bool on)
{
    // The list still says the nearest whole hour, for readers of the file that know only those.
    if (on)
        ComboBox1->setCurrentIndex(
            ComboBox1->findText(FromStd(core::NearestTimeZoneText(core::LocalOffsetMinutes())), Qt::MatchExactly));
    // Unticking leaves the computer's zone selected as the starting point for a choice by hand.
    ComboBox1->setEnabled(!on);
}

// Minutes count positive to the west, so a local offset of 330 minutes gives -330. The local case
// uses the exact offset, not the whole hour shown in the list. The other case parses the list
// text, which btnSaveClick has checked by the time saveFinished calls this.
int TfmAccount::chosenZoneMinutesWest() const
{
    if (cbLocalZone->isChecked())
        return -core::LocalOffsetMinutes();
    return core::TimeZoneCookieMinutes(core::ParseTimeZone(ComboBox1->currentText().toStdString()));
}

// On an error it returns before openedZone_ is updated, so a zone change is still reported by the
// next Save that succeeds.
void TfmAccount::saveFinished(const QString& error)
{
    setStoreBusy(false);
    if (!error.isEmpty()) {
        MessageBox::warning(this, error); // the window stays open with everything typed
        return;
    }
    // The typed password has replaced the unreadable one, so later saves may pass on the edit's
    // text again.
    if (cbSavePW->isChecked() && edtPW->isModified())
        passwordUnread_ = false;
    const std::pair<QString, bool> chosen{ComboBox1->currentText(), cbLocalZone->isChecked()};
    if (chosen != openedZone_) {
        // The window is hidden by close and can save again, so the next comparison has to start
        // from what was saved now.
        openedZone_ = chosen;
        emit zoneChanged(chosenZoneMinutesWest());
    }
    emit saved();
    close();
}

// Size and button need both the ticked box and a known size. A size that arrives while the box is
// unticked is kept in the label and appears once it is ticked.
void TfmAccount::keepMailToggled(bool on)
{
    seKeepNewest->setEnabled(on);
    lblStoreSize->setVisible(on && storeSizeKnown_);
    btnRemoveStore->setVisible(on && storeSizeKnown_);
}

void TfmAccount::showStoreSize(std::int64_t bytes)
{
    storeSizeKnown_ = true;
    lblStoreSize->setText(StoreSizeText(bytes));
    keepMailToggled(cbKeepMail->isChecked());
}

void TfmAccount::btnRemoveStoreClick()
{
    const auto answer = MessageBox::ask(
        this, QStringLiteral("Remove the mail kept on this computer"),
        QStringLiteral("Remove the mail kept on this computer? The mail on the service stays; what was made offline "
                       "and has not reached the service yet is lost."),
        {{QMessageBox::Yes, QStringLiteral("Remove")}, {QMessageBox::Cancel, QStringLiteral("Cancel")}},
        QMessageBox::Cancel, QMessageBox::Cancel);
    // The window removes nothing itself; it only passes the confirmed wish on. Any answer but Yes
    // leaves everything as it is.
    if (answer == QMessageBox::Yes)
        emit removeStoreAsked();
}

// Does not undo a hotkey added meanwhile: BtnAddClick registers and stores it at once, independent
// of Save.
void TfmAccount::btnCancelClick()
{
    close();
}

void TfmAccount::BtnAddClick()
{
    const auto& hotKey = HotKey1->hotKey();
    if (!hotKey) {
        MessageBox::warning(this, QStringLiteral("No hotkey specified."));
        return;
    }
    const QString text = FromStd(core::FormatHotKey(*hotKey));
    // Grabs first and writes second, so a combination that cannot be had does not get into the
    // file. Keys added earlier stay registered: after adding two combinations both work in this
    // run, but the file names the second.
    if (!HotKeyManager1->Add(*hotKey)) {
        MessageBox::warning(this, text + QStringLiteral(" couldn't be assigned to a hotkey."));
        return;
    }
    try {
        core::IniFile(settingsFile_).WriteString(core::LoginSection, "HotKey", text.toStdString());
    } catch (const core::SettingsError& e) {
        // Registered for this run, but the next start will not know it.
        MessageBox::warning(this, FromStd(e.what()));
    }
}

// Each call with true needs one with false when the work ends. Opening with a sealed password
// takes the count from 0 to 1 and disables Save; passwordRead brings it back to 0 and enables it.
void TfmAccount::setStoreBusy(bool busy)
{
    storeCalls_ += busy ? 1 : -1;
    btnSave->setEnabled(storeCalls_ == 0);
}

} // namespace tarnbox::ui
