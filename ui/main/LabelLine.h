#pragma once

#include <QLabel>

#include <string>
#include <vector>

namespace tarnbox::ui {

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
};

} // namespace tarnbox::ui
