#pragma once

#include <QWidget>

class QLabel;

namespace tarnbox::ui {

// The About box: the program's name and version, who makes it and where to reach them. Close and
// Esc close it.
class TfmAbout : public QWidget
{
    Q_OBJECT
public:
    explicit TfmAbout(QWidget* parent = nullptr);

    // "Tarnbox Ver " and the version.
    void SetVersion(const QString& version);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QLabel* Label1 = nullptr;
};

} // namespace tarnbox::ui
