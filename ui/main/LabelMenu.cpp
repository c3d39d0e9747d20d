/*
 * Rebuilds a menu of labels from the chosen threads. It first counts how many threads carry each
 * label, then makes one item per name whose tick, dash or blank comes from that count, and ends
 * with the item for a new label.
 */
#include "LabelMenu.h"

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <map>

namespace tarnbox::ui {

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

void FillLabelMenu(QMenu* menu, const LabelMenuFacts& facts, std::vector<std::string> names,
                   const std::function<void(const std::string& label, bool all)>& chosen,
                   const std::function<void()>& made)
{
    const std::vector<std::string>& targets = facts.targets;
    // How many of the chosen threads carry each label: as their conversation told it when it has,
    // else as their row was listed.
    std::map<std::string, std::size_t> carrying;
    for (const std::string& id : targets) {
        const std::vector<std::string>* labels = facts.labelsOf(id);
        // A thread whose labels are unknown adds to no count but stays among the targets, so no
        // label can then show as carried by all.
        if (labels == nullptr)
            continue;
        for (const std::string& label : *labels) {
            ++carrying[label];
            // A label found on a thread but absent from the given names still gets an item, after
            // the others.
            if (std::find(names.begin(), names.end(), label) == names.end())
                names.push_back(label);
        }
    }
    // Clearing deletes the items the menu owns along with their connections, so filling it again
    // does not run a choice twice.
    menu->clear();
    for (const std::string& label : names) {
        QAction* item = menu->addAction(QString::fromStdString(label));
        const std::size_t count = carrying.contains(label) ? carrying.at(label) : 0;
        // Two of three threads give a dash, three of three a tick. Without the check for no
        // targets, 0 == 0 would tick every label.
        const bool all = !targets.empty() && count == targets.size();
        const Qt::CheckState state = all ? Qt::Checked : count > 0 ? Qt::PartiallyChecked : Qt::Unchecked;
        item->setCheckable(true);
        item->setChecked(all);
        // A QAction is only checked or not, so the three-way state is kept in its data.
        item->setData(static_cast<int>(state));
        if (state == Qt::PartiallyChecked) {
            item->setIcon(PartlyTickedIcon());
            item->setToolTip(QStringLiteral("On %1 of the %2 chosen conversations").arg(count).arg(targets.size()));
        }
        // Captured by value, as the item outlives this call. The state from before the click is
        // passed because Qt flips a checkable item before triggered; a dashed item passes false.
        QObject::connect(item, &QAction::triggered, menu, [chosen, label, all] { chosen(label, all); });
    }
    if (!names.empty())
        menu->addSeparator();
    QAction* newLabel = menu->addAction(QStringLiteral("New label\u2026"));
    newLabel->setObjectName(QStringLiteral("NewLabel1"));
    QObject::connect(newLabel, &QAction::triggered, menu, made);
}

} // namespace tarnbox::ui
