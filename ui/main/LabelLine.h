#pragma once

#include <QLabel>

#include <string>
#include <vector>

namespace tarnbox::ui {

class ReaderController;
class ThreadListController;

// "Labels: work, travel" over the open conversation's body, as the 2004 page showed them by its
// subject; hidden while the conversation carries none.
class LabelLine : public QLabel
{
    Q_OBJECT
public:
    LabelLine();

    void showLabels(const std::vector<std::string>& labels);
    // One widget: this line over the body view.
    QWidget* over(QWidget* body);
    // Shows the chosen row's labels at once, the conversation's when it tells them, and each
    // confirmed change after; again() shows the open thread's after a label was renamed or deleted.
    void follow(ThreadListController& list, ReaderController& reader);
    void again();

private:
    void showFor(const std::string& threadId, const std::vector<std::string>& labels);

    ThreadListController* list_ = nullptr;
    ReaderController* reader_ = nullptr;
};

} // namespace tarnbox::ui
