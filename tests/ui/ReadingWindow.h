#pragma once
// The main window over a real tarnbox-service, as the reading and acting tests drive it.

#include "tests/support/ServiceProcess.h"
#include "tests/ui/FindChild.h"
#include "ui/main/ConversationCards.h"
#include "ui/main/ThreadListModel.h"
#include "ui/main/tbMain.h"

#include <QLabel>
#include <QTest>
#include <QTreeView>

#include <optional>
#include <string>

namespace tarnbox::testing {

inline QString Status(ui::TfmMain& w)
{
    return w.findChild<QLabel*>(QStringLiteral("StatusText"))->text();
}

inline ui::ThreadListModel* Threads(ui::TfmMain& w)
{
    return static_cast<ui::ThreadListModel*>(Find<QTreeView>(w, "ListMsg")->model());
}

// Signs in and waits for the inbox, then lists `folder` when one is named.
inline void ConnectAndList(ui::TfmMain& w, const char* folder = nullptr)
{
    w.Connect();
    QTRY_VERIFY_WITH_TIMEOUT(w.connected(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(Threads(w)->rowCount() >= 20, 10000);
    if (folder != nullptr) {
        w.OpenSearch(folder);
        // Until the folder's rows arrive the old ones stay, greyed and deaf to clicks.
        QTRY_VERIFY_WITH_TIMEOUT(!Threads(w)->waiting() && Threads(w)->rowCount() > 0, 10000);
    }
}

// Focuses the first row that passes and waits for all its cards; false when none passes or loads.
template <typename Pred> bool OpenThread(ui::TfmMain& w, Pred pred)
{
    auto* list = Find<QTreeView>(w, "ListMsg");
    for (int r = 0; r < Threads(w)->rowCount(); ++r) {
        if (!pred(*Threads(w)->rowAt(r)))
            continue;
        list->setCurrentIndex(Threads(w)->index(r, 3));
        return QTest::qWaitFor(
            [&] {
                return !w.cards().cards().empty() && w.cards().shown() == static_cast<int>(w.cards().cards().size());
            },
            30000); // ASan on a loaded machine draws slowly
    }
    return false;
}

} // namespace tarnbox::testing
