#pragma once

#include <QLineEdit>

namespace tarnbox::ui {

// The search field above the thread list ("Search mail"). Typing only edits: Enter asks for the
// search, Esc empties the field and asks to go back, Down asks to go on to the list. Ctrl+K, and "/" while no text
// field has the focus, put the focus here (shortcuts of the window given).
class SearchField : public QLineEdit
{
    Q_OBJECT
public:
    explicit SearchField(QWidget* window, QWidget* parent = nullptr);

signals:
    // The query as typed (not empty).
    void searchRequested(const QString& query);
    void cleared();
    // Down: the user goes on to the results.
    void downRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

} // namespace tarnbox::ui
