/*
 * Takes a file name either from next_ or from Qt's dialog, then passes it through chosen(), which
 * records its folder in lastFolder_. Open dialogs start in that folder, and proposedPath() tries
 * it first for saving. A name set beforehand waits for whichever of the three calls comes next.
 */
#include "FileDialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>

namespace tarnbox::ui {

std::optional<QString> FileDialog::next_;
QString FileDialog::lastFolder_;

QString FileDialog::chosen(const QString& name)
{
    // An empty name leaves the remembered folder as it was. A directory is remembered itself, a
    // file by its parent: /a/b.txt gives /a.
    if (!name.isEmpty())
        lastFolder_ = QFileInfo(name).isDir() ? QFileInfo(name).absoluteFilePath() : QFileInfo(name).absolutePath();
    return name;
}

QString FileDialog::proposedPath(const QString& suggested)
{
    QString folder = lastFolder_;
    // The remembered folder may have been removed since it was chosen, so it is checked again on
    // each call.
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        if (folder.isEmpty() || !QFileInfo(folder).isDir())
            folder = QDir::homePath();
    }
    return QDir(folder).filePath(suggested);
}

QString FileDialog::getOpenFileName(QWidget* parent, const QString& caption)
{
    if (next_) {
        QString name = std::move(*next_);
        // Moving the string out leaves the optional engaged; without the reset the next call would
        // be answered too.
        next_.reset();
        return chosen(name);
    }
    return chosen(QFileDialog::getOpenFileName(parent, caption, lastFolder_));
}

QStringList FileDialog::getOpenFileNames(QWidget* parent, const QString& caption)
{
    if (next_) {
        QString names = std::move(*next_);
        next_.reset();
        // An empty name splits into no parts, so it gives the same empty list as a cancelled
        // dialog.
        QStringList chosenNames = names.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        if (!chosenNames.isEmpty())
            chosen(chosenNames.front());
        return chosenNames;
    }
    QStringList names = QFileDialog::getOpenFileNames(parent, caption, lastFolder_);
    if (!names.isEmpty())
        chosen(names.front());
    return names;
}

QString FileDialog::getSaveFileName(QWidget* parent, const QString& caption, const QString& suggested)
{
    if (next_) {
        QString name = std::move(*next_);
        next_.reset();
        return chosen(name);
    }
    return chosen(QFileDialog::getSaveFileName(parent, caption, proposedPath(suggested)));
}

void FileDialog::setNextFileName(const QString& fileName)
{
    next_ = fileName;
}

} // namespace tarnbox::ui
