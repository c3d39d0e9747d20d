#pragma once

#include <QWidget>

namespace tarnbox::ui {

// The large, half-transparent notice that an invitation is on its way. Only its close box closes it.
class TfmAlert : public QWidget
{
    Q_OBJECT
public:
    explicit TfmAlert(QWidget* parent = nullptr);
};

} // namespace tarnbox::ui
