#pragma once
// Runs the main window's event loop around one command that lists (Connect, Get New Message).
#include "ui/main/EngineBridge.h"
#include "ui/main/tbMain.h"

#include <QEventLoop>
#include <QTimer>
#include <QTreeView>

#include <cstdio>
#include <functional>

namespace tarnbox::bench {

// Starts the command and runs the event loop until the listing has finished with `threads` rows
// and one more turn has passed, so that the view has handled the insertion. False when an
// operation failed, the count is wrong or the guard (ms) ran out.
inline bool RunUntilListed(ui::TfmMain& window, int threads, const std::function<void()>& command, int guardMs = 120000)
{
    const QAbstractItemModel* model = window.findChild<QTreeView*>(QStringLiteral("ListMsg"))->model();
    QEventLoop loop;
    bool listed = false, done = false;
    // A timer, not a posted call: it fires after the view's own zero timer for its delayed layout.
    QTimer turn;
    turn.setSingleShot(true);
    turn.setInterval(0);
    QObject::connect(&turn, &QTimer::timeout, &loop, [&] {
        done = true;
        loop.quit();
    });
    QObject::connect(&window.bridge(), &ui::EngineBridge::operationFinished, &loop,
                     [&](engine::OperationId, engine::OperationKind kind, const engine::Outcome& outcome) {
                         if (!outcome.ok()) {
                             std::fprintf(stderr, "operation failed: %s\n", outcome.message.c_str());
                             loop.quit();
                         } else if (kind == engine::OperationKind::List) {
                             listed = model->rowCount() == threads;
                             turn.start();
                         }
                     });
    QTimer::singleShot(guardMs, &loop, &QEventLoop::quit);
    command();
    loop.exec();
    return done && listed;
}

} // namespace tarnbox::bench
