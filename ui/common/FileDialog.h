#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

namespace tarnbox::ui {

// The file-open dialog, with a seam for tests: a name set by setNextFileName is answered by the
// next call instead of showing the dialog (an empty name stands for Cancel).
class FileDialog
{
public:
    // The chosen file, or empty when the user cancelled.
    static QString getOpenFileName(QWidget* parent, const QString& caption);
    // One or more files; the next name set (several separated by line breaks) answers it in tests.
    static QStringList getOpenFileNames(QWidget* parent, const QString& caption);
    // The name to save under (suggested: the proposed file), or empty when the user cancelled.
    static QString getSaveFileName(QWidget* parent, const QString& caption, const QString& suggested);
    static void setNextFileName(const QString& fileName);
    // Where a save dialog proposes `suggested`: in the folder of the last file chosen, else in the
    // Downloads folder, else at home; never the folder the program happened to start in.
    static QString proposedPath(const QString& suggested);

private:
    static QString chosen(const QString& name);

    static std::optional<QString> next_;
    static QString lastFolder_; // GUI thread only
};

} // namespace tarnbox::ui
