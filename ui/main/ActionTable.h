#pragma once

#include "protocol/Folder.h"

#include <QObject>
#include <QString>

#include <map>
#include <optional>
#include <string>

class QAbstractScrollArea;
class QAction;
class QMenu;
class QMenuBar;

namespace tarnbox::ui {

class TfmMain;
class WindowSettings;

// Every item of the main window's menus, of its two context menus and every single-key shortcut,
// made once from one table (name, caption, key, picture, when it may be chosen, what it runs).
// What may be chosen follows from the session and the selection in refresh(), and nowhere else.
class ActionTable : public QObject
{
    Q_OBJECT
public:
    // What the items' states follow.
    struct State
    {
        bool connected = false;
        std::optional<protocol::Folder> folder; // of the rows shown; none: a label or a search
        bool starred = false;                   // the focused thread
        bool undoOffered = false;               // Undo beside the last action's summary
        bool keepsMail = false;                 // mail kept here: a send without the service waits
    };

    // Fills the menu bar, the lists' menu (PopupMenu1) and the tray's and tree's menu (PopupMenu2);
    // Setting -> Keyboard Shortcuts is kept in settings.
    ActionTable(TfmMain& window, const WindowSettings& settings, QMenuBar* bar, QMenu* lists, QMenu* tray);

    QAction* action(const std::string& name) const;
    // The menu pops up where the view is right-clicked.
    static void PopUpOver(QAbstractScrollArea* view, QMenu* menu);
    QMenu* fileMenu() const { return file_; }
    // The folder tree's menu over the Label node and its labels.
    QMenu* labelNodeMenu() const { return labelNode_; }
    // The states anew: as the session changes, and before a menu whose items follow the selection shows.
    void refresh();
    // Only Undo, as its offer comes and goes (Ctrl+Z works only while it is enabled).
    void refreshUndo();
    // The single-key shortcuts, on or off.
    bool singleKeys() const { return singleKeys_; }
    void setSingleKeys(bool on);
    // Help -> Keyboard Shortcuts.
    void showHelp();

signals:
    void labelMenuAboutToShow(QMenu* menu);
    void failed(const QString& text);

private:
    TfmMain& window_;
    std::map<std::string, QAction*> actions_;
    QMenu* file_ = nullptr;
    QMenu* labelNode_ = nullptr;
    bool singleKeys_ = false;
    const bool keepsMail_; // read once, as the window reads it
};

} // namespace tarnbox::ui
