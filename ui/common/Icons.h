#pragma once

#include <QIcon>

namespace tarnbox::ui {

// The images of the main window's menus.
enum class MenuImage { Connect, Disconnect, GetNewMessage, NewMail, Exit, About };
// The tray icon's three states.
enum class TrayState { NotConnected, Connected, NewMail };

// Each list and menu icon is the desktop theme's when the theme has one, else our own picture; the
// program's icon and the tray's are always ours, the same pictures the package installs. Call them
// only while a QGuiApplication exists.
QIcon StarIcon();
QIcon ClipIcon();
QIcon TrayIcon(bool connected);
QIcon TrayIcon(TrayState state);
// The program's own icon (windows, the desktop entry).
QIcon AppIcon();
QIcon MenuIcon(MenuImage which);

} // namespace tarnbox::ui
