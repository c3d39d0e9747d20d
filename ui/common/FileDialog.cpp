#include "FileDialog.h"

#include <QFileDialog>

namespace tarnbox::ui {

std::optional<QString> FileDialog::next_;

QString FileDialog::getOpenFileName(QWidget* parent, const QString& caption)
{
    if (next_) {
        QString name = std::move(*next_);
        next_.reset();
        return name;
    }
    return QFileDialog::getOpenFileName(parent, caption);
}

QString FileDialog::getSaveFileName(QWidget* parent, const QString& caption, const QString& suggested)
{
    if (next_) {
        QString name = std::move(*next_);
        next_.reset();
        return name;
    }
    return QFileDialog::getSaveFileName(parent, caption, suggested);
}

void FileDialog::setNextFileName(const QString& fileName)
{
    next_ = fileName;
}

} // namespace tarnbox::ui
