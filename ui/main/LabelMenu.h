#pragma once

#include <functional>
#include <string>
#include <vector>

class QMenu;

namespace tarnbox::ui {

// The Labels submenu for the chosen threads: each label ticked when every one carries it, marked
// with a dash when only some do. chosen(label, all) runs when one is picked (all: remove it from
// every thread, else add it to every one); "New label…" runs made.
struct LabelMenuFacts
{
    std::vector<std::string> targets;                                            // the chosen threads
    std::function<const std::vector<std::string>*(const std::string&)> labelsOf; // null when not known
};
void FillLabelMenu(QMenu* menu, const LabelMenuFacts& facts, std::vector<std::string> names,
                   const std::function<void(const std::string& label, bool all)>& chosen,
                   const std::function<void()>& made);

} // namespace tarnbox::ui
