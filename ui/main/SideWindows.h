#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <string>
#include <vector>

namespace tarnbox::ui {

class EngineBridge;
class LabelsDialog;
class TfmAccount;
class TfmAutoUpdate;
class WindowSettings;

// The windows the main window opens beside itself: About, the account, the invitation requester
// and the update check. Each command makes a new one, the main window's child (it closes with it
// and never keeps the program alive), freed when it is closed.
class SideWindows : public QObject
{
    Q_OBJECT
public:
    SideWindows(EngineBridge& bridge, const WindowSettings& settings, QWidget* window);

    void about(const QString& version);
    void invite();
    void checkForUpdate(const QString& banner);
    // The account's labels to rename or delete, the chosen one current when given.
    LabelsDialog* labels(const std::vector<std::string>& names, const std::string& chosen = {});
    // None when there is no settings file to edit (the reason is shown).
    TfmAccount* account();
    // The start-up check: its window shows only for news. Its window while the check runs, and
    // after it if it was shown.
    void checkAtStart(const QString& banner);
    TfmAutoUpdate* startupCheck() const;

signals:
    void hotKeyPressed();
    void accountSaved();
    void labelChanged(const std::string& from, const std::string& to);
    // The account window saved another zone: minutes west of UTC.
    void zoneChanged(int minutesWest);

private:
    EngineBridge& bridge_;
    const WindowSettings& settings_;
    QWidget* window_;
    QPointer<TfmAutoUpdate> startupCheck_;
};

} // namespace tarnbox::ui
