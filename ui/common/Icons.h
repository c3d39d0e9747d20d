#pragma once

#include <QIcon>

namespace tarnbox::ui {

// The images of the main window's menus.
enum class MenuImage { Connect, Disconnect, GetNewMessage, NewMail, Exit, About };
// The tray icon's three states.
enum class TrayState { NotConnected, Connected, NewMail };

// Each icon is the desktop theme's when the theme has one, else our own drawing at 16 and 32 pixels
// (drawn once). Call them only while a QGuiApplication exists.
QIcon StarIcon();
QIcon ClipIcon();
QIcon TrayIcon(bool connected);
QIcon TrayIcon(TrayState state);
// The program's own icon (windows, the desktop entry): the installed drawing, else the tray's.
QIcon AppIcon();
QIcon MenuIcon(MenuImage which);

} // namespace tarnbox::ui
