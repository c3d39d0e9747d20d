// The thread list's labels: the Labels submenu over the chosen threads, a new label, and the rows
// following a label renamed or deleted on the account.
#include "ThreadCommands.h"
#include "ThreadListController.h"
#include "ThreadListModel.h"

#include <QAction>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPixmap>

#include <algorithm>

namespace tarnbox::ui {

using protocol::ThreadAction;

namespace {

// A menu item's mark for "some of the chosen threads": a dash where the tick would be.
QIcon PartlyTickedIcon()
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.fillRect(QRect(4, 7, 8, 2), QColor(0x40, 0x40, 0x40));
    return QIcon(pixmap);
}

} // namespace

void ThreadListController::fillLabelMenu(QMenu* menu, std::vector<std::string> names)
{
    const std::vector<std::string> targets = commands_->targets();
    // How many of the chosen threads carry each label: as their conversation told it when it has,
    // else as their row was listed.
    std::map<std::string, std::size_t> carrying;
    for (const std::string& id : targets) {
        const std::vector<std::string>* known = commands_->labelsOf(id);
        const protocol::ThreadRow* row = model_->rowAt(model_->rowOf(id));
        const std::vector<std::string>* labels = known != nullptr ? known : row != nullptr ? &row->Labels : nullptr;
        if (labels == nullptr)
            continue;
        for (const std::string& label : *labels) {
            ++carrying[label];
            if (std::find(names.begin(), names.end(), label) == names.end())
                names.push_back(label);
        }
    }
    menu->clear();
    for (const std::string& label : names) {
        QAction* item = menu->addAction(QString::fromStdString(label));
        const std::size_t count = carrying.contains(label) ? carrying.at(label) : 0;
        const bool all = !targets.empty() && count == targets.size();
        const Qt::CheckState state = all ? Qt::Checked : count > 0 ? Qt::PartiallyChecked : Qt::Unchecked;
        item->setCheckable(true);
        item->setChecked(all);
        item->setData(static_cast<int>(state));
        if (state == Qt::PartiallyChecked) {
            item->setIcon(PartlyTickedIcon());
            item->setToolTip(QStringLiteral("On %1 of the %2 chosen conversations").arg(count).arg(targets.size()));
        }
        connect(item, &QAction::triggered, this,
                [this, label, all] { act(all ? ThreadAction::RemoveLabel : ThreadAction::AddLabel, label); });
    }
    if (!names.empty())
        menu->addSeparator();
    QAction* made = menu->addAction(QStringLiteral("New label\u2026"));
    made->setObjectName(QStringLiteral("NewLabel1"));
    connect(made, &QAction::triggered, this, &ThreadListController::newLabel);
}

void ThreadListController::newLabel()
{
    bool ok = false;
    const QString name = QInputDialog::getText(window_, QStringLiteral("New label"), QStringLiteral("Label name:"),
                                               QLineEdit::Normal, {}, &ok);
    if (!ok)
        return;
    const std::string label = name.trimmed().toStdString();
    if (act(ThreadAction::AddLabel, label))
        emit labelMade(label);
}

void ThreadListController::labelChanged(const std::string& from, const std::string& to)
{
    model_->renameLabel(from, to);
    commands_->renameLabel(from, to);
    // The label on screen is gone under its old name: list it under the new one, or the inbox.
    if (shown_ && shown_->kind == protocol::ListTarget::Kind::Label && shown_->name == from)
        open(to.empty() ? protocol::FolderTarget(protocol::Folder::Inbox)
                        : protocol::ListTarget{protocol::ListTarget::Kind::Label, to});
}

} // namespace tarnbox::ui
