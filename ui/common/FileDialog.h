#pragma once

#include <QString>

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
    // The name to save under (suggested: the proposed file), or empty when the user cancelled.
    static QString getSaveFileName(QWidget* parent, const QString& caption, const QString& suggested);
    static void setNextFileName(const QString& fileName);

private:
    static std::optional<QString> next_;
};

} // namespace tarnbox::ui
