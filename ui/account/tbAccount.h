#pragma once

#include "core/Options.h"
#include "core/PasswordStore.h"

#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QPlainTextEdit;
class QSpinBox;

namespace tarnbox::ui {

class GlobalHotKey;
class HotKeyEdit;

// Makes the password store. It may wait on D-Bus for seconds, so it is only ever called off the
// GUI thread.
using PasswordStoreFactory = std::function<std::unique_ptr<core::PasswordStore>()>;
// The store in the user's config folder (Secret Service when one answers, else the key file).
PasswordStoreFactory DefaultPasswordStores();

// The account window: user name, password, time zone, the global hotkey and the new-mail
// options, read from and written to setting.ini (and the autostart entry). Closing hides it; its registered hotkeys
// stay until it is destroyed.
class TfmAccount : public QWidget
{
    Q_OBJECT
public:
    // The 23 time zones, in the list's order.
    static const QStringList TimeZones;

    TfmAccount(std::filesystem::path settingsFile, PasswordStoreFactory stores, QWidget* parent = nullptr);
    ~TfmAccount() override;

    GlobalHotKey& hotKeys() { return *HotKeyManager1; }
    // True while the password store is asked (reading the saved password, or saving).
    bool storeBusy() const { return storeCalls_ > 0; }
    // The mail kept on this computer takes this many bytes: shown, with the button that removes it.
    void showStoreSize(std::int64_t bytes);

signals:
    // A hotkey this window registered was pressed.
    void hotKeyPressed();
    // Save wrote everything and the window closed.
    void saved();
    // Save changed the zone the sign-in sends (before saved()): the session may take it at once.
    void zoneChanged(int minutesWest);
    // The user chose "Remove the mail kept on this computer" and confirmed it.
    void removeStoreAsked();

private:
    void buildWidgets();
    void FormCreate();
    void btnSaveClick();
    void btnCancelClick();
    void BtnAddClick();
    void passwordRead(std::optional<std::string> password, const QString& error);
    void saveFinished(const QString& error);
    core::Options chosenOptions() const;
    void localZoneToggled(bool on);
    // What the time-zone cookie carries for the zone chosen, as a sign-in now would send it.
    int chosenZoneMinutesWest() const;
    void setStoreBusy(bool busy);
    void keepMailToggled(bool on);
    void btnRemoveStoreClick();

    std::filesystem::path settingsFile_;
    PasswordStoreFactory stores_;
    int storeCalls_ = 0;
    bool passwordUnread_ = false; // a saved password exists but could not be read here

    QLineEdit* edtName = nullptr;
    QLineEdit* edtPW = nullptr;
    QCheckBox* cbSavePW = nullptr;
    QComboBox* ComboBox1 = nullptr;
    QCheckBox* cbLocalZone = nullptr;     // "Use this computer's time zone"
    std::pair<QString, bool> openedZone_; // the zone and the box as read, to tell a change
    HotKeyEdit* HotKey1 = nullptr;
    QPushButton* BtnAdd = nullptr;
    QCheckBox* cbCheckMail = nullptr;      // "Check for new mail every" ...
    QSpinBox* seCheckMinutes = nullptr;    // ... minutes
    QCheckBox* cbConnectAtStart = nullptr; // "Connect when Tarnbox starts"
    QCheckBox* cbAutostart = nullptr;      // "Start Tarnbox when I log in"
    QCheckBox* cbKeepMail = nullptr;       // "Keep mail on this computer"
    QSpinBox* seKeepNewest = nullptr;      // "Keep the newest N conversations on this computer"; its top is "all"
    QLabel* lblStoreSize = nullptr;        // "12.4 MB kept on this computer"
    QPushButton* btnRemoveStore = nullptr; // "Remove the mail kept on this computer"
    bool storeSizeKnown_ = false;
    QPlainTextEdit* memSignature = nullptr; // the signature under new messages, plain text
    bool sendFilesAsIs_ = false;            // the compose window's choice, written back as it was
    QPushButton* btnSave = nullptr;
    QPushButton* btnCancel = nullptr;
    GlobalHotKey* HotKeyManager1 = nullptr;
};

} // namespace tarnbox::ui
