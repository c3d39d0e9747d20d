#pragma once

#include <QString>

namespace tarnbox::ui {

// "Start Tarnbox when I log in": a desktop entry in $XDG_CONFIG_HOME/autostart/ that starts the
// program hidden in the tray (--minimized).
namespace Autostart {

// $XDG_CONFIG_HOME/autostart/org.example.tarnbox.desktop
QString EntryPath();
bool IsOn();
// The entry that starts program (a full path) with --minimized.
QString EntryText(const QString& program);
// Writes the entry for program (replace-then-rename) or removes it. An empty text when done,
// else what went wrong.
QString Set(bool on, const QString& program);

} // namespace Autostart

} // namespace tarnbox::ui
