#pragma once

#include "ui/main/EngineBridge.h"

#include <QDialog>

#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace tarnbox::ui {

// The account's labels, to rename or delete one. Each change is one request that the window owns; the
// list follows it once the service confirms it, and labelChanged tells the main window.
class LabelsDialog : public QDialog
{
    Q_OBJECT
public:
    LabelsDialog(EngineBridge& bridge, const std::vector<std::string>& labels, QWidget* parent = nullptr);

    // Chooses a label in the list (the folder tree's label node opens the window on it).
    void choose(const std::string& label);

signals:
    // Confirmed by the service; to is empty when the label was deleted.
    void labelChanged(const std::string& from, const std::string& to);

private:
    void rename();
    void remove();
    void start(protocol::LabelChange change, const std::string& from, const std::string& to);
    void finished(const engine::Outcome& outcome);
    void updateButtons();
    std::string chosen() const;

    EngineBridge& bridge_;
    QListWidget* list_;
    QLineEdit* name_;
    QPushButton* rename_;
    QPushButton* delete_;
    QLabel* state_;
    OperationPtr op_;
    std::string from_, to_;
};

} // namespace tarnbox::ui
