/*
 * Turns starting at login on and off by keeping or deleting one desktop entry in the user's
 * autostart directory. The file's existence is the only state: IsOn() looks for it and Set()
 * creates or removes it, both at the path EntryPath() gives. Set() writes what EntryText() builds,
 * which passes the program path through ExecArgument() so that special characters survive in the
 * Exec line.
 */
#include "Autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace tarnbox::ui::Autostart {

namespace {

// One argument of an Exec line: quoted when it holds a reserved character, with the quoting's
// own escapes, then the escapes of a desktop entry's string value.
QString ExecArgument(const QString& argument)
{
    static const QString kReserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    bool quote = argument.isEmpty();
    for (const QChar c : argument)
        quote = quote || kReserved.contains(c);
    QString text;
    if (quote) {
        text += QLatin1Char('"');
        for (const QChar c : argument) {
            if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
                text += QLatin1Char('\\');
            text += c;
        }
        text += QLatin1Char('"');
    } else {
        text = argument;
    }
    // A single percent sign starts a field code in an Exec line, so a literal one is doubled.
    text.replace(QLatin1Char('%'), QStringLiteral("%%"));
    // Has to come after the quoting, whose own backslashes need doubling too: a$b is first quoted
    // as "a\$b" and then stored as "a\\$b".
    return text.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
}

} // namespace

QString EntryPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/org.example.tarnbox.desktop");
}

bool IsOn()
{
    return QFileInfo::exists(EntryPath());
}

QString EntryText(const QString& program)
{
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Tarnbox\n"
                          "Comment=Checks for new mail from the tray\n"
                          "Exec=") +
           ExecArgument(program) +
           QStringLiteral(" --minimized\n"
                          "Icon=tarnbox\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n");
}

QString Set(bool on, const QString& program)
{
    const QString path = EntryPath();
    if (!on) {
        // Switching off when no entry exists counts as done.
        if (QFile::exists(path) && !QFile::remove(path))
            return QStringLiteral("Unable to remove ") + path;
        return {};
    }
    if (!QDir().mkpath(QFileInfo(path).path()))
        return QStringLiteral("Unable to create ") + QFileInfo(path).path();
    // QSaveFile writes to a temporary file and renames it in commit(), so a failed write leaves an
    // earlier entry whole.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(EntryText(program).toUtf8()) < 0 || !file.commit())
        return QStringLiteral("Unable to write to ") + path;
    return {};
}

} // namespace tarnbox::ui::Autostart
